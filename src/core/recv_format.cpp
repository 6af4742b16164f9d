// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "recv_format.h"

#include "config.h"
#include "util.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>

namespace recv_format {

namespace {

// Appends a span as seconds with three decimals: 12345 ms gives "12.345" and 5 ms gives "0.005".
void append_seconds(QString& out, qint64 ms) {
    ms = std::max<qint64>(ms, 0); // the wall clock may be set back
    char buf[32];
    // A qint64 of milliseconds divided by 1000 has at most 16 digits, so the conversion cannot run
    // out of room, and the bytes past the 24 hold the point and the decimals.
    char* p = std::to_chars(buf, buf + 24, ms / 1000).ptr;
    const int frac = int(ms % 1000);
    *p++ = '.';
    *p++ = char('0' + frac / 100);
    *p++ = char('0' + frac / 10 % 10);
    *p++ = char('0' + frac % 10);
    out.append(QLatin1String(buf, p - buf));
}

} // namespace

Stamper::Stamper(Clock clock) : m_clock(std::move(clock)) {
    opened();
}

qint64 Stamper::now() const {
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Both marks start at the open, so the first stamp since the previous one measures from the open.
void Stamper::opened() {
    m_opened_ms = now();
    m_previous_ms = m_opened_ms;
}

QString Stamper::next(qint64 format) {
    QString s;
    append_next(s, format);
    return s;
}

void Stamper::append_next(QString& out, qint64 format) {
    const qint64 ms = now();
    const qint64 previous = m_previous_ms;
    // Moved on for every format, so that a switch to stamp_since_previous in mid-stream measures
    // from the last stamp, whatever its format was.
    m_previous_ms = ms;
    if (format == config::stamp_since_open) return append_seconds(out, ms - m_opened_ms);
    if (format == config::stamp_since_previous) {
        out += QLatin1Char('+');
        return append_seconds(out, ms - previous);
    }
    // Under a flood many lines start in the same millisecond: the clock's text is made once.
    const bool of_day = format == config::stamp_time_of_day;
    if (ms != m_cached_ms || of_day != m_cached_of_day) {
        if (of_day)
            m_cached = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("hh:mm:ss.zzz"));
        else if (!m_clock)
            m_cached = util::get_timestamp();
        else
            m_cached = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        m_cached_ms = ms;
        m_cached_of_day = of_day;
    }
    out += m_cached;
}

// Takes only 0x00 to 0x1f and 0x7f. A tab (0x09) becomes U+2409; 0x7f needs its own case because
// the sum would give U+247F, outside the control pictures.
QChar control_symbol(char16_t u) {
    return u == 0x7f ? QChar(0x2421) : QChar(char16_t(0x2400 + u));
}

// m_at_line_start and m_pending_cr outlive the call, so a line or a CR LF pair split between two
// chunks is treated as if it had come whole.
Text TextLines::feed(const QString& text, const TextOptions& o, Stamper& stamper) {
    Text out;
    const bool line_stamps = o.stamp && o.stamp_lines;
    const bool controls = o.show_controls;
    const bool endings = o.line_endings;
    if (o.stamp && !o.stamp_lines) {
        out.prefix = QStringLiteral("\n");
        stamper.append_next(out.prefix, o.stamp_format);
        out.prefix += QLatin1String(": ");
        if (!text.isEmpty()) m_at_line_start = false;
    }
    out.view.reserve(text.size() + 32);
    if (controls) out.save.reserve(text.size() + 32);
    // Characters go over in runs, copied as they are into both texts; only line starts and
    // control characters break a run.
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype run = 0;
    // Copies what is pending before `to` but leaves `run` alone: each caller in the loop must move
    // it on, or the same characters are copied twice.
    const auto flush = [&](qsizetype to) {
        if (to <= run) return;
        out.view.append(p + run, to - run);
        if (controls) out.save.append(p + run, to - run);
    };
    const auto put = [&](const QString& s) {
        out.view += s;
        if (controls) out.save += s;
    };
    // Runs at the first character of a line, not at the line end before it. The stamp thus tells
    // when the line began, a trailing line end leaves no bare stamp, and an empty line gets none.
    const auto start_line = [&](qsizetype i) {
        m_at_line_start = false;
        if (!line_stamps) return;
        flush(i);
        run = i;
        const qsizetype from = out.view.size();
        stamper.append_next(out.view, o.stamp_format);
        out.view += QLatin1String(": ");
        // Copied from the view instead of asking the stamper again, which would move its previous
        // mark and could give the two texts different times.
        if (controls) out.save += QStringView(out.view).mid(from);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        if (u >= 0x20 && u != 0x7f) {
            m_pending_cr = false;
            if (m_at_line_start) start_line(i);
            continue;
        }
        if (m_pending_cr) {
            m_pending_cr = false;
            if (endings && u == u'\n') { // the LF of a CR LF: the CR ended the line already
                flush(i);
                run = i + 1;
                continue;
            }
        }
        // An LF stays in the run and is copied as it is; only a CR is replaced. With line_endings,
        // "a\r\nb" becomes "a\nb", and "\r\r" gives two line ends.
        if (u == u'\n' || (endings && u == u'\r')) {
            if (u == u'\r') {
                flush(i);
                run = i + 1;
                put(QStringLiteral("\n"));
                m_pending_cr = true;
            }
            m_at_line_start = true;
            continue;
        }
        if (m_at_line_start) start_line(i);
        if (u == u'\r') {
            // A CR that is no line end here is still a break in the view, one with an LF after it.
            m_pending_cr = true;
        } else if (controls) {
            // The view gets the visible symbol while the saved text keeps the raw character.
            flush(i);
            run = i + 1;
            out.view += control_symbol(u);
            out.save += p[i];
        }
    }
    flush(n);
    if (!controls) out.save = out.view;
    return out;
}

namespace {
// One hex line of `count` bytes, appended without its line end.
void append_line(QString& out, qint64 offset, const char* bytes, int count) {
    static constexpr char digits[] = "0123456789abcdef";
    const qsizetype at = out.size();
    // 8 offset digits, 2 spaces, 48 for the hex columns, 1 for the middle gap, 1 space and 2 bars
    // make 62, plus one character per byte. The writes below go through a raw pointer, so any
    // change to the layout must change this sum; `count` may be at most 16.
    out.resize(at + 62 + count);
    QChar* o = out.data() + at;
    const auto put = [&o](char c) { *o++ = QLatin1Char(c); };
    // Only the low 32 bits are shown: past 4 GiB the printed offset starts again at 00000000.
    const quint32 off = quint32(offset);
    for (int shift = 28; shift >= 0; shift -= 4)
        put(digits[(off >> shift) & 15]);
    put(' ');
    put(' ');
    for (int i = 0; i < 16; ++i) {
        if (i < count) {
            // Unsigned, since a negative char would shift to a negative index into `digits`.
            const auto b = static_cast<unsigned char>(bytes[i]);
            put(digits[b >> 4]);
            put(digits[b & 15]);
        } else {
            put(' ');
            put(' ');
        }
        put(' ');
        if (i == 7) put(' ');
    }
    put(' ');
    put('|');
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        put(b >= 0x20 && b < 0x7f ? char(b) : '.');
    }
    put('|');
}
} // namespace

