#include "recv_format.h"

#include "config.h"
#include "util.h"

#include <QDateTime>
#include <algorithm>

namespace recv_format {

namespace {

QString seconds(qint64 ms) {
    ms = std::max<qint64>(ms, 0); // the wall clock may be set back
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

Stamper::Stamper(Clock clock) : m_clock(std::move(clock)) {
    opened();
}

qint64 Stamper::now() const {
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void Stamper::opened() {
    m_opened_ms = now();
    m_previous_ms = m_opened_ms;
}

QString Stamper::next(qint64 format) {
    const qint64 ms = now();
    const qint64 previous = m_previous_ms;
    m_previous_ms = ms;
    switch (format) {
    case config::stamp_time_of_day:
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("hh:mm:ss.zzz"));
    case config::stamp_since_open:
        return seconds(ms - m_opened_ms);
    case config::stamp_since_previous:
        return QLatin1Char('+') + seconds(ms - previous);
    default:
        if (!m_clock) return util::get_timestamp();
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    }
}

QChar control_symbol(char16_t u) {
    return u == 0x7f ? QChar(0x2421) : QChar(char16_t(0x2400 + u));
}

Text TextLines::feed(const QString& text, const TextOptions& o, Stamper& stamper) {
    Text out;
    const bool line_stamps = o.stamp && o.stamp_lines;
    if (o.stamp && !o.stamp_lines) {
        out.prefix = QLatin1Char('\n') + stamper.next(o.stamp_format) + QStringLiteral(": ");
        if (!text.isEmpty()) m_at_line_start = false;
    }
    out.view.reserve(text.size() + 16);
    if (o.show_controls) out.save.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (m_pending_cr) {
            m_pending_cr = false;
            if (o.line_endings && u == u'\n') continue;
        }
        const bool end = u == u'\n' || (o.line_endings && u == u'\r');
        if (end) {
            const QChar brk = o.line_endings ? QChar(u'\n') : c;
            out.view += brk;
            if (o.show_controls) out.save += brk;
            m_at_line_start = true;
            m_pending_cr = u == u'\r';
            continue;
        }
        if (line_stamps && m_at_line_start) {
            const QString s = stamper.next(o.stamp_format) + QStringLiteral(": ");
            out.view += s;
            if (o.show_controls) out.save += s;
        }
        m_at_line_start = false;
        if (o.show_controls) {
            // A CR that is no line end here is still a break in the view.
            const bool control = (u < 0x20 && u != u'\r') || u == 0x7f;
            out.view += control ? control_symbol(u) : c;
            out.save += c;
        } else {
            out.view += c;
        }
        // A CR kept as it came makes an LF right after it part of the same break in the view.
        if (u == u'\r') m_pending_cr = true;
    }
    if (!o.show_controls) out.save = out.view;
    return out;
}

QString HexDump::line(qint64 offset, const char* bytes, int count) {
    static constexpr char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(78);
    out += QStringLiteral("%1  ").arg(quint64(offset) & 0xffffffffu, 8, 16, QLatin1Char('0'));
    for (int i = 0; i < 16; ++i) {
        if (i < count) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += QLatin1Char(digits[b >> 4]);
            out += QLatin1Char(digits[b & 15]);
            out += QLatin1Char(' ');
        } else {
            out += QStringLiteral("   ");
        }
        if (i == 7) out += QLatin1Char(' ');
    }
    out += QStringLiteral(" |");
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += b >= 0x20 && b < 0x7f ? QLatin1Char(char(b)) : QLatin1Char('.');
    }
    out += QLatin1Char('|');
    return out;
}

HexDump::Out HexDump::feed(const QByteArray& bytes, Stamper* stamper, qint64 stamp_format) {
    Out out;
    if (bytes.isEmpty()) return out;
    out.drop = m_partial_len;
    m_partial_len = 0;
    out.view.reserve((m_part.size() + bytes.size()) / 16 * 80 + 80);
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (m_part.isEmpty()) {
            m_line_offset = m_offset;
            m_stamp = stamper ? stamper->next(stamp_format) + QStringLiteral(": ") : QString();
        }
        const qsizetype take = std::min<qsizetype>(16 - m_part.size(), bytes.size() - at);
        m_part.append(bytes.constData() + at, take);
        at += take;
        m_offset += take;
        if (m_part.size() == 16) {
            const QString whole = m_stamp + line(m_line_offset, m_part.constData(), 16) + QLatin1Char('\n');
            out.view += whole;
            out.save += whole;
            m_part.clear();
        }
    }
    if (!m_part.isEmpty()) {
        const QString partial = m_stamp + line(m_line_offset, m_part.constData(), int(m_part.size()));
        out.view += partial;
        m_partial_len = int(partial.size());
    }
    return out;
}

HexDump::Out HexDump::finish() {
    Out out;
    if (m_part.isEmpty()) return out;
    out.view = QStringLiteral("\n");
    out.save = m_stamp + line(m_line_offset, m_part.constData(), int(m_part.size())) + QLatin1Char('\n');
    m_part.clear();
    m_partial_len = 0;
    return out;
}

void HexDump::reset() {
    m_offset = 0;
    m_line_offset = 0;
    m_part.clear();
    m_stamp.clear();
    m_partial_len = 0;
}

} // namespace recv_format
