/*
 * kevo.h: the simple in-memory interface to the KEVO bi-level image codec.
 *
 * Bytes in, packed rows out, and back. Every call is self-contained: it keeps nothing between
 * calls, holds no lock and touches no global state, so any number of threads may call it at
 * once on different data. Underneath, every byte still goes through the module's fltInfo,
 * fltLoad and fltSave (kevo/filter.h), driven through a host kernel whose handles name the
 * caller's memory (or a file, in the *File forms).
 *
 * Packed rows: pixel x of a row is bit 7 - (x % 8) of byte x / 8 (most significant bit
 * first); a 1-bit is colour 1, a 0-bit colour 0. A row takes (width + 7) / 8 bytes; `stride`
 * is the distance between the starts of two rows and may be larger. Bits after the last pixel
 * of a row are 0 on decode and ignored on encode.
 *
 * Palette: the file stores two colours, entry 0 for colour 0 and entry 1 for colour 1, three
 * bytes each, given here in the order red, green, blue. The usual page is entry 0 white
 * (255, 255, 255) and entry 1 black (0, 0, 0), so that a 1-bit is ink.
 *
 * Statuses: every function returns KEVO_OK (1) or a negative KEVO_ERROR_* status (those of
 * the module keep its values: STATUS_* in kevo/status.h). kevoStatusText gives the words for
 * any of them. Bytes that are cut short give KEVO_ERROR_FILE_READ (-7), bytes that no encoder
 * wrote KEVO_ERROR_BAD_STREAM (-29), a failed allocation KEVO_ERROR_NO_MEMORY (-1).
 *
 * Callbacks run on the calling thread, inside the call, and may themselves call this API (on
 * other data). They must return, not throw or jump out of the call. Mind the two conventions:
 * a callback returns KEVO_CONTINUE (0) to go on, not KEVO_OK (1); any other value stops the
 * call, which then returns KEVO_ERROR_CALLBACK.
 *
 * Damage: the format has no checksum, and its arithmetic code goes wrong from a damaged byte
 * on while the damage shows only rows later. So after a decode that fails, the rows it reports
 * (rowsDecoded) are exact only when the data was cut short or could not be read
 * (KEVO_ERROR_FILE_READ), or a callback or an allocation stopped it; after
 * KEVO_ERROR_BAD_STREAM they are the rows decoded before the damage was found, and rows before
 * it may be wrong too. kevoRowsExact(status) tells which.
 *
 * Buffers that the library allocates come from its allocator (malloc, or that of
 * kevoWithOptions): release them with kevoFree only, never with free(). On Windows a program
 * may run on another C runtime than kevoapi.dll, whose heap free() does not reach.
 *
 * Version: KEVO_VERSION_MAJOR, _MINOR, _PATCH and KEVO_VERSION_STRING (kevo/version.h) are the
 * version of these headers; kevoVersion() that of the library the program runs with.
 */
#ifndef KEVO_KEVO_H
#define KEVO_KEVO_H

#include <stddef.h>
#include <stdint.h>

#include <kevo/version.h>

#if defined(_WIN32)
#define KEVO_API
#else
#define KEVO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The first bytes of every KEVO file. */
#define KEVO_MAGIC "QBVX"
#define KEVO_MAGIC_SIZE 4

/* The largest width a file may have, and the largest height an encode accepts. */
enum { KEVO_MAX_WIDTH = 29999, KEVO_MAX_HEIGHT = 65535 };

