// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_receive.h"

#include "language.h"
#include "logger.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr char SOH = XMODEM::SOH;
constexpr char STX = XMODEM::STX;
constexpr char EOT = XMODEM::EOT;
constexpr char ACK = XMODEM::ACK;
constexpr char NAK = XMODEM::NAK;
constexpr char CAN = XMODEM::CAN;
constexpr char CRC = XMODEM::CRC;

// Junk between blocks that is skipped as line noise before it counts as a bad block.
constexpr int noise_limit = 2048;
// Longest name kept, in UTF-8 bytes: the temporary name adds to it and must still fit
// the usual 255-byte limit of a file name.
constexpr int name_limit = 200;

QString stamp_name(const char* prefix) {
    return QStringLiteral("%1-%2.bin")
        .arg(QLatin1String(prefix), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
}

bool reserved_char(char32_t c) {
    // Control characters would reach terminals and listings; the others are refused
    // by Windows file systems or are separators there.
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == U'<' || c == U'>' || c == U':' ||
           c == U'"' || c == U'|' || c == U'?' || c == U'*';
}

} // namespace

FileReceive::FileReceive(XMODEM::Getc getc_, XMODEM::Putc putc_, QObject* parent)
    : QObject(parent), getc(std::move(getc_)), putc(std::move(putc_)) {}

QString FileReceive::safe_name(const QByteArray& sent, bool* changed) {
    QString name = QString::fromUtf8(sent);
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) name = name.mid(cut + 1);
    QString clean;
    for (char32_t c : name.toUcs4())
        clean += reserved_char(c) ? QStringLiteral("_") : QString::fromUcs4(&c, 1);
    // Trailing dots and blanks vanish on Windows and would make two names one.
    while (!clean.isEmpty() && (clean.endsWith(QLatin1Char('.')) || clean.endsWith(QLatin1Char(' '))) &&
           clean != QLatin1String(".") && clean != QLatin1String(".."))
        clean.chop(1);
    while (clean.toUtf8().size() > name_limit) {
        clean.chop(1);
        // Never half of a character outside the basic plane.
        if (!clean.isEmpty() && clean.back().isHighSurrogate()) clean.chop(1);
    }
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) clean.clear();
    // Windows takes these as devices whatever the extension: "con.txt" is the console.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (device.match(clean).hasMatch()) clean.prepend(QLatin1Char('_'));
    if (changed) *changed = clean != QString::fromUtf8(sent);
    return clean;
}

QString FileReceive::free_name(const QDir& dir, const QString& name) {
    if (!QFileInfo::exists(dir.filePath(name)) && !QFileInfo(dir.filePath(name)).isSymLink()) return name;
    // The number goes before the extension, so the file still opens with its program.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int i = 1;; ++i) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(stem).arg(i).arg(ext);
        const QFileInfo fi(dir.filePath(candidate));
        if (!fi.exists() && !fi.isSymLink()) return candidate;
    }
}

void FileReceive::begin() {
    breakoff.store(false);
    running.store(true);
}

void FileReceive::cancel() {
    breakoff.store(true);
}

void FileReceive::put(char c) {
    putc(QByteArray(1, c));
}

QByteArray FileReceive::wait_bytes(qsizetype n, double total, bool& stopped) {
    stopped = false;
    const double count = std::min(std::ceil(total / wait_slice - 1e-9), 1e9);
    const qint64 slices = std::max<qint64>(1, qint64(count));
    const double slice = total / double(slices);
    for (qint64 i = 0; i < slices; ++i) {
        if (breakoff.load()) {
            stopped = true;
            return {};
        }
        QByteArray c = getc(n, slice);
        if (!c.isEmpty()) return c;
    }
    return {};
}

void FileReceive::purge() {
    // The rest of a damaged block is still coming: answering before it has passed
    // would have the answer read as noise and the block's tail as the next header.
    bool stopped = false;
    for (int i = 0; i < 1 << 20; ++i)
        if (wait_bytes(4096, byte_timeout, stopped).isEmpty()) return;
}

