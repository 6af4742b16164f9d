// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The plot's parser and line files facing any input at all.
// Properties of the parser: the samples and the count of malformed input do not depend on
// how the stream is cut into chunks; every sample names a defined line and is finite (also
// where the zoom carries a value beyond a double: such a value is skipped and counted); a byte
// line of a moderate zoom gets one sample per byte. Properties of the line files: the whole input read as a
// line file is refused with LineFileError only (nothing else escapes), and what is taken passes check_line
// and comes back unchanged through to_json and from_json.
//
// Input: byte 0 gives the number of lines (1 to 4), then 5 bytes per line define it (see
// line_from); then the cuts and the stream as cut_input() reads them.
#include "fuzz_check.h"
#include "plot_line.h"

#include <cmath>
#include <cstdint>

namespace {

plot::Line line_from(const uint8_t* d) {
    static const char* const keys[] = {"t", "v", "temp"};
    static const char marker[] = "\xaa\x55\xaa";
    plot::Line l;
    l.name = QStringLiteral("l");
    l.source = plot::Source(d[0] % 3);
    if (d[1] & 0x80)
        l.key = QString::fromLatin1(keys[d[1] % 3]);
    else
        l.column = d[1] % 8;
    const int k = d[1] % 3 + 1;
    l.start = QByteArray(marker, k);
    l.frame_size = k + d[2] % 12;
    l.type = plot::ValueType(d[3] % 7);
    l.big_endian = d[3] & 8;
    // Sometimes outside the frame: the parser must ignore a definition a panel let through.
    l.value_at = d[4] % 16;
    l.zoom = (d[4] & 0x80) ? -0.5 : (d[4] & 0x40) ? 1e306 : 2;
    l.offset = 1;
    return l;
}

struct Result {
    std::vector<plot::Sample> samples;
    std::uint64_t malformed = 0;
};

Result run(const std::vector<plot::Line>& lines, const std::vector<QByteArray>& chunks) {
    plot::Parser p;
    p.set_lines(lines);
    Result r;
    for (const QByteArray& c : chunks)
        p.feed(c.constData(), std::size_t(c.size()), r.samples);
    r.malformed = p.malformed();
    return r;
}

void check_file(const QByteArray& input) {
    std::vector<plot::Line> lines;
    try {
        lines = plot::from_json(input);
    } catch (const plot::LineFileError&) {
        return;
    }
    KORVEL_FUZZ_CHECK(int(lines.size()) <= plot::max_lines, QStringLiteral("%1 lines").arg(lines.size()));
    for (const plot::Line& l : lines)
        KORVEL_FUZZ_CHECK(plot::check_line(l).isEmpty(), plot::check_line(l));
    std::vector<plot::Line> again;
    try {
        again = plot::from_json(plot::to_json(lines));
    } catch (const plot::LineFileError& e) {
        KORVEL_FUZZ_CHECK(false, QStringLiteral("own file refused: %1").arg(e.message()));
    }
    KORVEL_FUZZ_CHECK(again == lines, QString::fromUtf8(plot::to_json(lines)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_file(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    if (size < 1) return 0;
    const size_t n = data[0] % 4 + 1;
    if (size < 1 + 5 * n) return 0;
    std::vector<plot::Line> lines;
    for (size_t i = 0; i < n; ++i)
        lines.push_back(line_from(data + 1 + 5 * i));
    CutInput in;
    if (!cut_input(data, size, 1 + 5 * n, in)) return 0;

    const Result whole = run(lines, {in.stream});
    const Result cut = run(lines, in.chunks);
    KORVEL_FUZZ_CHECK(cut.samples == whole.samples && cut.malformed == whole.malformed,
                      QStringLiteral("cut: %1 samples, %2 malformed; whole: %3, %4")
                          .arg(cut.samples.size())
                          .arg(cut.malformed)
                          .arg(whole.samples.size())
                          .arg(whole.malformed));
    KORVEL_FUZZ_CHECK(whole.malformed <= std::uint64_t(in.stream.size()),
                      QStringLiteral("%1 malformed in %2 bytes").arg(whole.malformed).arg(in.stream.size()));
    std::vector<std::size_t> per_line(n, 0);
    for (const plot::Sample& s : whole.samples) {
        KORVEL_FUZZ_CHECK(s.line >= 0 && size_t(s.line) < n,
                          QStringLiteral("sample for line %1").arg(s.line));
        KORVEL_FUZZ_CHECK(std::isfinite(s.value), QStringLiteral("value %1").arg(s.value));
        ++per_line[size_t(s.line)];
    }
    for (size_t i = 0; i < n; ++i)
        if (lines[i].source == plot::Source::Byte && std::abs(lines[i].zoom) < 1e300)
            KORVEL_FUZZ_CHECK(per_line[i] == size_t(in.stream.size()),
                              QStringLiteral("byte line %1: %2 samples of %3 bytes")
                                  .arg(i)
                                  .arg(per_line[i])
                                  .arg(in.stream.size()));
    return 0;
}