enum {
    KEVO_OK = 1,
    /* The module's statuses (STATUS_* in kevo/status.h), the same values under this API's names. */
    KEVO_ERROR_NO_MEMORY = -1,           /* an allocation failed */
    KEVO_ERROR_FILE_WRITE = -5,          /* a write was short */
    KEVO_ERROR_FILE_READ = -7,           /* the bytes are cut short (truncated), or a read failed */
    KEVO_ERROR_NO_FILE_NAME = -8,        /* no file name */
    KEVO_ERROR_FILE_OPEN = -10,          /* the file cannot be opened */
    KEVO_ERROR_FILE_CREATE = -14,        /* the file cannot be created */
    KEVO_ERROR_BAD_BITS_PER_PIXEL = -27, /* other than 1 bit per pixel */
    KEVO_ERROR_BAD_DIMENSIONS = -28,     /* a width or height outside the limits above */
    KEVO_ERROR_BAD_STREAM = -29,         /* damaged data: a row that no encoder writes */
    /* This API's own. */
    KEVO_ERROR_NOT_KEVO = -100,      /* the bytes do not start with a KEVO header */
    KEVO_ERROR_INVALID_ARGUMENT = -101, /* a null pointer, a stride too small, a resolution outside 0..65535 */
    KEVO_ERROR_BUFFER_TOO_SMALL = -102, /* the caller's output buffer cannot hold the image */
    KEVO_ERROR_UNSUPPORTED = -103,   /* a KEVO header the decoder cannot read (bits per pixel, width) */
    KEVO_ERROR_CALLBACK = -104,      /* a caller's callback returned other than KEVO_CONTINUE */
    KEVO_ERROR_TOO_LARGE = -105      /* the image has more pixels than KevoOptions.maxPixels allows */
};

/* What a callback returns to go on. */
enum { KEVO_CONTINUE = 0 };

/* Whether the rows a failed decode handed over are exact (see "Damage" above). */
static inline int kevoRowsExact(int status) { return status != KEVO_ERROR_BAD_STREAM; }

/* Whether `data` starts like a KEVO file: a cheap look at the first bytes, before kevoProbe.
 * (The magic's letters are ASCII, so they compare alike as char and as uint8_t.) */
static inline int kevoHasMagic(const uint8_t* data, size_t size) {
    return data != 0 && size >= KEVO_MAGIC_SIZE && data[0] == KEVO_MAGIC[0] &&
           data[1] == KEVO_MAGIC[1] && data[2] == KEVO_MAGIC[2] && data[3] == KEVO_MAGIC[3];
}

typedef struct KevoInfo {
    int32_t width;          /* pixels per row */
    int32_t height;         /* rows */
    int32_t xResolution;    /* dots per inch, as stored (0 when the file says none) */
    int32_t yResolution;
    int32_t orientation;    /* 0, or 2 for a page stored bottom-up, as the header's flags say */
    uint8_t palette[2][3];  /* colour 0 and colour 1, red green blue */
} KevoInfo;

/* What an encode writes into the header. Fill it with kevoDefaultSettings and change fields. */
typedef struct KevoSettings {
    int32_t xResolution;    /* default 300 */
    int32_t yResolution;    /* default 300 */
    int32_t orientation;    /* default 0; any non-zero value is stored as 2 */
    uint8_t palette[2][3];  /* default white, black */
} KevoSettings;

/* Callbacks. Each returns KEVO_CONTINUE (0) to go on; anything else stops the call with
 * KEVO_ERROR_CALLBACK. */
typedef int (*KevoRowSink)(void* user, int32_t row, const uint8_t* packed, size_t rowBytes);
typedef int (*KevoRowSource)(void* user, int32_t row, uint8_t* packed, size_t rowBytes);
typedef int (*KevoWriter)(void* user, const uint8_t* data, size_t size);

KEVO_API void kevoDefaultSettings(KevoSettings* settings);

/* Limits and memory for the calls made inside kevoWithOptions. Zero every field, then set
 * those wanted. */
typedef struct KevoOptions {
    /* A decode of an image of more than this many pixels (width x height) is refused with
     * KEVO_ERROR_TOO_LARGE after the header is read and before any memory is spent on its
     * rows; 0: no limit beyond the format's. A probe is not refused: it tells the size. */
    uint64_t maxPixels;
    /* Where every block of the calls comes from (both set) instead of malloc and free, the
     * buffers handed to the caller included: release those with `release` (kevoFree does so
     * inside the same kevoWithOptions). They are called on the thread that runs the body;
     * allocate(size) returns null when it cannot give the block, and size is never 0. */
    void* (*allocate)(void* user, size_t size);
    void (*release)(void* user, void* block);
    void* allocatorUser;
} KevoOptions;

typedef int (*KevoBody)(void* user);

