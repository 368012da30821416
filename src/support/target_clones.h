// The row coders' entry points, where nearly all of a save's and a load's time goes, built
// twice on x86-64 Linux: for the baseline instruction set and for x86-64-v3, whose shifts by a
// register count (SHLX, SHRX), leading-zero count and flag-free multiplication suit the coder's
// chain of variable shifts. The loader picks one once, by the processor it runs on; both give
// the same bytes. Elsewhere (i686, Windows, wasm) one build.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define KEVO_TARGET_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KEVO_TARGET_CLONES
#endif
