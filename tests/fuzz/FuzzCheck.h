#pragma once
// A failed check in a fuzz target aborts, so libFuzzer keeps the input as a crash and the corpus
// replay fails its test.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::CheckFailed(#condition, __FILE__, __LINE__))
