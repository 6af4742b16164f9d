// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The receive view's decoder, fed a byte stream in chunks as the serial port delivers it.
// Properties: every byte is either shown as a fallback character, decoded, or still held
// back (pending()) waiting for the rest of its character; what is decoded is exactly the
// strict decoding of those bytes; a stream that decodes whole decodes the same in chunks.
//
// Input: byte 0 bits 0-1 choose the encoding (ascii, utf-8, gbk); with bit 2 set every
// chunk chooses its own (adding an unknown one). Byte 1 (mod 16) is the number of cuts,
// the next bytes each give one chunk's length; the rest is the stream, and what the cuts
// leave over is the last chunk.
#include "errors.h"
#include "fuzz_check.h"
#include "util.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

const char* const fixed_encodings[] = {"ascii", "utf-8", "gbk", "utf-8"};
const char* const mixed_encodings[] = {"ascii", "utf-8", "gbk", "latin-9"};

std::optional<QString> decode_whole(const QByteArray& bytes, const QString& encoding) {
    try {
        return util::decode(bytes, encoding);
    } catch (const KorvelError&) {
        return std::nullopt;
    }
}

struct Chunk {
    QByteArray bytes;
    QString encoding;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool mixed = data[0] & 4;
    const QString fixed = QString::fromLatin1(fixed_encodings[data[0] & 3]);
    const size_t cuts = data[1] % 16;
    if (size < 2 + cuts) return 0;
    const uint8_t* lengths = data + 2;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2 + cuts), qsizetype(size - 2 - cuts));

    std::vector<Chunk> chunks;
    qsizetype at = 0;
    for (size_t i = 0; i < cuts; ++i) {
        const qsizetype len = std::min<qsizetype>(mixed ? lengths[i] & 0x3f : lengths[i], stream.size() - at);
        const QString enc = mixed ? QString::fromLatin1(mixed_encodings[lengths[i] >> 6]) : fixed;
        chunks.push_back({stream.mid(at, len), enc});
        at += len;
    }
    chunks.push_back({stream.mid(at), mixed ? QString::fromLatin1(mixed_encodings[data[0] >> 6]) : fixed});

    util::IncrementalDecoder dec;
    QString joined;
    qsizetype shown_as_fallback = 0, decoded = 0;
    bool any_failure = false;
    for (const Chunk& c : chunks) {
        const QByteArray all = dec.pending() + c.bytes;
        const util::IncrementalDecoder::Result r = dec.decode(c.bytes, c.encoding);
        if (r.ok) {
            const QByteArray& held = dec.pending();
            KORVEL_FUZZ_CHECK(all.endsWith(held), QStringLiteral("held bytes are not the tail"));
            KORVEL_FUZZ_CHECK(held.size() <= 3, QStringLiteral("%1 bytes held").arg(held.size()));
            const QByteArray used = all.left(all.size() - held.size());
            const auto expected = decode_whole(used, c.encoding);
            KORVEL_FUZZ_CHECK(expected.has_value(), QStringLiteral("decoded bytes do not decode whole"));
            KORVEL_FUZZ_CHECK(*expected == r.text, QStringLiteral("%1: chunk text differs").arg(c.encoding));
            KORVEL_FUZZ_CHECK(r.failed.isEmpty() && r.error.isEmpty(), r.error);
            decoded += used.size();
        } else {
            any_failure = true;
            KORVEL_FUZZ_CHECK(r.failed == all, QStringLiteral("fallback is not held bytes plus chunk"));
            KORVEL_FUZZ_CHECK(r.text == util::bytes_as_latin1(all), QStringLiteral("fallback text"));
            KORVEL_FUZZ_CHECK(dec.pending().isEmpty(), QStringLiteral("bytes held after a failure"));
            KORVEL_FUZZ_CHECK(!r.error.isEmpty(), QStringLiteral("failure without a message"));
            KORVEL_FUZZ_CHECK(!decode_whole(all, c.encoding).has_value(),
                              QStringLiteral("%1: valid bytes shown as fallback").arg(c.encoding));
            shown_as_fallback += r.failed.size();
        }
        joined += r.text;
    }
    KORVEL_FUZZ_CHECK(shown_as_fallback + decoded + dec.pending().size() == stream.size(),
                      QStringLiteral("bytes lost: %1 fallback + %2 decoded + %3 held of %4")
                          .arg(shown_as_fallback)
                          .arg(decoded)
                          .arg(dec.pending().size())
                          .arg(stream.size()));
    if (!mixed) {
        if (const auto whole = decode_whole(stream, fixed)) {
            KORVEL_FUZZ_CHECK(!any_failure, QStringLiteral("%1: a valid stream failed in chunks").arg(fixed));
            KORVEL_FUZZ_CHECK(joined == *whole, QStringLiteral("%1: chunks decode differently").arg(fixed));
            KORVEL_FUZZ_CHECK(dec.pending().isEmpty(),
                              QStringLiteral("bytes held at the end of a valid stream"));
        }
    }
    return 0;
}