FileReceive::Got FileReceive::read_block(double wait) {
    bool stopped = false;
    int noise = 0;
    qsizetype size = 0;
    QByteArray h;
    while (size == 0) {
        if (h.isEmpty()) h = wait_bytes(1, wait, stopped);
        if (stopped) return Got::Stopped;
        if (h.isEmpty()) return Got::Timeout;
        const char c = h.at(0);
        h.clear();
        switch (c) {
        case SOH:
            size = 128;
            break;
        case STX:
            size = 1024;
            break;
        case EOT:
            return Got::Eot;
        case CAN:
            // Two in a row cancel; one alone is noise, and what follows it is looked at anew.
            h = wait_bytes(1, byte_timeout, stopped);
            if (stopped) return Got::Stopped;
            if (!h.isEmpty() && h.at(0) == CAN) return Got::SenderCancel;
            break;
        default:
            if (++noise > noise_limit) return Got::Bad;
            break;
        }
    }
    const qsizetype need = 2 + size + (m_crc ? 2 : 1);
    m_data.resize(need);
    qsizetype got = 0;
    while (got < need) {
        const QByteArray part = wait_bytes(need - got, byte_timeout, stopped);
        if (stopped) return Got::Stopped;
        if (part.isEmpty()) return Got::Bad;
        const qsizetype n = std::min(part.size(), need - got);
        std::copy_n(part.constData(), n, m_data.data() + got);
        got += n;
    }
    const auto seq = static_cast<unsigned char>(m_data.at(0));
    const auto inv = static_cast<unsigned char>(m_data.at(1));
    if (seq + inv != 0xFF) return Got::Bad;
    const QByteArray payload = QByteArray::fromRawData(m_data.constData() + 2, size);
    if (m_crc) {
        const quint16 want = quint16((quint8(m_data.at(2 + size)) << 8) | quint8(m_data.at(3 + size)));
        if (XMODEM::calc_crc(payload) != want) return Got::Bad;
    } else if (XMODEM::calc_checksum(payload) != quint8(m_data.at(2 + size))) {
        return Got::Bad;
    }
    m_seq = seq;
    m_data.remove(0, 2);
    m_data.truncate(size);
    return Got::Block;
}

FileReceive::Got FileReceive::start(bool allow_fallback) {
    int tries = 0;
    for (;;) {
        put(m_crc ? CRC : NAK);
        const Got got = read_block(start_wait);
        // Anything but silence means the sender has begun; a bad block is answered as
        // any other, by the caller.
        if (got != Got::Timeout) return got;
        if (++tries > retry) return Got::Timeout;
        if (allow_fallback && m_crc && tries == crc_tries) {
            m_crc = false;
            Q_EMIT message(language::tr("Receive checksum fallback"));
        }
    }
}

