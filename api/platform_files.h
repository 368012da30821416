// Which files the API's path forms reach: POSIX's or Win32's, with the headers each needs.
#pragma once

#if defined(__unix__) || defined(__APPLE__) || defined(__EMSCRIPTEN__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define KEVO_API_POSIX_FILES 1
#elif defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define WIN32_NO_STATUS // kevo's STATUS_NO_MEMORY, not the NT status
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define KEVO_API_WIN32_FILES 1
#endif
