# Cross-compiles for 32-bit Windows with mingw-w64 (i686). The posix-thread variant of the
# compiler is used because its C++ library has std::mutex (the test kernel needs it); the
# C++ runtime is linked statically into every binary, so nothing but system DLLs and our own
# are needed at run time. Programs run under wine for the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KEVO_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KEVO_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KEVO_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KEVO_MINGW_PREFIX}-windres)
find_program(CMAKE_DLLTOOL NAMES ${KEVO_MINGW_PREFIX}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${KEVO_MINGW_PREFIX}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KEVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and GoogleTest's discovery at build time) run under wine, headless and
# quiet, in the prefix KEVO_WINEPREFIX if it is given (the win32 preset gives one).
find_program(KEVO_WINE NAMES wine)
if(KEVO_WINE)
  set(KEVO_WINE_ENV WINEARCH=win32 WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES=mscoree,mshtml=)
  if(KEVO_WINEPREFIX)
    list(APPEND KEVO_WINE_ENV WINEPREFIX=${KEVO_WINEPREFIX})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${KEVO_WINE_ENV} ${KEVO_WINE})
endif()
