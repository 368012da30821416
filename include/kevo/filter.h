/*
 * kevo: the file-format filter for bi-level images of the "KEVO Proprietary" format.
 *
 * This is the whole binary interface between a filter host and the module: the status codes
 * (status.h), the records the host owns, the callbacks it supplies, the three entry points and
 * this project's two more, fltLoadG4 and fltSaveG4.
 * A host written against this header (and a host kernel library, see host_kernel.h) can drive
 * the module on any platform.
 *
 * Every call is self-contained and synchronous: the module keeps nothing between calls, runs
 * the callbacks on the calling thread inside the call, and calls on different files may run on
 * different threads at once. The module reads and writes only the fields documented below; the
 * hostFields* stretches keep whatever the host put there.
 *
 * Callbacks return STATUS_OK (1) to go on. Any other value ends the call at once: the module
 * releases what it built, closes the file and returns that value unchanged (a save still calls
 * `end`, last). (The C API of kevo.h has the other convention: its callbacks return 0 to go on.)
 *
 * Layout: on 32-bit targets every record has exactly the layout of the toolkit's records
 * (pointers, handles and callbacks 32 bits); the offsets are checked at compile time below.
 * On 64-bit targets pointers and the host's opaque values (uintptr_t) are pointer-sized, so a
 * 64-bit host can pass pointers through them; the integer fields keep 32 bits.
 *
 * Calling convention: KEVO_CALL (call.h), which is __stdcall on 32-bit Windows and the
 * platform's default elsewhere, for the entry points, every callback and every kernel operation.
 *
 * Windows: kevo.dll exports DllMain at ordinal 1 and fltInfo, fltLoad, fltSave at 100, 101,
 * 102 (hosts look them up by ordinal), fltLoadG4 and fltSaveG4 at 103 and 104; it imports the
 * kernel operations by ordinal from kevokrnl.dll (see host_kernel.h). A host that includes <windows.h> as well defines
 * WIN32_NO_STATUS before it (see status.h).
 */
#ifndef KEVO_FILTER_H
#define KEVO_FILTER_H

#include <stddef.h>
#include <stdint.h>

#include <kevo/call.h>
#include <kevo/status.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Format identifier reported by fltInfo. */
enum { FORMAT_ID = 26 };

/* putRow flags. */
enum { ROW_FLAGS_FIXED = 0x13, ROW_FLAG_FIRST = 0x04, ROW_FLAG_LAST = 0x08 };

/* The filter host's bitmap, which the module never reads pixels from: rows cross through the
 * callbacks. Only the named fields are used. A load stores its four fields only after the file
 * has been opened and its decoding set up, just before the first row: a load that fails before
 * that leaves the bitmap as it was. */
typedef struct FltBitmap {
    uint8_t hostFields0[8];
    /* Pixels per row and rows. Save: the image's size, read once before anything is created
     * (0..MAX_WIDTH and 0..MAX_HEIGHT, else STATUS_BAD_DIMENSIONS). Load: the host sets them
     * from what fltInfo reported before it calls fltLoad; the header's width and height are
     * not consulted, and a file decodes right only at the size it was saved with. */
    int32_t width;
    int32_t height;
    uint8_t hostFields1[20];
    uintptr_t paletteParam; /* load: the host's value, handed unread to the kernel's create-palette */
    uintptr_t palette;      /* load: set to the handle that create-palette returned */
    int32_t orientation;    /* save: zero, or any other value for a page stored bottom-up; */
                            /* load: set to 0, or 2 for a page stored bottom-up */
    uint8_t hostFields2[20];
    int32_t xResolution;    /* dots per inch. Save: read (the header keeps the low 16 bits); */
    int32_t yResolution;    /* load: set from the header, 0..65535 */
} FltBitmap;

/* The host's file-information record, filled by fltInfo when it recognises the file, and left
 * untouched when it does not. */
