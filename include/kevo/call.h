/*
 * kevo: how the module's functions are called and exported. KEVO_CALL is __stdcall on 32-bit
 * Windows and the platform's default elsewhere, for the entry points, every callback and every
 * kernel operation; KEVO_EXPORT marks the entry points the Linux library exports.
 */
#ifndef KEVO_CALL_H
#define KEVO_CALL_H

#if defined(_WIN32) && !defined(_WIN64)
#define KEVO_CALL __stdcall
#else
#define KEVO_CALL
#endif

#if defined(_WIN32)
#define KEVO_EXPORT
#else
#define KEVO_EXPORT __attribute__((visibility("default")))
#endif

#endif /* KEVO_CALL_H */
