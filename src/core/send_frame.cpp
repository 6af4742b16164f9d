// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "send_frame.h"

#include <array>

namespace send_frame {

namespace {

// Builds the bytes of a send, cuts bytes into timed writes and keeps the list of earlier texts.
// complete() appends the ending first and then hands everything so far to check_bytes(), which
// takes either the byte sum or a row of the CRC table. check_models() lists its names from that
// same table, so each name it offers is one that check_bytes() finds. steps() works on bytes and
// pauses alone, and History shares no state with the rest.
struct CrcModel {
    const char* name;
    int width;
    quint32 poly;
    quint32 init;
    quint32 xorout;
    bool refin;
    bool refout;
};

// The check utility's CRC presets, with the same parameters.
constexpr std::array<CrcModel, 21> crc_models = {{
    {"CRC_4_ITU", 4, 0x03, 0x00, 0x00, true, true},
    {"CRC_5_EPC", 5, 0x09, 0x09, 0x00, false, false},
    {"CRC_5_ITU", 5, 0x15, 0x00, 0x00, true, true},
    {"CRC_5_USB", 5, 0x05, 0x1F, 0x1F, true, true},
    {"CRC_6_ITU", 6, 0x03, 0x00, 0x00, true, true},
    {"CRC_7_MMC", 7, 0x09, 0x00, 0x00, false, false},
    {"CRC_8", 8, 0x07, 0x00, 0x00, false, false},
    {"CRC_8_ITU", 8, 0x07, 0x00, 0x55, false, false},
    {"CRC_8_ROHC", 8, 0x07, 0xFF, 0x00, true, true},
    {"CRC_8_MAXIM", 8, 0x31, 0x00, 0x00, true, true},
    {"CRC_16_IBM", 16, 0x8005, 0x0000, 0x0000, true, true},
    {"CRC_16_MAXIM", 16, 0x8005, 0x0000, 0xFFFF, true, true},
    {"CRC_16_USB", 16, 0x8005, 0xFFFF, 0xFFFF, true, true},
    {"CRC_16_MODBUS", 16, 0x8005, 0xFFFF, 0x0000, true, true},
    {"CRC_16_CCITT", 16, 0x1021, 0x0000, 0x0000, true, true},
    {"CRC_16_CCITT_FALSE", 16, 0x1021, 0xFFFF, 0x0000, false, false},
    {"CRC_16_X25", 16, 0x1021, 0xFFFF, 0xFFFF, true, true},
    {"CRC_16_XMODEM", 16, 0x1021, 0x0000, 0x0000, false, false},
    {"CRC_16_DNP", 16, 0x3D65, 0x0000, 0xFFFF, true, true},
    {"CRC_32", 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true},
    {"CRC_32_MPEG_2", 32, 0x04C11DB7, 0xFFFFFFFF, 0x00000000, false, false},
}};

constexpr const char* byte_sum = "CheckSum";

// Bit by bit: frames are short, and the engine library holds one computation for the whole
// process, which the check utility may be using at this moment.
quint32 crc(const CrcModel& m, const QByteArray& data) {
    // Width 4 gives top 0x8 and mask 0xF. The 64-bit type matters at width 32, where top << 1 is
    // 2^32 and would not fit in 32 bits.
    const quint64 top = quint64(1) << (m.width - 1);
    const quint64 mask = (top << 1) - 1;
    quint64 reg = m.init & mask;
    for (char c : data) {
        const auto byte = static_cast<uchar>(c);
        for (int i = 0; i < 8; ++i) {
            // Only the order in which a byte's bits are taken depends on refin; the register
            // shifts left for every model, so the table's polynomials are all in unreflected form.
            const int bit = m.refin ? (byte >> i) & 1 : (byte >> (7 - i)) & 1;
            // Data enters one bit at a time against the register's top bit, so widths below 8 need
            // no alignment of their own.
            const bool feedback = ((reg & top) != 0) != (bit != 0);
            reg = (reg << 1) & mask;
            if (feedback) reg ^= m.poly & mask;
        }
    }
    // The left-shifting register holds a reflected model's result mirrored; this turns its m.width
    // bits round, so at width 4 0001 becomes 1000. xorout then applies to the turned value.
    if (m.refout) {
        quint64 reflected = 0;
        for (int i = 0; i < m.width; ++i)
            if (reg & (quint64(1) << i)) reflected |= quint64(1) << (m.width - 1 - i);
        reg = reflected;
    }
    return quint32((reg ^ m.xorout) & mask);
}

// 0x1234 in two bytes comes out as 34 12 with low_first, else as 12 34. The array starts
// uninitialised; the loop writes each index once.
QByteArray in_order(quint32 value, int size, bool low_first) {
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        const auto b = char((value >> (8 * i)) & 0xFF);
        out[low_first ? i : size - 1 - i] = b;
    }
    return out;
}

} // namespace

