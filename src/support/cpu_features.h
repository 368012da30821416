// The row coders' entry points, where nearly all of a save's and a load's time goes, are built
// twice on x86 (64- and 32-bit) by GCC: for the baseline instruction set and for processors
// with BMI1, BMI2, LZCNT and MOVBE (every one since 2013-2015), whose shifts by a register count
// without the count register (SHLX, SHRX), leading-zero count and byte-swapping load and store
// suit the coder's chain of variable shifts, and spare i686 a register. Each call checks the
// processor (a load and a test of what the runtime found at start-up) and takes the one that
// runs; both give the same bytes. Elsewhere (other compilers, other processors) one build.
#pragma once

namespace kevo {

// The two builds. The entry points take the faster where it runs; the tests take each in turn.
enum class CoderBuild { BASELINE, SHIFT_FEATURES };

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
inline constexpr bool SHIFT_FEATURES_BUILT = true;
#define KEVO_SHIFT_FEATURES [[gnu::target("sse2,ssse3,sse4.1,sse4.2,popcnt,bmi,bmi2,lzcnt,movbe")]]

inline bool shiftFeaturesRun() {
    return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("movbe");
}
#else
inline constexpr bool SHIFT_FEATURES_BUILT = false;
#define KEVO_SHIFT_FEATURES

inline bool shiftFeaturesRun() { return false; }
#endif

} // namespace kevo
