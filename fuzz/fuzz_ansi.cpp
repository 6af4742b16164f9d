// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The receive view's colour code reader, fed decoded text in chunks as the port delivers it.
// Properties: the text and the runs do not depend on where the chunks were cut; the text is
// the input with sequences taken out (never a character that was not there, and all of it
// when there is no escape); runs are in order, inside the text, each a change of style; no
// more than the bound is ever held back.
//
// Input: byte 0 (mod 16) is the number of cuts, the next bytes each give one chunk's length
// in characters; the rest, one character per byte, is the stream, and what the cuts leave
// over is the last chunk.
#include "ansi_sgr.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

void check_runs(const ansi::Output& out) {
    for (size_t i = 0; i < out.runs.size(); ++i) {
        KORVEL_FUZZ_CHECK(out.runs[i].start >= 0 && out.runs[i].start <= out.text.size(),
                          QStringLiteral("run %1 starts outside the text").arg(i));
        if (i == 0) continue;
        KORVEL_FUZZ_CHECK(out.runs[i - 1].start < out.runs[i].start,
                          QStringLiteral("runs %1 and %2 out of order").arg(i - 1).arg(i));
        KORVEL_FUZZ_CHECK(!(out.runs[i - 1].style == out.runs[i].style),
                          QStringLiteral("run %1 changes nothing").arg(i));
    }
}

bool same_runs(const ansi::Output& a, const ansi::Output& b) {
    if (a.runs.size() != b.runs.size()) return false;
    for (size_t i = 0; i < a.runs.size(); ++i)
        if (a.runs[i].start != b.runs[i].start || !(a.runs[i].style == b.runs[i].style)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CutInput input;
    if (!cut_input(data, size, 0, input)) return 0;
    const QString stream = QString::fromLatin1(input.stream);

    ansi::SgrParser whole_parser;
    ansi::Output whole;
    whole_parser.feed(stream, whole);
    whole_parser.flush(whole);

    ansi::SgrParser p;
    ansi::Output chunked;
    for (const QByteArray& chunk : input.chunks) {
        p.feed(QString::fromLatin1(chunk), chunked);
        KORVEL_FUZZ_CHECK(p.held().size() <= ansi::SgrParser::max_held,
                          QStringLiteral("%1 characters held").arg(p.held().size()));
        check_runs(chunked);
    }
    p.flush(chunked);
    KORVEL_FUZZ_CHECK(p.held().isEmpty(), QStringLiteral("held after flush"));
    check_runs(chunked);

    KORVEL_FUZZ_CHECK(chunked.text == whole.text, QStringLiteral("text depends on the cuts"));
    KORVEL_FUZZ_CHECK(same_runs(chunked, whole), QStringLiteral("runs depend on the cuts"));
    KORVEL_FUZZ_CHECK(!whole.runs.empty() && whole.runs.front().start == 0, QStringLiteral("no first run"));
    if (!stream.contains(QChar(0x1b)))
        KORVEL_FUZZ_CHECK(whole.text == stream, QStringLiteral("text without escapes changed"));
    // Every character shown was received, in the same order.
    qsizetype j = 0;
    for (const QChar c : std::as_const(whole.text)) {
        while (j < stream.size() && stream[j] != c)
            ++j;
        KORVEL_FUZZ_CHECK(j < stream.size(), QStringLiteral("a character that was not received"));
        ++j;
    }
    return 0;
}
