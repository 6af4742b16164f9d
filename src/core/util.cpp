// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "util.h"

#include "config.h"
#include "errors.h"
#include "language.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

namespace util {
namespace {

const char* icu_name(const QString& encoding) {
    if (encoding == QStringLiteral("ascii")) return "US-ASCII";
    if (encoding == QStringLiteral("utf-8")) return "UTF-8";
    if (encoding == QStringLiteral("gbk")) return "GBK";
    return nullptr;
}

// ICU's STOP callbacks let default-ignorable characters through silently; these leave every
// error standing so the conversion fails where the text does not fit the encoding.
void strict_from_u(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32,
                   UConverterCallbackReason, UErrorCode*) {}
void strict_to_u(const void*, UConverterToUnicodeArgs*, const char*, int32_t, UConverterCallbackReason,
                 UErrorCode*) {}

bool is_undecoded_unit(char16_t u) {
    return u >= 0xdc00 && u <= 0xdcff;
}

// As strict_from_u, but an undecoded byte (a lone surrogate the encoder cannot take) goes out
// as the byte itself.
void received_from_u(const void*, UConverterFromUnicodeArgs* args, const UChar* units, int32_t length,
                     UChar32, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason != UCNV_ILLEGAL || length != 1 || !is_undecoded_unit(units[0])) return;
    const char byte = char(units[0] - 0xdc00);
    *err = U_ZERO_ERROR;
    ucnv_cbFromUWriteBytes(args, &byte, 1, 0, err);
}

struct Converter {
    UConverter* conv = nullptr;
    explicit Converter(const QString& encoding, bool keep_undecoded = false) {
        const char* name = icu_name(encoding);
        if (!name) throw EncodeError(QStringLiteral("unknown encoding: %1").arg(encoding));
        UErrorCode err = U_ZERO_ERROR;
        conv = ucnv_open(name, &err);
        if (U_FAILURE(err)) throw EncodeError(QStringLiteral("unknown encoding: %1").arg(encoding));
        ucnv_setFromUCallBack(conv, keep_undecoded ? received_from_u : strict_from_u, nullptr, nullptr,
                              nullptr, &err);
        ucnv_setToUCallBack(conv, strict_to_u, nullptr, nullptr, nullptr, &err);
    }
    ~Converter() { ucnv_close(conv); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

QString char_repr(char32_t cp) {
    if (cp < 0x80 && cp >= 0x20) return QString(QChar(char16_t(cp)));
    if (cp <= 0xffff) return QStringLiteral("\\u%1").arg(uint(cp), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(uint(cp), 8, 16, QLatin1Char('0'));
}

// Runs the streaming decoder over src; returns false with the offset of the first bad byte.
bool to_unicode(UConverter* conv, const QByteArray& src, QString& out, bool flush, qsizetype* bad_pos,
                qsizetype* bad_len) {
    out.resize(src.size() + 16);
    UChar* target = reinterpret_cast<UChar*>(out.data());
    UChar* const target_begin = target;
    const char* source = src.constData();
    const char* const source_begin = source;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(conv, &target, target + out.size(), &source, src.constData() + src.size(), nullptr, flush,
                   &err);
    out.resize(target - target_begin);
    if (U_FAILURE(err)) {
        char invalid[32];
        int8_t len = sizeof invalid;
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidChars(conv, invalid, &len, &e2);
        if (bad_len) *bad_len = len;
        if (bad_pos) *bad_pos = (source - source_begin) - len;
        return false;
    }
    return true;
}

// Runs the streaming decoder over src, going on past every invalid sequence, whose bytes go
// into out marked (undecoded_char). Returns the position of the first invalid byte and its
// sequence's length in *first_len; -1 when all was valid.
qsizetype to_unicode_marking(UConverter* conv, const QByteArray& src, QString& out, qsizetype* first_len) {
    // Each byte gives at most one unit.
    qsizetype room = src.size() + 16;
    out.resize(room);
    qsizetype used = 0;
    const char* source = src.constData();
    const char* const end = source + src.size();
    qsizetype first = -1;
    for (;;) {
        UChar* const begin = reinterpret_cast<UChar*>(out.data());
        UChar* target = begin + used;
        UErrorCode err = U_ZERO_ERROR;
        // Called again after a failure even at the end of the chunk: the converter may have
        // bytes after the invalid ones to read again.
        ucnv_toUnicode(conv, &target, begin + room, &source, end, nullptr, false, &err);
        used = target - begin;
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            room *= 2;
            out.resize(room);
            continue;
        }
        if (U_SUCCESS(err)) break;
        char invalid[32];
        int8_t len = sizeof invalid;
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidChars(conv, invalid, &len, &e2);
        if (U_FAILURE(e2) || len <= 0) {
            // Not an invalid sequence the converter can name: nothing more can be read.
            len = 0;
            if (first < 0) {
                first = source - src.constData();
                *first_len = 1;
            }
            break;
        }
        if (first < 0) {
            first = (source - src.constData()) - len;
            *first_len = len;
        }
        if (room - used < len) {
            room = room * 2 + len;
            out.resize(room);
        }
        QChar* o = out.data() + used;
        for (int i = 0; i < len; ++i)
            *o++ = undecoded_char(invalid[i]);
        used += len;
    }
    out.resize(used);
    return first;
}

QString decode_error(const QString& encoding, const QByteArray& bytes, qsizetype pos, qsizetype len) {
    if (pos < 0) pos = 0;
    if (pos >= bytes.size())
        return QStringLiteral("'%1' codec can't decode bytes in position %2-%3: unexpected end of data")
            .arg(encoding)
            .arg(pos)
            .arg(bytes.size() - 1);
    return QStringLiteral("'%1' codec can't decode byte 0x%2 in position %3: invalid %4")
        .arg(encoding)
        .arg(uint(uchar(bytes[pos])), 2, 16, QLatin1Char('0'))
        .arg(pos)
        .arg(len > 1 ? QStringLiteral("sequence") : QStringLiteral("byte"));
}

} // namespace

QString encoding_format() {
    return config::get(config::key::encoding_format);
}

namespace {
QByteArray encode_with(const QString& text, const QString& encoding, bool keep_undecoded) {
    // ASCII text is the same bytes in every encoding offered, and logs and hex dumps are
    // mostly that: no converter is opened for it (auto-save encodes every 1024 characters).
    if (encoding == QLatin1String("utf-8") || encoding == QLatin1String("ascii") ||
        encoding == QLatin1String("gbk")) {
        const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
        const char16_t* const end = p + text.size();
        char16_t any = 0;
        for (; p != end; ++p)
            any |= *p;
        if (any < 0x80) return text.toLatin1();
    }
    Converter c(encoding, keep_undecoded);
    if (text.isEmpty()) return {};
    QByteArray out(text.size() * 4 + 8, Qt::Uninitialized);
    char* target = out.data();
    const UChar* source = reinterpret_cast<const UChar*>(text.utf16());
    const UChar* const begin = source;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(c.conv, &target, out.data() + out.size(), &source, begin + text.size(), nullptr, true,
                     &err);
    if (U_FAILURE(err)) {
        // source stands just past the character that did not fit.
        qsizetype end = source - begin;
        qsizetype start = end - 1;
        if (start > 0 && QChar::isLowSurrogate(text[start].unicode()) &&
            QChar::isHighSurrogate(text[start - 1].unicode()))
            --start;
        char32_t cp = text[start].unicode();
        if (end - start == 2) cp = QChar::surrogateToUcs4(text[start], text[start + 1]);
        throw EncodeError(QStringLiteral("'%1' codec can't encode character '%2' in position %3")
                              .arg(encoding, char_repr(cp))
                              .arg(start));
    }
    out.resize(target - out.data());
    return out;
}
} // namespace

QByteArray encode(const QString& text, const QString& encoding) {
    return encode_with(text, encoding, false);
}

QByteArray encode_received(const QString& text, const QString& encoding) {
    return encode_with(text, encoding, true);
}

void show_undecoded(QString& text) {
    char16_t* p = reinterpret_cast<char16_t*>(text.data());
    char16_t* const end = p + text.size();
    for (char16_t previous = 0; p != end; ++p) {
        // The low half of a decoded pair stays what it is.
        if (is_undecoded_unit(*p) && !QChar::isHighSurrogate(previous)) *p -= 0xdc00;
        previous = *p;
    }
}

TypedBytes typed_bytes(const QString& typed, bool as_hex, const QString& encoding) {
    if (as_hex) return {hexstr_to_bytes(typed), {}};
    try {
        return {encode(typed, encoding), {}};
    } catch (const EncodeError& e) {
        return {encode(typed, QStringLiteral("utf-8")), e.message()};
    }
}

QString decode(const QByteArray& bytes, const QString& encoding) {
    Converter c(encoding);
    QString out;
    qsizetype pos = 0, len = 0;
    if (!to_unicode(c.conv, bytes, out, true, &pos, &len))
        throw DecodeError(decode_error(encoding, bytes, pos, len));
    return out;
}

QString str_to_hexstr(const QString& text) {
    return QString::fromLatin1(encode(text, encoding_format()).toHex(' '));
}

QByteArray hexstr_to_bytes(const QString& hex) {
    // Any white space only separates: pasted hex text brings tabs and line breaks along, and
    // the pairs are taken from the digits alone, as with blanks.
    QByteArray digits;
    digits.reserve(hex.size());
    for (qsizetype i = 0; i < hex.size(); ++i) {
        const QChar c = hex[i];
        if (c.isSpace()) continue;
        if (c.unicode() > 0x7f || !isxdigit(c.unicode()))
            throw HexParseError(
                QStringLiteral("'%1' at position %2 is not a hexadecimal digit").arg(c).arg(i));
        digits.append(char(c.unicode()));
    }
    if (digits.size() % 2)
        throw HexParseError(QStringLiteral("hex text has an odd number of digits (%1)").arg(digits.size()));
    return QByteArray::fromHex(digits);
}

QString hexstr_to_str(const QString& hex) {
    return decode(hexstr_to_bytes(hex), encoding_format());
}

quint64 hexstr_to_int(const QString& digits) {
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (digits[i].unicode() > 0x7f || !isxdigit(digits[i].unicode()))
            throw HexParseError(
                QStringLiteral("non-hexadecimal number found in hex text at position %1").arg(i));
    }
    if (digits.size() % 2)
        throw HexParseError(QStringLiteral("hex text has an odd number of digits (%1)").arg(digits.size()));
    if (digits.size() > 16)
        throw HexParseError(QStringLiteral("hex number too large: %1 digits").arg(digits.size()));
    quint64 v = 0;
    for (qsizetype i = 0; i < digits.size(); i += 2)
        v = (v << 8) | digits.mid(i, 2).toUInt(nullptr, 16);
    return v;
}

QString to_system_newlines(const QString& text) {
#ifdef Q_OS_WIN
    QString t = text;
    t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return t;
#else
    return text;
#endif
}

ansyc::Task save_file(const QString& filename, const QString& text, const QString& encoding) {
    // Belongs to the loop: the body uses nothing but its arguments.
    static const auto handler = ansyc::async_task<QString, QString, QString>(
        nullptr, QStringLiteral("save_file"),
        [](QString name, QString content, QString enc) -> QCoro::Task<> {
            // Encoded before the file is touched, and written beside it to be renamed over it
            // at the end: text the encoding cannot hold, a full disk or an aborted write leave
            // the chosen file as it was.
            const QByteArray bytes = encode(to_system_newlines(content), enc);
            auto file = std::make_shared<QSaveFile>(name);
            if (!file->open(QIODevice::WriteOnly))
                throw FileError(QStringLiteral("cannot open %1: %2").arg(name, file->errorString()));
            // Flushed before the commit, which would otherwise rename a file whose buffered
            // tail failed to reach the disk. Named first: GCC 12 destroys non-trivial
            // temporaries of a co_await expression twice.
            auto write_all = [file, bytes]() {
                return file->write(bytes) == bytes.size() && file->flush() && file->commit();
            };
            const bool ok = co_await ansyc::async_func(write_all);
            if (!ok) throw FileError(QStringLiteral("cannot write %1: %2").arg(name, file->errorString()));
        });
    return handler(filename, text, encoding);
}

bool is_color(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^#[0-9a-fA-F]*$"));
    return re.match(text).hasMatch();
}

QString get_timestamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QString bytes_as_latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

QString upper_hex(const QByteArray& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    QString out(bytes.size() * 3, Qt::Uninitialized);
    QChar* o = out.data();
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        *o++ = QLatin1Char(digits[c >> 4]);
        *o++ = QLatin1Char(digits[c & 15]);
        *o++ = QLatin1Char(' ');
    }
    return out;
}