typedef struct FltFileInfo {
    int32_t formatId;       /* FORMAT_ID */
    uint8_t hostFields0[16];
    int32_t width;          /* the header's width, height and bits per pixel, as stored (0..65535); */
    int32_t height;         /* a host copies width and height into the bitmap of a load */
    int32_t bitsPerPixel;
    uint8_t hostFields1[4];
    uint32_t imageSize;     /* the image's bytes with every row padded to a multiple of 4 bytes */
    char formatName[20];    /* "KEVO Proprietary" and its NUL; the last 3 bytes are not written */
    int32_t orientation;    /* 2 for a page stored bottom-up, else 0 */
    int32_t hostValue1;     /* 0 */
    int32_t hostValue2;     /* 1 */
    uint8_t hostFields2[4];
    int32_t xResolution;    /* dots per inch, as stored (0..65535) */
    int32_t yResolution;
    uint32_t flags;         /* 0x40 is added; no other bit is changed */
} FltFileInfo;

typedef struct FltInfoRequest {
    uint32_t hostField0;
    /* A handle the host opened through the host kernel library. fltInfo seeks it to the start
     * and reads the first 18 bytes; it stays open, at a position the host must not rely on. */
    int32_t file;
    FltFileInfo* info;
} FltInfoRequest;

/* Save callbacks, in the order fltSave calls them. The `one` argument is always 1 (its meaning is
 * the toolkit's; a host may ignore it); passThrough1 and passThrough2 are the request's, handed
 * on unchanged; userData is the request's field, by address to begin and end and by value to
 * getRow.
 *
 * begin: called once, after the file was created and before anything is written. On STATUS_OK
 * it has set *rowBuffer to a buffer of at least (width + 7) / 8 bytes that stays valid until
 * end, and *paletteData to at least 15 bytes, of which bytes 8..10 are colour 0 and bytes
 * 12..14 colour 1 (copied into the header as they are); *rowContext is the host's own value.
 *
 * getRow: called for rows 0, 1, ... height - 1 in order; on STATUS_OK the row is in rowBuffer
 * as packed bits: pixel x in bit 7 - x % 8 of byte x / 8, a 1-bit is colour 1; the bits after
 * the last pixel are ignored.
 *
 * end: called exactly once and last, with the file already closed, whenever the file was
 * opened, even when begin failed; its result is ignored. A save refused before the open (bits
 * per pixel, dimensions, a file that cannot be created) calls no callback at all. */
typedef int32_t(KEVO_CALL* FltBeginRow)(FltBitmap* bitmap, uintptr_t* rowContext, int32_t bitsPerPixel,
                                        uintptr_t* userData, uint8_t** rowBuffer, int32_t one,
                                        uintptr_t passThrough1, uintptr_t passThrough2,
                                        uint8_t** paletteData);
typedef int32_t(KEVO_CALL* FltGetRow)(FltBitmap* bitmap, uintptr_t rowContext, uint8_t* rowBuffer,
                                      int32_t row, int32_t one, uintptr_t userData,
                                      uintptr_t passThrough1, uintptr_t passThrough2,
                                      uint8_t* paletteData);
typedef int32_t(KEVO_CALL* FltEndRow)(FltBitmap* bitmap, uintptr_t* rowContext, uintptr_t* userData,
                                      uint8_t** rowBuffer, uint8_t** paletteData);

/* Load callback, called for rows 0, 1, ... in order with the request's userData and
 * passThrough and `one` always 1. runList is an int32_t count n followed by n int16_t run
 * lengths, alternating colour 0 and colour 1, starting and ending with colour 0, summing to the
 * bitmap's width (a length may be 0). It belongs to the module and is rewritten for the next
 * row: take what is needed during the call. flags: ROW_FLAGS_FIXED, with ROW_FLAG_FIRST on row
 * 0 and ROW_FLAG_LAST on row height - 1. */
typedef int32_t(KEVO_CALL* FltPutRow)(uintptr_t userData, FltBitmap* bitmap, const void* runList,
                                      uint32_t flags, int32_t row, int32_t one, uintptr_t passThrough);

typedef struct FltSaveRequest {
    const char* fileName;   /* handed to the kernel's open, which creates or truncates the file */
    FltBitmap* bitmap;      /* the source, handed to every callback */
    int32_t bitsPerPixel;   /* 1; anything else is refused with STATUS_BAD_BITS_PER_PIXEL */
    uint32_t hostField0;
    uintptr_t userData;     /* the host's; see the save callbacks */
    uintptr_t passThrough1; /* handed unchanged to begin and getRow */
    uintptr_t passThrough2;
    uint8_t hostFields1[1092];
    FltBeginRow begin;      /* all three must be set */
    FltEndRow end;
    FltGetRow getRow;
} FltSaveRequest;

