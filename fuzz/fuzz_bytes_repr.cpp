// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The b'...' notation of log lines and XMODEM messages.
// Properties: the output is printable ASCII, opens with b and a quote that appears
// nowhere else unescaped, and reading it back gives the input.
//
// Input: the bytes.
#include "fuzz_check.h"
#include "logger.h"

#include <cstdint>
#include <optional>

namespace {

int hex_value(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The reverse of the notation, strict about every escape it knows.
std::optional<QByteArray> parse_repr(const QString& s) {
    if (s.size() < 3 || s[0] != QLatin1Char('b')) return std::nullopt;
    const QChar quote = s[1];
    if (quote != QLatin1Char('\'') && quote != QLatin1Char('"')) return std::nullopt;
    if (s.back() != quote) return std::nullopt;
    QByteArray out;
    for (qsizetype i = 2; i < s.size() - 1; ++i) {
        const char16_t c = s[i].unicode();
        if (c == quote) return std::nullopt;
        if (c != '\\') {
            out.append(char(c));
            continue;
        }
        if (++i >= s.size() - 1) return std::nullopt;
        switch (s[i].unicode()) {
        case '\\':
            out.append('\\');
            break;
        case '\'':
            out.append('\'');
            break;
        case 't':
            out.append('\t');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 'x': {
            if (i + 2 >= s.size() - 1) return std::nullopt;
            const int h = hex_value(s[i + 1].unicode()), l = hex_value(s[i + 2].unicode());
            if (h < 0 || l < 0) return std::nullopt;
            out.append(char(h * 16 + l));
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString repr = logger::bytes_repr(bytes);
    for (QChar c : repr)
        KORVEL_FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7f,
                          QStringLiteral("not printable ASCII: %1").arg(repr));
    // Double quotes only where they spare escaping a single quote, as Python's repr does.
    const bool dq = bytes.contains('\'') && !bytes.contains('"');
    KORVEL_FUZZ_CHECK(repr.size() >= 3 && repr[1] == QLatin1Char(dq ? '"' : '\''), repr);
    const auto back = parse_repr(repr);
    KORVEL_FUZZ_CHECK(back.has_value(), QStringLiteral("unreadable: %1").arg(repr));
    KORVEL_FUZZ_CHECK(*back == bytes, QStringLiteral("reads back differently: %1").arg(repr));
    return 0;
}