/* Runs body(user) with `options` in force for every call of this API that it makes on the
 * calling thread (in callbacks too) and returns what body returns. `options` must stay as it
 * is until then. Calls nest: the options before are back in force when it returns, and nothing
 * is kept after. KEVO_ERROR_INVALID_ARGUMENT (body not run) for a null argument or only one of
 * allocate and release. A server that decodes uploads runs its decodes inside it with
 * maxPixels set to what it is ready to hold. */
KEVO_API int kevoWithOptions(const KevoOptions* options, KevoBody body, void* user);

/* Describes the image in `data` without decoding it. KEVO_ERROR_NOT_KEVO if it is not one;
 * KEVO_ERROR_FILE_READ if the header or the start of the code is cut short. Whenever the header
 * is recognised, its fields are in *info even if the status is a failure (for instance
 * KEVO_ERROR_UNSUPPORTED); the palette is filled only on KEVO_OK. */
KEVO_API int kevoProbe(const uint8_t* data, size_t size, KevoInfo* info);

/* Decodes into the caller's buffer: height rows `stride` bytes apart (stride >= (width + 7) / 8,
 * outSize >= stride * (height - 1) + (width + 7) / 8). Only each row's (width + 7) / 8 bytes are
 * written: the bytes between rows stay as they were, so a page can be decoded into part of a
 * wider bitmap. `info` (may be null) is filled first. On a failure *rowsDecoded (may be null)
 * tells how many rows at the top were decoded (exact or not: see "Damage" above), and the
 * rows' bytes below them are colour 0. */
KEVO_API int kevoDecodeInto(const uint8_t* data, size_t size, uint8_t* out, size_t outSize, size_t stride,
                            KevoInfo* info, int32_t* rowsDecoded);

/* Decodes into a buffer the library allocates (rows of (width + 7) / 8 bytes, no padding);
 * release it with kevoFree. On success *out is never null (a 1-byte block holds an image of
 * no pixels, *outSize 0); on failure it is null. */
KEVO_API int kevoDecode(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize, KevoInfo* info);

/* Decodes row by row: `sink` gets every row in order, nothing is held but the current row.
 * `packed` is valid only during the call. *rowsDecoded counts the rows the sink accepted; after
 * KEVO_ERROR_BAD_STREAM, rows it accepted may be wrong (see "Damage" above). */
KEVO_API int kevoDecodeRows(const uint8_t* data, size_t size, KevoRowSink sink, void* user, KevoInfo* info,
                            int32_t* rowsDecoded);

/* Decodes into rows of one byte a pixel, such as an 8-bit image's: rows[y] (y < height) names a
 * row of at least `width` bytes, each written with colour0 or colour1 for a pixel of colour 0 or
 * 1 (0 and 255 for a grey image, 0 and 1 for palette indexes). The image must be width x height:
 * KEVO_ERROR_INVALID_ARGUMENT otherwise, with no row written (*info, may be null, tells the
 * file's size). On a failure *rowsDecoded (may be null) tells how many rows at the top were
 * decoded (exact or not: see "Damage" above), and the rows below them are colour0; but when the
 * header cannot be read or the image is refused (its size, a limit), no row is written. The
 * runs are painted straight into the rows, with no packed row between. */
KEVO_API int kevoDecodePixels(const uint8_t* data, size_t size, uint8_t* const* rows, int32_t width, int32_t height,
                              uint8_t colour0, uint8_t colour1, KevoInfo* info, int32_t* rowsDecoded);

/* Encodes `height` packed rows of `stride` bytes into a buffer the library allocates; release
 * it with kevoFree. `settings` may be null (the defaults). On failure *out is null. */
KEVO_API int kevoEncode(const uint8_t* rows, size_t stride, int32_t width, int32_t height,
                        const KevoSettings* settings, uint8_t** out, size_t* outSize);

/* Encodes rows asked of `source` (in order 0, 1, ...; it fills rowBytes bytes), writing the
 * file's bytes through `writer` in order as they are made, in blocks of up to 32 KiB. A
 * failure after the first write leaves the writer with a partial file. */
