// Property checks of the fuzz targets. A failed check aborts with the condition and a
// message: libFuzzer keeps the input as a crash, the replay test fails.
#pragma once

#include <QString>

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void korvel_fuzz_fail(const char* cond, const char* file, int line, const QString& why) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, cond, why.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

#define KORVEL_FUZZ_CHECK(cond, why)                                                                         \
    do {                                                                                                     \
        if (!(cond)) korvel_fuzz_fail(#cond, __FILE__, __LINE__, (why));                                     \
    } while (0)
