// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between text, hex text, bytes and integers; strict text encodings.
#pragma once

#include "ansyc.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace util {

// Strict encoders and decoders for "ascii", "utf-8" and "gbk": nothing is replaced or dropped.
QByteArray encode(const QString& text, const QString& encoding);
QString decode(const QByteArray& bytes, const QString& encoding);

// A received byte that did not decode, as decoded text carries it on to the view and the file:
// a lone low surrogate (U+DC00 plus the byte), which no decoder gives, so that the file can
// get the byte itself back and the view the character of its code.
inline QChar undecoded_char(char byte) {
    return QChar(char16_t(0xdc00 + static_cast<unsigned char>(byte)));
}
// Each undecoded byte of text as the character whose code is the byte's value (0..255), as
// the view shows it.
void show_undecoded(QString& text);
// As encode(), but each undecoded byte goes out as the byte itself: received text as the
// device sent it.
QByteArray encode_received(const QString& text, const QString& encoding);

// A typed field as the bytes it stands for, as the send panels and the check utility take it.
struct TypedBytes {
    QByteArray bytes;
    // Why the text was taken as UTF-8: the encoding cannot hold it. Empty when it could.
    QString encode_failure;
};
// Hex digits (spaces and line breaks between them are ignored) throw HexParseError when they
// do not convert; text is encoded in `encoding`, or as UTF-8 when that cannot hold it.
TypedBytes typed_bytes(const QString& typed, bool as_hex, const QString& encoding);

// The configured encoding_format.
QString encoding_format();

QString str_to_hexstr(const QString& text);
QByteArray hexstr_to_bytes(const QString& hex);
QString hexstr_to_str(const QString& hex);
quint64 hexstr_to_int(const QString& digits);
// Writes text as a system text file in the given encoding; a task the caller may wait for.
ansyc::Task save_file(const QString& filename, const QString& text,
                      const QString& encoding = QStringLiteral("utf-8"));
bool is_color(const QString& text);
QString get_timestamp();
// The bytes each as the character of the same code (0..255): the fallback display.
QString bytes_as_latin1(const QByteArray& bytes);
// The bytes as upper-case hex, each as two digits followed by a blank: "0A FF ". Made for
// the receive view, where it runs on every chunk of a flood: one pass, no reallocation.
QString upper_hex(const QByteArray& bytes);
// Line feeds as the system writes them into text files.
QString to_system_newlines(const QString& text);

// Reads a stored file the program reads at start (its settings, a line file) whole, when it is
// a regular file of at most max_bytes. Anything else (a FIFO, a device, a directory) is refused
// without waiting on it: opening a FIFO would block until a writer came. Returns false with why
// (the reason, without the file's name) when the file is missing, not regular, too large or
// cannot be read.
bool read_regular_file(const QString& file, qint64 max_bytes, QByteArray* out, QString* why);

// Decodes a stream of chunks, carrying a character split across two chunks over to the next.
// What is valid is decoded; each byte that is not stands in the text as undecoded_char.
class IncrementalDecoder {
public:
    IncrementalDecoder();
    ~IncrementalDecoder();
    IncrementalDecoder(const IncrementalDecoder&) = delete;
    IncrementalDecoder& operator=(const IncrementalDecoder&) = delete;

    struct Result {
        // The decoded text, undecoded bytes marked (undecoded_char).
        QString text;
        // False when some bytes did not decode.
        bool ok = true;
        // When !ok: the message of the first failure, its position counted in `failed`.
        QString error;
        // When !ok: the bytes held back from earlier chunks and the chunk, for the log.
        QByteArray failed;
    };
    Result decode(const QByteArray& chunk, const QString& encoding);
    // Bytes waiting for the rest of their character.
    const QByteArray& pending() const { return m_pending; }
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QByteArray m_pending;
};

} // namespace util
