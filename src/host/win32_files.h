// The real operations of the Win32 stand-in kernel: files through the Win32 file API, blocks
// from the process heap. kevokrnl.dll exports them as the kernel operations; the Win32 test
// kernel puts its fault injection and accounting in front of them. A handle is the file's
// HANDLE, which on 32-bit Windows fits the kernel's 32-bit handle; failures give -1.
#pragma once

#include <cstdint>

namespace win32_files {

int32_t open(const char* name, int32_t flags, int32_t permission);
int32_t close(int32_t handle);
// Reads until `count` bytes or the end of the file: the bytes read, or -1.
int32_t read(int32_t handle, void* buffer, int32_t count);
int32_t seek(int32_t handle, int32_t offset, int32_t origin);
// Writes until `count` bytes are written or a write fails: the bytes written.
int32_t write(int32_t handle, const void* buffer, int32_t count);
void* allocate(uint32_t size);
void release(void* block);

} // namespace win32_files
