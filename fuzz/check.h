// Fuzz support: a check that ends the run when an input has found a fault. Unlike assert it
// stays on in every build, so the replay of the corpus in the test suite checks the same.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kt48fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::abort();
}

} // namespace kt48fuzz

#define KT48_FUZZ_CHECK(condition)                                                                 \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::kt48fuzz::Fail(#condition, __FILE__, __LINE__);                                      \
    } while (0)