typedef struct FltLoadRequest {
    const char* fileName;   /* handed to the kernel's open; null is refused with STATUS_NO_FILE_NAME */
    FltBitmap* bitmap;      /* the target: the host fills width and height first (see FltBitmap) */
    FltPutRow putRow;
    uintptr_t passThrough;  /* handed unchanged to putRow, its last argument */
    uint8_t hostFields0[1080];
    /* The size of the block in which the module reads the file, and the host must set it:
     * 65536 is what this project's hosts use; a few hundred bytes work too, with more reads. A
     * request left zeroed asks for a block of 0 bytes, into which nothing can be read, so that
     * a good file fails with STATUS_FILE_READ ("truncated"): that status on a file that is not
     * cut short means this field was never set. A block the kernel cannot allocate gives
     * STATUS_NO_MEMORY. */
    uint32_t readBufferSize;
    uint8_t hostFields1[32];
    uintptr_t userData;     /* handed unchanged to putRow, its first argument */
} FltLoadRequest;

/* Entry points. fltInfo returns 1 (recognised) or 0, never a failure; fltLoad and fltSave return
 * STATUS_OK or the status that ended them (status.h). */
KEVO_EXPORT int32_t KEVO_CALL fltInfo(FltInfoRequest* request);
KEVO_EXPORT int32_t KEVO_CALL fltLoad(FltLoadRequest* request);
KEVO_EXPORT int32_t KEVO_CALL fltSave(FltSaveRequest* request);

/* This project's own entry points beside the toolkit's three.
 *
 * fltLoadG4 (ordinal 103) writes a file's rows as CCITT Group 4 (T.6) code, without pixels: the modes the file
 * codes its rows with are the ones Group 4 codes, so each becomes its code word as it is decoded.
 * The code is exactly what a Group 4 encoder (libtiff's, for one) makes of the decoded rows: 0
 * for colour 0 (white in the code), 1 for colour 1, the first pixel of a byte in its top bit,
 * rows against an imaginary colour-0 row before the first, ending with the end-of-block code
 * (two end-of-line words) and 0-bits to the next byte. It goes to `putCode` in order, in blocks
 * of at least 32 KiB but the last; on a failure (a truncated or damaged file, as fltLoad finds
 * it) some blocks may have gone, and the host discards them. width and height are fltInfo's;
 * rowsDone tells how many rows were coded before a failure, fallbackRows how many were coded by
 * a fresh choice of modes (those of a stream that this module did not write). */
typedef int32_t(KEVO_CALL* FltPutCode)(uintptr_t userData, const uint8_t* code, uint32_t count);

typedef struct FltG4Request {
    const char* fileName;
    int32_t width;
    int32_t height;
    uint32_t readBufferSize;
    FltPutCode putCode;
    uintptr_t userData;
    int32_t rowsDone;     /* written */
    int32_t fallbackRows; /* written */
} FltG4Request;

KEVO_EXPORT int32_t KEVO_CALL fltLoadG4(FltG4Request* request);

/* fltSaveG4 (ordinal 104) writes a KEVO file from CCITT Group 4 (T.6) code without pixels: the
 * code as fltLoadG4 writes it (0 white = colour 0, the first pixel of a byte in its top bit, no
 * end-of-line words or byte-aligned rows; what follows the last row is not read). Each row whose
 * modes are the ones the rules of two-dimensional coding choose is coded from its modes; any
 * other row (another encoder's choice) from its pixels. The file is byte for byte the one fltSave
 * writes for the decoded rows. `getCode` fills the module's buffer with up to `capacity` more
 * bytes of the code, *count telling how many (0 at its end). Code that is not plain Group 4 (a
 * word that is no mode or run, a mode that leaves the row, fewer rows than height) gives
 * STATUS_BAD_STREAM and a partial file: the host decodes such code by other means. The palette
 * is colour 0 then colour 1, red, green, blue. fallbackRows tells how many rows were coded from
 * their pixels. */
typedef int32_t(KEVO_CALL* FltGetCode)(uintptr_t userData, uint8_t* buffer, uint32_t capacity, uint32_t* count);

