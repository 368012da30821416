/*
 * The host kernel library: the eight operations through which the module does all of its file
 * I/O, memory management and palette creation. The module calls nothing else of the platform.
 *
 * Whoever links or loads the module provides them. On Windows they come from the kernel DLL,
 * kevokrnl.dll, imported by ordinal (in brackets below) as __stdcall functions; on Linux from
 * a shared library that the host chooses at link time (the project ships a POSIX one and an
 * instrumented in-memory one for tests).
 *
 *   open (189)            handle, or a negative value on failure; a new handle is at byte 0
 *   close (188)           result ignored by the module
 *   read (190)            bytes read: 0..count, 0 at end of file, -1 on error
 *   seek (191)            result ignored; (handle, 0, 0) puts the next read at the first byte
 *   write (192)           bytes written; anything other than count is a failure
 *   allocate (174)        a block, or null; contents undefined
 *   free (179)            only blocks that allocate returned, each once
 *   create-palette (163)  entries: two 4-byte colour entries; returns a palette handle
 *
 * That is all a kernel must provide. The kernels of this project provide a little more, which
 * the kevo tool and the tests rely on: see kernel_extras.h.
 *
 * Open flags and permissions used by the module.
 */
#ifndef KEVO_HOST_KERNEL_H
#define KEVO_HOST_KERNEL_H

#include <stdint.h>

#include <kevo/call.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HOST_OPEN_BINARY = 0x8000,
    HOST_OPEN_TRUNCATE = 0x0200,
    HOST_OPEN_CREATE = 0x0100,
    HOST_OPEN_READ_WRITE = 0x0002,
    HOST_OPEN_READ_ONLY = 0x0000,
    HOST_PERMISSION_WRITE = 0x80,
    HOST_PERMISSION_READ = 0x100
};

int32_t KEVO_CALL hostOpen(const char* name, int32_t flags, int32_t permission);
int32_t KEVO_CALL hostClose(int32_t handle);
int32_t KEVO_CALL hostRead(int32_t handle, void* buffer, int32_t count);
int32_t KEVO_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin);
int32_t KEVO_CALL hostWrite(int32_t handle, const void* buffer, int32_t count);
void* KEVO_CALL hostAllocate(uint32_t size);
void KEVO_CALL hostFree(void* block);
uintptr_t KEVO_CALL hostCreatePalette(const uint8_t* entries, uintptr_t paletteParam);

#ifdef __cplusplus
}
#endif

#endif /* KEVO_HOST_KERNEL_H */
