/* A host built against an installed kevo for Windows: the headers, and the import libraries
 * of kevo.dll and kevokrnl.dll. It writes a header-only file through the kernel, probes it
 * through the module and prints what it found. */
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    static const uint8_t header[28] = {'Q', 'B', 'V', 'X', 1, 0, 0, 0, 1, 0, 3, 0, 2, 0,
                                       0x2C, 1, 0x2C, 1, 2, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    if (argc != 2) return 2;
    int32_t file = hostOpen(argv[1], HOST_OPEN_BINARY | HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE,
                            HOST_PERMISSION_WRITE);
    if (file < 0 || hostWrite(file, header, 28) != 28) return 3;
    hostSeek(file, 0, 0);
    FltFileInfo info;
    memset(&info, 0, sizeof info);
    FltInfoRequest request;
    memset(&request, 0, sizeof request);
    request.file = file;
    request.info = &info;
    const int32_t recognised = fltInfo(&request);
    hostClose(file);
    if (recognised != 1) return 4;
    printf("%d x %d %s\n", (int)info.width, (int)info.height, info.formatName);
    return 0;
}
