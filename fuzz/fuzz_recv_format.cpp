// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The receive view's layouts, fed a byte stream in chunks as the serial port delivers it.
// Properties of the hex lines: what a chunk takes back is at most what the view holds; the
// view and the file end up with the lines of the whole stream fed at once, each line once
// and of the width of a `hexdump -C` line. Properties of the text lines: chunks cut anywhere
// give the text of the whole stream; the file holds the text without its stamps, its line
// ends made LF when asked; the view differs from the file only by control symbols.
//
// Input: byte 0 bits 0-2 switch stamps at line starts, line endings and control symbols.
// Byte 1 (mod 16) is the number of cuts, the next bytes each give one chunk's length; the
// rest is the stream, and what the cuts leave over is the last chunk.
#include "config.h"
#include "fuzz_check.h"
#include "recv_format.h"

#include <QStringList>

#include <cstdint>
#include <vector>

namespace {

using recv_format::HexDump;

struct Model {
    QString view;
    QString save;
    void apply(const HexDump::Out& o) {
        KORVEL_FUZZ_CHECK(o.drop >= 0 && o.drop <= view.size(),
                          QStringLiteral("takes back %1 of %2").arg(o.drop).arg(view.size()));
        view.chop(o.drop);
        view += o.view;
        save += o.save;
    }
};

QString without_stamps(const QString& text, const QString& stamp) {
    QString out = text;
    out.remove(stamp);
    return out;
}

QString controls_undone(const QString& view) {
    QString out = view;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= 0x2400 && u < 0x2420) c = QChar(char16_t(u - 0x2400));
        if (u == 0x2421) c = QChar(char16_t(0x7f));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CutInput input;
    if (!cut_input(data, size, 1, input)) return 0;
    const QByteArray& stream = input.stream;
    const std::vector<QByteArray>& chunks = input.chunks;

    // Hex lines.
    HexDump cut, whole;
    Model m, w;
    for (const QByteArray& c : chunks)
        m.apply(cut.feed(c));
    m.apply(cut.finish());
    w.apply(whole.feed(stream));
    w.apply(whole.finish());
    KORVEL_FUZZ_CHECK(m.view == w.view && m.save == w.save, QStringLiteral("chunks give other hex lines"));
    KORVEL_FUZZ_CHECK(m.view == m.save, QStringLiteral("the file's hex lines differ from the view's"));
    const QStringList lines = m.save.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    KORVEL_FUZZ_CHECK(lines.size() == (stream.size() + 15) / 16,
                      QStringLiteral("%1 hex lines").arg(lines.size()));
    for (const QString& l : lines)
        KORVEL_FUZZ_CHECK(
            l.size() >= 63 && l.size() <= 78 && l[60] == QLatin1Char('|') && l.endsWith(QLatin1Char('|')), l);

    // Text lines, with a clock that stands still so that every stamp is the same.
    recv_format::TextOptions o;
    o.stamp = o.stamp_lines = data[0] & 1;
    o.line_endings = data[0] & 2;
    o.show_controls = data[0] & 4;
    o.stamp_format = config::stamp_since_open;
    recv_format::Stamper st([] { return qint64(0); });
    const QString stamp = QStringLiteral("0.000: ");
    recv_format::TextLines in_chunks, at_once;
    QString view, save;
    for (const QByteArray& c : chunks) {
        const recv_format::Text t = in_chunks.feed(QString::fromLatin1(c), o, st);
        KORVEL_FUZZ_CHECK(t.prefix.isEmpty(), QStringLiteral("a chunk stamp with stamps at line starts"));
        view += t.view;
        save += t.save;
    }
    const QString text = QString::fromLatin1(stream);
    const recv_format::Text all = at_once.feed(text, o, st);
    KORVEL_FUZZ_CHECK(view == all.view && save == all.save, QStringLiteral("chunks give another text"));
    QString expected = text;
    if (o.line_endings) {
        expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        expected.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    if (!text.contains(stamp))
        KORVEL_FUZZ_CHECK(without_stamps(save, stamp) == expected, QStringLiteral("the file's text differs"));
    KORVEL_FUZZ_CHECK(controls_undone(view) == controls_undone(save), QStringLiteral("view and file differ"));
    if (o.show_controls) {
        for (const QChar c : view)
            KORVEL_FUZZ_CHECK(c.unicode() >= 0x20 || c == QLatin1Char('\n') || c == QLatin1Char('\r'),
                              QStringLiteral("a control character in the view: %1").arg(int(c.unicode())));
    }
    if (o.stamp) {
        // A stamp starts every line that has a character, and nothing else has one.
        for (const QString& l : save.split(QLatin1Char('\n')))
            if (!l.isEmpty() && !text.contains(stamp))
                KORVEL_FUZZ_CHECK(l.startsWith(stamp) && !l.mid(stamp.size()).contains(stamp), l);
    }
    return 0;
}
