// Prints "WIDTH x HEIGHT NAME" for a KEVO file, as a host would learn it from fltInfo.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FltFileInfo info{};
    FltInfoRequest request{};
    request.info = &info;
    request.file = hostOpen(argv[1], HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    if (request.file < 0) return 1;
    const int32_t recognised = fltInfo(&request);
    hostClose(request.file);
    if (recognised != 1) return 1;
    std::printf("%d x %d %s\n", info.width, info.height, info.formatName);
    return 0;
}
