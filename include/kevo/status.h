/*
 * kevo: the status codes every operation of the module returns, and the image size limits.
 * The filter interface (filter.h) includes this header; the module's inner layers use it alone.
 *
 * <windows.h> defines STATUS_NO_MEMORY as an NT status macro: a host that includes it as well
 * defines WIN32_NO_STATUS before it.
 */
#ifndef KEVO_STATUS_H
#define KEVO_STATUS_H

/* Status codes. 1 is success; any other value is a failure that callers pass up unchanged. */
enum {
    STATUS_OK = 1,
    STATUS_NO_MEMORY = -1,          /* an allocation of the host kernel library gave null */
    STATUS_FILE_WRITE = -5,         /* a write reported fewer bytes than asked */
    STATUS_FILE_READ = -7,          /* the header is short, or the stream ended or a read failed */
    STATUS_NO_FILE_NAME = -8,       /* the load request has no file name */
    STATUS_FILE_OPEN = -10,         /* the file to load cannot be opened */
    STATUS_FILE_CREATE = -14,       /* the file to save cannot be created */
    STATUS_BAD_BITS_PER_PIXEL = -27, /* the save request asks for other than 1 bit per pixel */
    STATUS_BAD_DIMENSIONS = -28,    /* width outside 0..29999 (save, load) or height outside 0..65535 (save) */
    STATUS_BAD_STREAM = -29         /* the stream describes a row that no encoder can have written */
};

/* The largest width the load side handles, and the largest height a save accepts. */
enum { MAX_WIDTH = 29999, MAX_HEIGHT = 65535 };

#endif /* KEVO_STATUS_H */