KEVO_API int kevoEncodeRows(KevoRowSource source, void* sourceUser, int32_t width, int32_t height,
                            const KevoSettings* settings, KevoWriter writer, void* writerUser);

/* Writes the image in `data` as CCITT Group 4 (T.6) code without decoding it to pixels, into a
 * buffer the library allocates (release it with kevoFree): the bytes libtiff's Group 4 encoder
 * writes for the decoded packed rows, with 0 for colour 0 (white in the code) and 1 for colour
 * 1, ending with the end-of-block code and 0-bits to the next byte. It is the one strip of a
 * TIFF of Compression 4, FillOrder 1, RowsPerStrip = height, and the data of a PDF image under
 * /CCITTFaxDecode with /K -1 and /Columns, /Rows of the image. `info` (may be null) as for
 * kevoDecode, the palette included, which tells the colours of the code's bits. A truncated or
 * damaged image gives the failure that kevoDecode gives and no code (*out null). */
KEVO_API int kevoTranscodeToG4(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize, KevoInfo* info);

/* Encodes a page of width x height from its CCITT Group 4 (T.6) code without decoding it to
 * pixels: `code` is the one strip of a Group 4 TIFF (Compression 4, FillOrder 1, one strip,
 * T6Options 0) or the data of a PDF image under /CCITTFaxDecode with /K -1, 0 for colour 0 (the
 * white of a min-is-white page). The file is byte for byte what kevoEncode writes for the
 * decoded rows: rows whose modes another encoder chose differently are coded from their pixels
 * (*fallbackRows, may be null, counts them). Code that is not plain Group 4 (a word that is no
 * mode or run, an end-of-line word, byte-aligned rows, a mode that leaves the row, fewer rows
 * than height) gives KEVO_ERROR_BAD_STREAM and no file: decode such code with a Group 4
 * decoder and use kevoEncode. */
KEVO_API int kevoTranscodeFromG4(const uint8_t* code, size_t size, int32_t width, int32_t height,
                                 const KevoSettings* settings, uint8_t** out, size_t* outSize,
                                 int32_t* fallbackRows);

/* The same on files named by path. kevoEncodeFile follows symbolic links to the file they name
 * and writes a regular file there (or a new one) under a temporary name beside it, renamed into
 * place when complete with the permission bits of the file it replaces less the umask (never
 * setuid or setgid): a failure leaves the old file, and any link to it, as they were and no
 * partial file. A device or a pipe is written in place. In a folder that everyone may write and
 * that has the sticky bit (such as /tmp), it refuses with STATUS_FILE_CREATE another user's link
 * on the way (unless the folder is theirs), another user's file, pipe or socket as the target, a
 * target file there with more than one link, and any path through another user's folder inside
 * such a folder.
 * On Windows, where names are in the ANSI code page, the file is staged the same way beside the
 * name itself (a link there is replaced, not followed), flushed to the disk and moved over the
 * old file, taking the folder's default security; a read-only target is refused, a name in the
 * device namespace (a pipe, NUL) written in place, and a target that stays open elsewhere
 * without sharing deletion fails with STATUS_FILE_CREATE after about half a second of tries. */
KEVO_API int kevoProbeFile(const char* path, KevoInfo* info);
KEVO_API int kevoDecodeFile(const char* path, uint8_t** out, size_t* outSize, KevoInfo* info);
KEVO_API int kevoEncodeFile(const char* path, const uint8_t* rows, size_t stride, int32_t width, int32_t height,
                            const KevoSettings* settings);

/* Releases a buffer that kevoDecode, kevoDecodeFile, kevoEncode or a transcode allocated; null
 * is fine. */
KEVO_API void kevoFree(void* buffer);

/* The words for a status, as the kevo tool prints them ("the file is truncated", ...). The
 * text is static; an unknown status gives "unknown status". */
KEVO_API const char* kevoStatusText(int status);

/* The library's version, "MAJOR.MINOR.PATCH" (static text): KEVO_VERSION_STRING as the library
 * was built. A program can compare it with the KEVO_VERSION_STRING it was compiled with. */
KEVO_API const char* kevoVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* KEVO_KEVO_H */
