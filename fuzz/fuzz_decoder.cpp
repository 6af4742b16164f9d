// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The receive view's decoder, fed a byte stream in chunks as the serial port delivers it.
// Properties: every byte is either decoded, marked as undecoded (util::undecoded_char), or
// still held back (pending()) waiting for the rest of its character; a chunk's text, its
// marked bytes as themselves and its decoded runs encoded again, is exactly the bytes it used;
// a chunk that decodes whole is its strict decoding; a stream gives the same text however it
// is cut; the view's form shows each marked byte as the character of its code.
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

bool is_marked(const QString& text, qsizetype i) {
    const char16_t u = text[i].unicode();
    return u >= 0xdc00 && u <= 0xdcff && (i == 0 || !text[i - 1].isHighSurrogate());
}

// The bytes behind a decoded text: marked bytes as themselves, the runs between them encoded
// (each run must decode back from its bytes); nothing when a run cannot be encoded.
std::optional<QByteArray> bytes_of(const QString& text, const QString& encoding, qsizetype* marks) {
    QByteArray out;
    qsizetype from = 0;
    const auto run = [&](qsizetype to) -> bool {
        if (to == from) return true;
        const QString part = text.mid(from, to - from);
        try {
            const QByteArray b = util::encode(part, encoding);
            if (decode_whole(b, encoding) != part) return false;
            out += b;
            return true;
        } catch (const KorvelError&) {
            return false;
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!is_marked(text, i)) continue;
        if (!run(i)) return std::nullopt;
        out += char(text[i].unicode() - 0xdc00);
        ++*marks;
        from = i + 1;
    }
    if (!run(text.size())) return std::nullopt;
    return out;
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
    qsizetype used_all = 0;
    for (const Chunk& c : chunks) {
        const QByteArray all = dec.pending() + c.bytes;
        const util::IncrementalDecoder::Result r = dec.decode(c.bytes, c.encoding);
        const QByteArray& held = dec.pending();
        KORVEL_FUZZ_CHECK(all.endsWith(held), QStringLiteral("held bytes are not the tail"));
        KORVEL_FUZZ_CHECK(held.size() <= 3, QStringLiteral("%1 bytes held").arg(held.size()));
        const QByteArray used = all.left(all.size() - held.size());
        qsizetype marks = 0;
        const auto behind = bytes_of(r.text, c.encoding, &marks);
        KORVEL_FUZZ_CHECK(behind.has_value(),
                          QStringLiteral("%1: a decoded run is not text of the encoding").arg(c.encoding));
        KORVEL_FUZZ_CHECK(*behind == used,
                          QStringLiteral("%1: the text stands for other bytes than it used").arg(c.encoding));
        if (r.ok) {
            KORVEL_FUZZ_CHECK(marks == 0, QStringLiteral("bytes marked in a chunk that decoded"));
            const auto expected = decode_whole(used, c.encoding);
            KORVEL_FUZZ_CHECK(expected.has_value(), QStringLiteral("decoded bytes do not decode whole"));
            KORVEL_FUZZ_CHECK(*expected == r.text, QStringLiteral("%1: chunk text differs").arg(c.encoding));
            KORVEL_FUZZ_CHECK(r.failed.isEmpty() && r.error.isEmpty(), r.error);
        } else {
            // An unknown encoding fails an empty chunk too.
            KORVEL_FUZZ_CHECK(marks > 0 || all.isEmpty(), QStringLiteral("a failure without a marked byte"));
            KORVEL_FUZZ_CHECK(r.failed == all,
                              QStringLiteral("the logged bytes are not held bytes plus chunk"));
            KORVEL_FUZZ_CHECK(!r.error.isEmpty(), QStringLiteral("failure without a message"));
            KORVEL_FUZZ_CHECK(!decode_whole(used, c.encoding).has_value(),
                              QStringLiteral("%1: valid bytes marked").arg(c.encoding));
        }
        // The view's form: one character per marked byte, of the byte's code.
        QString view = r.text;
        util::show_undecoded(view);
        KORVEL_FUZZ_CHECK(view.size() == r.text.size(), QStringLiteral("the view's form changes the length"));
        for (qsizetype i = 0; i < view.size(); ++i)
            KORVEL_FUZZ_CHECK(is_marked(r.text, i) ? view[i].unicode() == r.text[i].unicode() - 0xdc00
                                                   : view[i] == r.text[i],
                              QStringLiteral("view character %1").arg(i));
        used_all += used.size();
        joined += r.text;
    }
    KORVEL_FUZZ_CHECK(used_all + dec.pending().size() == stream.size(),
                      QStringLiteral("bytes lost: %1 used + %2 held of %3")
                          .arg(used_all)
                          .arg(dec.pending().size())
                          .arg(stream.size()));
    if (!mixed) {
        // However the stream is cut, its text is the same as in one piece.
        util::IncrementalDecoder once;
        const util::IncrementalDecoder::Result whole_stream = once.decode(stream, fixed);
        KORVEL_FUZZ_CHECK(whole_stream.text == joined && once.pending() == dec.pending(),
                          QStringLiteral("%1: chunks decode differently").arg(fixed));
        if (const auto whole = decode_whole(stream, fixed)) {
            KORVEL_FUZZ_CHECK(joined == *whole, QStringLiteral("%1: chunks decode differently").arg(fixed));
            KORVEL_FUZZ_CHECK(dec.pending().isEmpty(),
                              QStringLiteral("bytes held at the end of a valid stream"));
        }
    }
    return 0;
}
