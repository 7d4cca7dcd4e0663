// Functions whose loops run in vectors get a second copy for processors with
// AVX2, chosen when the program is loaded; wider vectors halve their time
// where the processor has them. Not under the thread sanitizer: the copy is
// chosen before its runtime has started, which crashes the program.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define GLASSMERE_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define GLASSMERE_WIDE_VECTORS
#endif
