// The few compiler-specific spellings the module and its testbed need, in one place, so that
// code compiled for Windows builds with Microsoft's compiler as well as with GCC and Clang.
#pragma once

#if defined(_WIN32)
#define MIRREL_EXPORT __declspec(dllexport)
#else
#define MIRREL_EXPORT __attribute__((visibility("default")))
#endif

// A function whose own code must stay, called and patched as it is: never inlined, and kept
// even where nothing in its unit refers to it.
#if defined(_MSC_VER)
#define MIRREL_NOINLINE __declspec(noinline)
#else
#define MIRREL_NOINLINE __attribute__((noinline, used))
#endif

// A function whose body may use the instructions of a later x86-64 extension, on processors
// checked to have it at run time; the rest of the module stays baseline x86-64. Microsoft's
// own compiler takes any intrinsic in any function and needs nothing here.
#if defined(__clang__) || defined(__GNUC__)
#define MIRREL_TARGET_AVX2 __attribute__((target("avx2")))
#define MIRREL_TARGET_XSAVE __attribute__((target("xsave")))
#else
#define MIRREL_TARGET_AVX2
#define MIRREL_TARGET_XSAVE
#endif