FileReceive::End FileReceive::data(Got got, QFileDevice& out, qint64 size) {
    m_written = 0;
    int expected = 1;
    int errors = 0;
    bool eot_seen = false;
    qint64 written = 0;
    for (;;) {
        switch (got) {
        case Got::Stopped:
            return End::Stopped;
        case Got::SenderCancel:
            return End::SenderCancel;
        case Got::Timeout:
            if (++errors > retry) return End::Timeout;
            put(NAK);
            break;
        case Got::Bad:
            purge();
            if (++errors > retry) return End::Errors;
            Q_EMIT message(language::tr("Receive bad block").arg(expected & 0xFF));
            put(NAK);
            break;
        case Got::Eot:
            // YMODEM makes sure of the end: the first EOT is answered with NAK and
            // only the repeated one is acknowledged.
            if (protocol == Protocol::Ymodem && !eot_seen) {
                eot_seen = true;
                put(NAK);
                break;
            }
            put(ACK);
            return End::Done;
        case Got::Block:
            eot_seen = false;
            if (m_seq == (expected & 0xFF)) {
                qint64 n = m_data.size();
                if (size >= 0) n = std::clamp<qint64>(size - written, 0, n);
                if (n > 0 && out.write(m_data.constData(), n) != n) {
                    m_error = out.errorString();
                    return End::WriteError;
                }
                written += n;
                m_written = written;
                ++expected;
                errors = 0;
                bytes_done.store(written);
                put(ACK);
                Q_EMIT block(written, size);
            } else if (m_seq == ((expected - 1) & 0xFF)) {
                // Our ACK was lost and the sender repeats the block: it is already written.
                Q_EMIT message(language::tr("Receive duplicate block").arg(m_seq));
                put(ACK);
                // A repeated YMODEM header is answered as the first one was: ACK, then "C".
                if (protocol == Protocol::Ymodem && expected == 1) put(m_crc ? CRC : NAK);
            } else {
                Q_EMIT message(language::tr("Receive wrong sequence").arg(m_seq).arg(expected & 0xFF));
                purge();
                if (++errors > retry) return End::Errors;
                put(NAK);
            }
            break;
        }
        got = read_block(timeout);
    }
}

void FileReceive::fail(End why, const QString& name) {
    if (why != End::SenderCancel) {
        // The sender stops on two CAN in a row; more make it through a noisy line.
        static const QByteArray cans(8, CAN);
        putc(cans);
    }
    switch (why) {
    case End::Done:
        break;
    case End::SenderCancel:
        Q_EMIT message(language::tr("Receive sender canceled"));
        break;
    case End::Timeout:
        Q_EMIT message(language::tr("Receive timeout").arg(retry));
        break;
    case End::Errors:
        Q_EMIT message(language::tr("Receive errors").arg(retry));
        break;
    case End::WriteError:
        Q_EMIT message(language::tr("Receive write error").arg(name, m_error));
        break;
    case End::Stopped:
        Q_EMIT message(language::tr("Receive canceled"));
        break;
    }
    if (!name.isEmpty()) Q_EMIT message(language::tr("Receive partial removed").arg(name));
}

bool FileReceive::one_file(const QString& name, qint64 size) {
    bytes_done.store(0);
    bytes_all.store(size);
    // Beside the final name, hidden, so a file manager does not offer it as the file.
    auto tmp = std::make_unique<QTemporaryFile>(
        m_dir.filePath(QLatin1Char('.') + name + QStringLiteral(".XXXXXX.part")));
    if (!tmp->open()) {
        m_error = tmp->errorString();
        fail(End::WriteError, {});
        return false;
    }
    Q_EMIT message(size >= 0 ? language::tr("Receive file size").arg(name).arg(size)
                             : language::tr("Receive file").arg(name));
    const Got first = start(protocol == Protocol::Xmodem && !checksum);
    End end = End::Done;
    try {
        end = first == Got::Timeout ? End::Timeout : data(first, *tmp, size);
        if (end == End::Done && !tmp->flush()) {
            m_error = tmp->errorString();
            end = End::WriteError;
        }
    } catch (...) {
        // A port failure: the temporary file goes with tmp; the caller hears of the failure.
        tmp.reset();
        Q_EMIT message(language::tr("Receive partial removed").arg(name));
        throw;
    }
    if (end != End::Done) {
        tmp.reset();
        fail(end, name);
        return false;
    }
    tmp->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    tmp->close();
    // A name taken meanwhile is never replaced: rename refuses an existing target.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString final_name = free_name(m_dir, name);
        if (final_name != name && attempt == 0)
            Q_EMIT message(language::tr("Receive name taken").arg(name, final_name));
        const QString path = m_dir.filePath(final_name);
        if (tmp->rename(path)) {
            tmp->setAutoRemove(false);
            saved << path;
            if (size >= 0 && m_written < size) {
                // The sender ended the file before the size it announced: what came is
                // kept, but it must not pass for the whole file.
                ++m_short;
                Q_EMIT message(language::tr("Receive saved short").arg(path).arg(m_written).arg(size));
            } else {
                Q_EMIT message(language::tr("Receive saved").arg(path).arg(QFileInfo(path).size()));
            }
            return true;
        }
        if (!QFileInfo::exists(path)) {
            m_error = tmp->errorString();
            break;
        }
    }
    tmp.reset();
    Q_EMIT message(language::tr("Receive write error").arg(name, m_error));
    Q_EMIT message(language::tr("Receive partial removed").arg(name));
    return false;
}

