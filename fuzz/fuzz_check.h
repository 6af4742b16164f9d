// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Property checks of the fuzz targets. A failed check aborts with the condition and a
// message: libFuzzer keeps the input as a crash, the replay test fails.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>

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

// An input read as a stream cut into chunks: after `skip` bytes the target reads itself, one
// byte gives the number of cuts (0 to 15), then one byte per cut its chunk's length; the rest
// is the stream, and its last chunk whatever the cuts leave. Empty when the input is too short.
struct CutInput {
    QByteArray stream;
    std::vector<QByteArray> chunks;
};
inline bool cut_input(const uint8_t* data, size_t size, size_t skip, CutInput& out) {
    if (size < skip + 1) return false;
    const size_t cuts = data[skip] % 16;
    if (size < skip + 1 + cuts) return false;
    out.stream =
        QByteArray(reinterpret_cast<const char*>(data + skip + 1 + cuts), qsizetype(size - skip - 1 - cuts));
    out.chunks.clear();
    qsizetype at = 0;
    for (size_t i = 0; i < cuts; ++i) {
        const qsizetype len = std::min<qsizetype>(data[skip + 1 + i], out.stream.size() - at);
        out.chunks.push_back(out.stream.mid(at, len));
        at += len;
    }
    out.chunks.push_back(out.stream.mid(at));
    return true;
}
