/* Checks that the installed library is the installed headers' version, encodes a 3 x 2 page in
 * memory, probes and decodes it again, and prints what came back. */
#include <kevo/kevo.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    if (strcmp(kevoVersion(), KEVO_VERSION_STRING) != 0) {
        printf("library %s, headers %s\n", kevoVersion(), KEVO_VERSION_STRING);
        return 1;
    }
    const uint8_t rows[2] = {0xA0, 0x40};
    uint8_t* file = NULL;
    size_t size = 0;
    int status = kevoEncode(rows, 1, 3, 2, NULL, &file, &size);
    if (status != KEVO_OK) {
        printf("encode: %s\n", kevoStatusText(status));
        return 1;
    }
    KevoInfo info;
    uint8_t back[2] = {0, 0};
    int32_t decoded = 0;
    status = kevoDecodeInto(file, size, back, sizeof back, 1, &info, &decoded);
    kevoFree(file);
    if (status != KEVO_OK || memcmp(back, rows, 2) != 0) {
        printf("decode: %s\n", kevoStatusText(status));
        return 1;
    }
    KevoInfo other;
    const char* foreign = kevoStatusText(kevoProbe((const uint8_t*)"P4", 2, &other));
    printf("%d x %d at %d dpi, %d rows; %s\n", info.width, info.height, info.xResolution, decoded, foreign);
    return 0;
}