bool FileReceive::receive() {
    running.store(true);
    struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag.store(false); }
    } ended{running};
    saved.clear();
    m_short = 0;
    m_crc = !checksum;
    m_dir = QDir(folder);
    if (folder.isEmpty() || !m_dir.exists()) {
        Q_EMIT message(language::tr("Receive no folder").arg(folder));
        return false;
    }
    m_dir.makeAbsolute();
    if (breakoff.load()) {
        Q_EMIT message(language::tr("Receive canceled"));
        return false;
    }
    if (protocol == Protocol::Xmodem) {
        // XMODEM sends no name; the time names the file.
        Q_EMIT message(language::tr("Receive waiting").arg(QStringLiteral("XMODEM")));
        const bool ok = one_file(stamp_name("xmodem"), -1);
        if (ok) Q_EMIT message(language::tr("Receive complete").arg(saved.size()));
        return ok;
    }

    Q_EMIT message(language::tr("Receive waiting").arg(QStringLiteral("YMODEM")));
    for (;;) {
        bytes_done.store(0);
        bytes_all.store(-1);
        Got got = start(false);
        int errors = 0;
        // The header is block 0; a data block here is a sender out of step, and an EOT
        // the end of a file whose last ACK was lost.
        while (!(got == Got::Block && m_seq == 0)) {
            if (got == Got::Timeout || got == Got::SenderCancel || got == Got::Stopped || ++errors > retry) {
                fail(got == Got::Timeout        ? End::Timeout
                     : got == Got::SenderCancel ? End::SenderCancel
                     : got == Got::Stopped      ? End::Stopped
                                                : End::Errors,
                     {});
                return false;
            }
            if (got == Got::Eot) {
                put(ACK);
                got = start(false);
                continue;
            }
            purge();
            put(NAK);
            got = read_block(timeout);
        }
        const qsizetype nul = m_data.indexOf('\0');
        const QByteArray sent = nul >= 0 ? m_data.left(nul) : m_data;
        if (sent.isEmpty()) {
            // The empty header ends the batch.
            put(ACK);
            if (m_short > 0) {
                Q_EMIT message(language::tr("Receive complete short").arg(saved.size()).arg(m_short));
                return false;
            }
            Q_EMIT message(language::tr("Receive complete").arg(saved.size()));
            return true;
        }
        // The size is the decimal number after the name; without one the padding stays.
        qint64 size = -1;
        if (nul >= 0) {
            const QByteArray rest = m_data.mid(nul + 1);
            qsizetype end = 0;
            while (end < rest.size() && end < 19 && rest.at(end) >= '0' && rest.at(end) <= '9')
                ++end;
            bool ok = false;
            const qint64 v = rest.left(end).toLongLong(&ok);
            if (end > 0 && ok) size = v;
        }
        bool changed = false;
        QString name = safe_name(sent, &changed);
        if (name.isEmpty()) name = stamp_name("ymodem");
        if (changed) Q_EMIT message(language::tr("Receive unsafe name").arg(logger::bytes_repr(sent), name));
        // A last check that the name stays in the folder, whatever safe_name let through.
        if (QFileInfo(m_dir.filePath(name)).absolutePath() != m_dir.absolutePath())
            name = stamp_name("ymodem");
        put(ACK);
        if (!one_file(name, size)) return false;
    }
}