QString HexDump::line(qint64 offset, const char* bytes, int count) {
    QString out;
    append_line(out, offset, bytes, count);
    return out;
}

// The view shows an unfinished row at once and redraws it later; `drop` is the length of the one
// shown before, which the new view replaces. Without stamps, 10 bytes give a 72-character view and
// an empty save; 6 more give drop 72 and the full row in both.
HexDump::Out HexDump::feed(const QByteArray& bytes, Stamper* stamper, qint64 stamp_format) {
    Out out;
    if (bytes.isEmpty()) return out;
    out.drop = m_partial_len;
    m_partial_len = 0;
    out.save.reserve((m_part.size() + bytes.size()) / 16 * 100 + 100);
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (m_part.isEmpty()) {
            m_line_offset = m_offset;
            // Made in place, the room of the last line's stamp kept: a flood starts a line
            // every 16 bytes.
            m_stamp.resize(0);
            if (stamper) {
                stamper->append_next(m_stamp, stamp_format);
                m_stamp += QLatin1String(": ");
            }
        }
        // With 10 bytes held and 20 arriving, 6 complete the row and the other 14 start the next.
        const qsizetype take = std::min<qsizetype>(16 - m_part.size(), bytes.size() - at);
        m_part.append(bytes.constData() + at, take);
        at += take;
        m_offset += take;
        if (m_part.size() == 16) {
            out.save += m_stamp;
            append_line(out.save, m_line_offset, m_part.constData(), 16);
            out.save += QLatin1Char('\n');
            m_part.resize(0);
        }
    }
    out.view = out.save;
    if (!m_part.isEmpty()) {
        const qsizetype before = out.view.size();
        out.view += m_stamp;
        append_line(out.view, m_line_offset, m_part.constData(), int(m_part.size()));
        m_partial_len = int(out.view.size() - before);
    }
    return out;
}

// The unfinished row is already in the view, so that needs only its line end, while the save gets
// the row for the first time. m_offset stays: after 10 bytes the next row starts at 0000000a.
HexDump::Out HexDump::finish() {
    Out out;
    if (m_part.isEmpty()) return out;
    out.view = QStringLiteral("\n");
    out.save = m_stamp + line(m_line_offset, m_part.constData(), int(m_part.size())) + QLatin1Char('\n');
    m_part.clear();
    m_partial_len = 0;
    return out;
}

// Discards an unfinished row without saving it; finish() has to come first where it should be
// kept.
void HexDump::reset() {
    m_offset = 0;
    m_line_offset = 0;
    m_part.clear();
    m_stamp.clear();
    m_partial_len = 0;
}

} // namespace recv_format