struct IncrementalDecoder::Impl {
    QString encoding;
    std::unique_ptr<Converter> conv;
};

IncrementalDecoder::IncrementalDecoder() : d(std::make_unique<Impl>()) {}
IncrementalDecoder::~IncrementalDecoder() = default;

void IncrementalDecoder::reset() {
    if (d->conv) ucnv_resetToUnicode(d->conv->conv);
    m_pending.clear();
}

IncrementalDecoder::Result IncrementalDecoder::decode(const QByteArray& chunk, const QString& encoding) {
    Result r;
    if (!d->conv || d->encoding != encoding) {
        // A new encoding starts afresh; bytes held for the old one would be misread.
        QByteArray held = m_pending;
        m_pending.clear();
        try {
            d->conv = std::make_unique<Converter>(encoding);
        } catch (const KorvelError& e) {
            d->conv.reset();
            r.ok = false;
            r.error = e.message();
            r.failed = held + chunk;
            r.text.resize(r.failed.size());
            for (qsizetype i = 0; i < r.failed.size(); ++i)
                r.text[i] = undecoded_char(r.failed[i]);
            return r;
        }
        d->encoding = encoding;
        if (!held.isEmpty()) {
            r = decode(held + chunk, encoding);
            return r;
        }
    }
    const QByteArray all = m_pending + chunk;
    QString out;
    if (!to_unicode(d->conv->conv, chunk, out, false, nullptr, nullptr)) {
        // Read again, the held bytes in front: valid text stays text, and only the bytes that
        // do not decode are marked. Rare, so the common path keeps its single pass.
        ucnv_resetToUnicode(d->conv->conv);
        qsizetype first_len = 0;
        const qsizetype first = to_unicode_marking(d->conv->conv, all, out, &first_len);
        if (first >= 0) {
            r.ok = false;
            r.error = decode_error(encoding, all, first, first_len);
            r.failed = all;
        }
    }
    UErrorCode e = U_ZERO_ERROR;
    const int held_now = ucnv_toUCountPending(d->conv->conv, &e);
    m_pending = all.right(U_SUCCESS(e) && held_now > 0 ? held_now : 0);
    r.text = std::move(out);
    return r;
}

bool read_regular_file(const QString& file, qint64 max_bytes, QByteArray* out, QString* why) {
    QFile f;
#ifndef Q_OS_WIN
    // Opened without blocking and checked on the open descriptor, so that a file swapped for a
    // FIFO between a check and the open cannot hold the start either.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = language::tr("File not regular");
        return false;
    }
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = f.errorString();
        return false;
    }
#else
    f.setFileName(file);
    if (!QFileInfo(file).isFile()) {
        *why = language::tr("File not regular");
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return false;
    }
#endif
    if (f.size() > max_bytes) {
        *why = language::tr("File too large").arg(max_bytes);
        return false;
    }
    // The size is read again through the bound: a file that grows meanwhile stops there.
    *out = f.read(max_bytes + 1);
    if (out->size() > max_bytes) {
        *why = language::tr("File too large").arg(max_bytes);
        return false;
    }
    if (f.error() != QFileDevice::NoError) {
        *why = f.errorString();
        return false;
    }
    return true;
}

} // namespace util
