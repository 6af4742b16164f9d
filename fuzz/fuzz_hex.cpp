// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Hex text as typed into the send box: hexstr_to_bytes, hexstr_to_int and str_to_hexstr.
// Properties: only HexParseError/EncodeError escape; the accept/reject decision and the
// value agree with a plain reference parser; accepted texts round-trip.
//
// Input: byte 0 chooses how the rest becomes text (bits 0-1: Latin-1, UTF-8, UTF-16LE
// units) and the configured encoding (bits 2-3: utf-8, gbk, ascii).
#include "config.h"
#include "errors.h"
#include "fuzz_check.h"
#include "util.h"

#include <cstdint>
#include <optional>

namespace {

int digit_value(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// White space of any kind is skipped; anything else must pair up into hex digits.
std::optional<QByteArray> reference_bytes(const QString& text) {
    QByteArray out;
    int high = -1;
    for (QChar qc : text) {
        if (qc.isSpace()) continue;
        const int v = digit_value(qc.unicode());
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.append(char(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return out;
}

std::optional<quint64> reference_int(const QString& text) {
    if (text.size() % 2 || text.size() > 16) return std::nullopt;
    quint64 v = 0;
    for (QChar qc : text) {
        const int d = digit_value(qc.unicode());
        if (d < 0) return std::nullopt;
        v = v * 16 + quint64(d);
    }
    return v;
}

QString make_text(const uint8_t* data, size_t size, int form) {
    const char* p = reinterpret_cast<const char*>(data);
    switch (form) {
    case 0:
        return QString::fromLatin1(p, qsizetype(size));
    case 1:
        return QString::fromUtf8(p, qsizetype(size));
    default: {
        QString s;
        for (size_t i = 0; i + 1 < size; i += 2)
            s.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
        return s;
    }
    }
}

const char* const encodings[] = {"utf-8", "gbk", "ascii", "utf-8"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int form = data[0] & 3;
    const QString encoding = QString::fromLatin1(encodings[(data[0] >> 2) & 3]);
    const QString text = make_text(data + 1, size - 1, form);
    config::set(config::key::encoding_format, encoding);

    // hexstr_to_bytes
    const auto expected = reference_bytes(text);
    try {
        const QByteArray bytes = util::hexstr_to_bytes(text);
        KORVEL_FUZZ_CHECK(expected.has_value(), QStringLiteral("accepted: %1").arg(text));
        KORVEL_FUZZ_CHECK(bytes == *expected, QStringLiteral("wrong bytes for %1").arg(text));
        // The receive view's hex form reads back to the same bytes.
        const QString spaced = QString::fromLatin1(bytes.toHex(' ').toUpper());
        KORVEL_FUZZ_CHECK(util::hexstr_to_bytes(spaced) == bytes, spaced);
    } catch (const HexParseError&) {
        KORVEL_FUZZ_CHECK(!expected.has_value(), QStringLiteral("refused: %1").arg(text));
    }

    // hexstr_to_int
    const auto expected_int = reference_int(text);
    try {
        const quint64 v = util::hexstr_to_int(text);
        KORVEL_FUZZ_CHECK(expected_int.has_value(), QStringLiteral("accepted as number: %1").arg(text));
        KORVEL_FUZZ_CHECK(v == *expected_int, QStringLiteral("wrong value for %1").arg(text));
        const QString back = QStringLiteral("%1").arg(v, int(text.size()), 16, QLatin1Char('0'));
        KORVEL_FUZZ_CHECK(text.isEmpty() || back.compare(text, Qt::CaseInsensitive) == 0, back);
    } catch (const HexParseError&) {
        KORVEL_FUZZ_CHECK(!expected_int.has_value(), QStringLiteral("refused as number: %1").arg(text));
    }

    // str_to_hexstr and back through the configured encoding.
    try {
        const QString hex = util::str_to_hexstr(text);
        const QByteArray encoded = util::encode(text, encoding);
        KORVEL_FUZZ_CHECK(hex == QString::fromLatin1(encoded.toHex(' ')), hex);
        KORVEL_FUZZ_CHECK(util::hexstr_to_bytes(hex) == encoded, hex);
        KORVEL_FUZZ_CHECK(util::hexstr_to_str(hex) == text,
                          QStringLiteral("%1 text does not come back from %2").arg(encoding, hex));
    } catch (const EncodeError&) {
        // Text the encoding cannot hold; the strict encoder must say so rather than drop it.
    }
    return 0;
}