typedef struct FltSaveG4Request {
    const char* fileName;
    int32_t width;
    int32_t height;
    int32_t xResolution;
    int32_t yResolution;
    int32_t orientation; /* zero or not */
    uint8_t palette[2][3];
    FltGetCode getCode;
    uintptr_t userData;
    int32_t fallbackRows; /* written */
} FltSaveG4Request;

KEVO_EXPORT int32_t KEVO_CALL fltSaveG4(FltSaveG4Request* request);

#ifdef __cplusplus
}
#endif

/* The toolkit's 32-bit layout, checked wherever pointers are 32 bits wide. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define KEVO_LAYOUT_ASSERT(cond) static_assert(cond, #cond)
#else
#define KEVO_LAYOUT_ASSERT(cond) _Static_assert(cond, #cond)
#endif
KEVO_LAYOUT_ASSERT(offsetof(FltBitmap, width) == 8);
KEVO_LAYOUT_ASSERT(offsetof(FltBitmap, height) == 12);
KEVO_LAYOUT_ASSERT(offsetof(FltBitmap, paletteParam) == 36);
KEVO_LAYOUT_ASSERT(offsetof(FltBitmap, palette) == 40);
KEVO_LAYOUT_ASSERT(offsetof(FltBitmap, orientation) == 44);
KEVO_LAYOUT_ASSERT(offsetof(FltBitmap, xResolution) == 68);
KEVO_LAYOUT_ASSERT(offsetof(FltBitmap, yResolution) == 72);
KEVO_LAYOUT_ASSERT(sizeof(FltBitmap) == 76);

KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, formatId) == 0);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, width) == 20);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, height) == 24);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, bitsPerPixel) == 28);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, imageSize) == 36);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, formatName) == 40);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, orientation) == 60);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, hostValue1) == 64);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, hostValue2) == 68);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, xResolution) == 76);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, yResolution) == 80);
KEVO_LAYOUT_ASSERT(offsetof(FltFileInfo, flags) == 84);
KEVO_LAYOUT_ASSERT(sizeof(FltFileInfo) == 88);

KEVO_LAYOUT_ASSERT(offsetof(FltInfoRequest, file) == 4);
KEVO_LAYOUT_ASSERT(offsetof(FltInfoRequest, info) == 8);
KEVO_LAYOUT_ASSERT(sizeof(FltInfoRequest) == 12);

KEVO_LAYOUT_ASSERT(offsetof(FltSaveRequest, fileName) == 0);
KEVO_LAYOUT_ASSERT(offsetof(FltSaveRequest, bitmap) == 4);
KEVO_LAYOUT_ASSERT(offsetof(FltSaveRequest, bitsPerPixel) == 8);
KEVO_LAYOUT_ASSERT(offsetof(FltSaveRequest, userData) == 16);
KEVO_LAYOUT_ASSERT(offsetof(FltSaveRequest, passThrough1) == 20);
KEVO_LAYOUT_ASSERT(offsetof(FltSaveRequest, passThrough2) == 24);
KEVO_LAYOUT_ASSERT(offsetof(FltSaveRequest, begin) == 1120);
KEVO_LAYOUT_ASSERT(offsetof(FltSaveRequest, end) == 1124);
KEVO_LAYOUT_ASSERT(offsetof(FltSaveRequest, getRow) == 1128);
KEVO_LAYOUT_ASSERT(sizeof(FltSaveRequest) == 1132);

KEVO_LAYOUT_ASSERT(offsetof(FltLoadRequest, fileName) == 0);
KEVO_LAYOUT_ASSERT(offsetof(FltLoadRequest, bitmap) == 4);
KEVO_LAYOUT_ASSERT(offsetof(FltLoadRequest, putRow) == 8);
KEVO_LAYOUT_ASSERT(offsetof(FltLoadRequest, passThrough) == 12);
KEVO_LAYOUT_ASSERT(offsetof(FltLoadRequest, readBufferSize) == 1096);
KEVO_LAYOUT_ASSERT(offsetof(FltLoadRequest, userData) == 1132);
KEVO_LAYOUT_ASSERT(sizeof(FltLoadRequest) == 1136);
#undef KEVO_LAYOUT_ASSERT
#endif

#endif /* KEVO_FILTER_H */