QByteArray line_ending(qint64 ending) {
    switch (ending) {
    case config::send_ending_none:
        return {};
    case config::send_ending_cr:
        return QByteArrayLiteral("\r");
    case config::send_ending_lf:
        return QByteArrayLiteral("\n");
    default:
        return QByteArrayLiteral("\r\n");
    }
}

const QStringList& check_models() {
    // Built on the first call and kept, so the returned reference stays valid between calls.
    static const QStringList models = [] {
        QStringList out{QString::fromLatin1(byte_sum)};
        for (const CrcModel& m : crc_models)
            out << QString::fromLatin1(m.name);
        return out;
    }();
    return models;
}

QByteArray check_bytes(const QString& model, const QByteArray& data, bool low_first) {
    if (model == QLatin1String(byte_sum)) {
        quint32 sum = 0;
        for (char c : data)
            sum += static_cast<uchar>(c);
        // 0xFF + 0x02 is 0x101 and gives 0x01. With one byte, low_first changes nothing.
        return in_order(sum & 0xFF, 1, low_first);
    }
    // Widths 4 to 8 give one byte, 16 two and 32 four; a CRC narrower than its byte sits in the
    // low bits with zeros above.
    for (const CrcModel& m : crc_models)
        if (model == QLatin1String(m.name)) return in_order(crc(m, data), (m.width + 7) / 8, low_first);
    return {};
}

Completion completion_from_config() {
    return Completion{line_ending(config::get(config::key::send_line_ending)),
                      config::get(config::key::send_check), config::get(config::key::send_check_low_first)};
}

QByteArray complete(QByteArray bytes, bool newline, const Completion& how) {
    if (newline) bytes += how.ending;
    if (!how.check.isEmpty()) bytes += check_bytes(how.check, bytes, how.low_first);
    return bytes;
}

Pacing pacing_from_config() {
    // A negative setting counts as no pause, so it cannot shorten the other pause when steps()
    // adds the two.
    return Pacing{qMax<qint64>(0, config::get(config::key::char_delay_ms)),
                  qMax<qint64>(0, config::get(config::key::line_delay_ms))};
}

QList<Step> steps(const QByteArray& bytes, const Pacing& pacing) {
    // Empty input also gives one step, with empty bytes and no pause, so the list is never empty.
    if (!pacing.paced() || bytes.isEmpty()) return {Step{bytes, 0}};
    QList<Step> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // A CR before an LF is not yet the line's end, which keeps CR LF in one step when only
        // lines pause: "a\r\nb" with line_ms 50 gives "a\r\n" with 50, then "b" with 0.
        const bool line_end = c == '\n' || (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'));
        // With char_ms 5 and line_ms 50, an LF is followed by 55 ms and the CR before it by 5.
        const qint64 pause = (line_end ? pacing.line_ms : 0) + pacing.char_ms;
        if (pause == 0) continue;
        out << Step{bytes.mid(start, i + 1 - start), pause};
        start = i + 1;
    }
    if (start < bytes.size()) out << Step{bytes.mid(start), 0};
    return out;
}

void History::load(const config::Json& stored) {
    m_entries.clear();
    m_pos = -1;
    if (!stored.is_array()) return;
    for (const config::Json& item : stored)
        if (item.is_string()) m_entries << QString::fromStdString(item.get<std::string>());
    // Trimmed after the strings are picked out, so skipped items take no room from real entries.
    if (m_entries.size() > kept) m_entries = m_entries.mid(m_entries.size() - kept);
}

config::Json History::to_json() const {
    config::Json out = config::Json::array();
    for (const QString& e : m_entries)
        out.push_back(e.toStdString());
    return out;
}

void History::add(const QString& text) {
    // Comes before the early return, so a text that is not stored ends the walk too.
    m_pos = -1;
    // Only the newest entry is compared: sending A, B, A stores all three.
    if (text.isEmpty() || (!m_entries.isEmpty() && m_entries.last() == text)) return;
    m_entries << text;
    if (m_entries.size() > kept) m_entries.removeFirst();
}

bool History::up(const QString& typed, QString* shown) {
    if (m_entries.isEmpty() || m_pos == 0) return false;
    if (m_pos < 0) {
        // Taken only as the walk starts; on later steps the input may hold a history entry, which
        // must not replace the typed text. Starting one past the end lets the decrement below land
        // on the newest: with three entries, 3 becomes 2.
        m_typed = typed;
        m_pos = m_entries.size();
    }
    m_pos -= 1;
    *shown = m_entries[m_pos];
    return true;
}

bool History::down(QString* shown) {
    if (m_pos < 0) return false;
    m_pos += 1;
    if (m_pos >= m_entries.size()) {
        // Handing back the typed text still returns true; the next down() returns false.
        m_pos = -1;
        *shown = m_typed;
    } else {
        *shown = m_entries[m_pos];
    }
    return true;
}

} // namespace send_frame
