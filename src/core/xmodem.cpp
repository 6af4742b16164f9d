// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "xmodem.h"

#include "com.h"
#include "errors.h"
#include "logger.h"

#include <QIODevice>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::array<quint16, 256> make_crctable() {
    std::array<quint16, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = static_cast<quint16>(crc & 0xFFFF);
    }
    return t;
}

// The response as the lines show it: the byte in b'..' notation, or None when
// the wait ended without one.
QString repr(const QByteArray& resp) {
    return resp.isEmpty() ? QStringLiteral("None") : logger::bytes_repr(resp);
}

constexpr std::array<quint16, 256> crc_table = make_crctable();

// The block is checked in place in the send buffer, hence these pointer forms.
quint8 checksum_of(const char* data, qsizetype len, quint8 start) {
    unsigned sum = start;
    for (qsizetype i = 0; i < len; ++i)
        sum += static_cast<unsigned char>(data[i]);
    return static_cast<quint8>(sum & 0xFF);
}

quint16 crc_of(const char* data, qsizetype len, quint16 start) {
    unsigned crc = start;
    for (qsizetype i = 0; i < len; ++i) {
        const unsigned idx = ((crc >> 8) ^ static_cast<unsigned char>(data[i])) & 0xFF;
        crc = ((crc << 8) ^ crc_table[idx]) & 0xFFFF;
    }
    return static_cast<quint16>(crc & 0xFFFF);
}

} // namespace

const std::array<quint16, 256> XMODEM::crctable = crc_table;

XMODEM::XMODEM(Getc getc_, Putc putc_, QObject* parent)
    : QObject(parent), getc(std::move(getc_)), putc(std::move(putc_)) {}

int XMODEM::packet_size_of(const QString& mode) {
    if (mode == QLatin1String("xmodem")) return 128;
    if (mode == QLatin1String("xmodem1k")) return 1024;
    throw std::invalid_argument("unknown XMODEM mode: " + mode.toStdString());
}

quint8 XMODEM::calc_checksum(const QByteArray& data, quint8 start) {
    return checksum_of(data.constData(), data.size(), start);
}

quint16 XMODEM::calc_crc(const QByteArray& data, quint16 start) {
    return crc_of(data.constData(), data.size(), start);
}

QByteArray XMODEM::_make_send_header(int packet_size, int seq) {
    char first;
    if (packet_size == 128)
        first = SOH;
    else if (packet_size == 1024)
        first = STX;
    else
        throw std::invalid_argument("packet size must be 128 or 1024, not " + std::to_string(packet_size));
    const auto s = static_cast<unsigned char>(seq & 0xFF);
    const char bytes[3] = {first, static_cast<char>(s), static_cast<char>(0xFF - s)};
    return QByteArray(bytes, 3);
}

QByteArray XMODEM::_make_send_checksum(Check kind, const QByteArray& data) {
    if (kind == Check::Crc) {
        const quint16 crc = calc_crc(data);
        const char bytes[2] = {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
        return QByteArray(bytes, 2);
    }
    return QByteArray(1, static_cast<char>(calc_checksum(data)));
}

QByteArray XMODEM::wait_byte(double timeout, bool& stopped) {
    stopped = false;
    double total = timeout;
    if (!(total > 0) && port_timeout) total = port_timeout();
    if (!(total > 0)) return getc(1, timeout);
    // Equal slices that add up to the whole time-out, so what counts as a time-out
    // stays as it was; only the reads between which breakoff is looked at change.
    const double count = std::min(std::ceil(total / wait_slice - 1e-9), 1e9);
    const qint64 slices = std::max<qint64>(1, qint64(count));
    const double slice = total / double(slices);
    for (qint64 i = 1; i <= slices; ++i) {
        QByteArray c = getc(1, slice);
        if (!c.isEmpty()) return c;
        if (i < slices && breakoff.load()) {
            stopped = true;
            return {};
        }
    }
    return {};
}

void XMODEM::abort(int count) {
    static const QByteArray can(1, CAN);
    for (int i = 0; i < count; ++i)
        putc(can);
}

void XMODEM::cancel() {
    breakoff.store(true);
    // send_end comes back on only once the transfer's caller is done with it,
    // so the CAN below can never land between the bytes of a block.
    while (!send_end.load())
        QThread::msleep(5);
    abort(4);
    Q_EMIT message(QStringLiteral("Transmission canceled!"));
    if (eof_handshake.load()) {
        // In the end-of-file handshake the receiver empties its input right after
        // its answers (rb does as it takes the EOT and asks for the next file), so
        // CAN that arrive just then are lost and it would wait on: they go once more
        // after that discard.
        QThread::msleep(cancel_repeat_ms);
        abort(4);
    }
}

void XMODEM::begin() {
    breakoff.store(false);
    eof_handshake.store(false);
    send_end.store(false);
}

XMODEM::Start XMODEM::start_sequence(int retry, double timeout, bool quiet, bool announce, Check& check) {
    int error_count = 0;
    bool cancel_mark = false;
    bool stopped = false;
    while (!breakoff.load()) {
        const QByteArray c = wait_byte(timeout, stopped);
        if (stopped) return Start::Stopped;
        // No byte reads as 0, which no case below takes.
        switch (c.isEmpty() ? 0 : c.at(0)) {
        case NAK:
            if (announce) Q_EMIT message(QStringLiteral("standard checksum requested (NAK).\n"));
            check = Check::Checksum;
            return Start::Started;
        case CRC:
            if (announce) Q_EMIT message(QStringLiteral("16-bit CRC requested (CRC).\n"));
            check = Check::Crc;
            return Start::Started;
        case CAN:
            if (!quiet) Q_EMIT message(QStringLiteral("received CAN\n"));
            // Any two CAN in the start sequence cancel, not only two in a row:
            // line noise between them does not undo the receiver's intent.
            if (cancel_mark) {
                Q_EMIT message(QStringLiteral("Transmission canceled: received 2xCAN at start-sequence\n"));
                return Start::Failed;
            }
            Q_EMIT message(QStringLiteral("cancellation at start sequence.\n"));
            cancel_mark = true;
            break;
        case EOT:
            Q_EMIT message(QStringLiteral("Transmission canceled: received EOT at start-sequence\n"));
            return Start::Failed;
        default:
            Q_EMIT message(
                QStringLiteral("send error: expected NAK, CRC, EOT or CAN; got %1\n").arg(repr(c)));
            break;
        }
        if (++error_count > retry) {
            Q_EMIT message(QStringLiteral("send error: error_count reached %1, aborting.\n").arg(retry));
            abort(4);
            return Start::Failed;
        }
    }
    // cancel() came before the receiver asked: the transfer ends as stopped.
    return Start::Stopped;
}

qint64 XMODEM::read_block(QIODevice* stream, char* to, qint64 want) {
    qint64 got = 0;
    while (got < want) {
        const qint64 r = stream->read(to + got, want - got);
        if (r < 0) {
            // Sending the blocks read so far as a complete file would pass a
            // truncated copy off as whole: stop the receiver instead.
            abort(4);
            throw FileError(QStringLiteral("Cannot read the file: %1").arg(stream->errorString()));
        }
        if (r == 0) break;
        got += r;
    }
    if (got == 0) Q_EMIT message(QStringLiteral("send: at EOF\n"));
    return got;
}

bool XMODEM::send(QIODevice* stream, qint64 stream_size, int retry, double timeout, bool quiet,
                  const Callback& callback) {
    // send_end already off: the caller began this transfer and has been getting
    // the port ready since. A cancel in that time stands; clearing it here would
    // let the transfer run after the user was told it was canceled.
    const bool begun = !send_end.exchange(false);
    if (begun && breakoff.load()) return true;
    const int packet_size = packet_size_of(mode);
    Q_EMIT message(QStringLiteral("Begin start sequence, packet_size=%1\n").arg(packet_size));

    Check check = Check::Checksum;
    block_cnt.store(0);
    block_all.store(stream_size > 0 ? (stream_size + packet_size - 1) / packet_size : 0);
    if (!begun) breakoff.store(false);

    bool stopped = false;
    switch (start_sequence(retry, timeout, quiet, true, check)) {
    case Start::Stopped:
        return true;
    case Start::Failed:
        return false;
    case Start::Started:
        break;
    }

    // Blocks. One buffer holds header, data and check; it is filled once per
    // block and written unchanged on every attempt of that block.
    const int check_len = check == Check::Crc ? 2 : 1;
    const int block_len = 3 + packet_size + check_len;
    QByteArray blk(block_len, Qt::Uninitialized);
    int error_count = 0;
    int sequence = 1;
    int blocks_read = 0;
    while (!breakoff.load()) {
        char* p = blk.data();
        const qint64 got = read_block(stream, p + 3, packet_size);
        if (got == 0) break;
        ++blocks_read;
        p[0] = packet_size == 128 ? SOH : STX;
        p[1] = static_cast<char>(sequence);
        p[2] = static_cast<char>(0xFF - sequence);
        if (got < packet_size) std::memset(p + 3 + got, pad, packet_size - got);
        if (check == Check::Crc) {
            const quint16 crc = crc_of(p + 3, packet_size, 0);
            p[3 + packet_size] = static_cast<char>(crc >> 8);
            p[4 + packet_size] = static_cast<char>(crc & 0xFF);
        } else {
            p[3 + packet_size] = static_cast<char>(checksum_of(p + 3, packet_size, 0));
        }

        while (!breakoff.load()) {
            putc(blk);
            const QByteArray c = wait_byte(timeout, stopped);
            if (stopped) return true;
            if (!c.isEmpty() && c.at(0) == ACK) {
                // The callback still sees how many attempts this block took.
                if (callback) callback(blocks_read, static_cast<int>(block_cnt.load() + 1), error_count);
                error_count = 0;
                block_cnt.fetch_add(1);
                Q_EMIT block();
                break;
            }
            if (c.isEmpty()) {
                Q_EMIT message(QStringLiteral("send error: timeout, aborting.\n"));
                abort(4);
                return false;
            }
            const QString r = repr(c);
            Q_EMIT message(QStringLiteral("error! recv %1!\n").arg(r));
            Q_EMIT message(
                QStringLiteral("send error: expected ACK; got %1 for block %2\n").arg(r).arg(sequence));
            ++error_count;
            if (callback) callback(blocks_read, static_cast<int>(block_cnt.load()), error_count);
            if (error_count > retry) {
                Q_EMIT message(
                    QStringLiteral("send error: NAK received %1 times, aborting.\n").arg(error_count));
                abort(4);
                return false;
            }
        }
        sequence = (sequence + 1) % 256;
    }

    // End of transmission.
    static const QByteArray eot(1, EOT);
    while (!breakoff.load()) {
        Q_EMIT message(QStringLiteral("sending EOT, awaiting ACK\n"));
        putc(eot);
        const QByteArray c = wait_byte(timeout, stopped);
        if (stopped) return true;
        if (!c.isEmpty() && c.at(0) == ACK) break;
        if (c.isEmpty()) {
            Q_EMIT message(QStringLiteral("send error: timeout, aborting.\n"));
            abort(4);
            return false;
        }
        Q_EMIT message(QStringLiteral("send error: expected ACK; got %1\n").arg(repr(c)));
        ++error_count;
        if (error_count > retry) {
            Q_EMIT message(QStringLiteral("EOT was not ACKd, aborting transfer\n"));
            abort(4);
            return false;
        }
    }

    if (!breakoff.load()) Q_EMIT message(QStringLiteral("Transmission successful (ACK received).\n"));
    return true;
}

qint64 XMODEM::ymodem_blocks(qint64 size) {
    if (size <= 0) return 0;
    const qint64 tail = size % 1024;
    if (tail == 0) return size / 1024;
    if (tail > ymodem_short_tail) return size / 1024 + 1;
    return size / 1024 + (tail + 127) / 128;
}

QByteArray XMODEM::ymodem_header(const QString& name, qint64 size) {
    if (name.isEmpty()) return QByteArray(128, '\0');
    QByteArray fields = name.toUtf8();
    fields += '\0';
    fields += QByteArray::number(size);
    // A name too long even for 1024 bytes cannot exist on the file systems the
    // files come from; it is cut rather than refused.
    if (fields.size() > 1023)
        fields = name.toUtf8().left(1022 - QByteArray::number(size).size()) + '\0' + QByteArray::number(size);
    QByteArray data(fields.size() < 128 ? 128 : 1024, '\0');
    std::memcpy(data.data(), fields.constData(), size_t(fields.size()));
    return data;
}

bool XMODEM::send_batch(const QList<BatchFile>& files, int retry, double timeout, bool quiet,
                        const Callback& callback) {
    if (mode != QLatin1String("ymodem"))
        throw std::invalid_argument("not a YMODEM mode: " + mode.toStdString());
    for (const BatchFile& f : files)
        if (f.name.isEmpty()) throw std::invalid_argument("a file of a YMODEM batch needs a name");
    const bool begun = !send_end.exchange(false);
    if (begun && breakoff.load()) return true;
    eof_handshake.store(false);
    Q_EMIT message(QStringLiteral("Begin start sequence, packet_size=1024\n"));

    Check check = Check::Crc;
    block_cnt.store(0);
    qint64 all = 0;
    for (const BatchFile& f : files)
        all += ymodem_blocks(f.size);
    block_all.store(all);
    if (!begun) breakoff.store(false);

    switch (start_sequence(retry, timeout, quiet, true, check)) {
    case Start::Stopped:
        return true;
    case Start::Failed:
        return false;
    case Start::Started:
        break;
    }

    // The outcome of one wait for an answer: the byte, or how the transfer ends.
    enum class Got { Byte, Stopped, Cancelled };
    bool stopped = false;
    // Waits for the answer to what was just written. A CAN is looked at together
    // with the byte after it: two in a row are the receiver cancelling (lrzsz sends
    // a row of them), a lone one is noise and the next byte is the answer.
    // `seq` names the block answered, -1 the EOT.
    const auto answer = [&](QByteArray& c, int seq) {
        c = wait_byte(timeout, stopped);
        if (stopped) return Got::Stopped;
        if (c.isEmpty() || c.at(0) != CAN) return Got::Byte;
        if (!quiet) Q_EMIT message(QStringLiteral("received CAN\n"));
        c = wait_byte(timeout, stopped);
        if (stopped) return Got::Stopped;
        if (c.isEmpty() || c.at(0) != CAN) return Got::Byte;
        const QString where = seq < 0 ? QStringLiteral("EOT") : QStringLiteral("block %1").arg(seq);
        Q_EMIT message(QStringLiteral("Transmission canceled: received 2xCAN at %1\n").arg(where));
        return Got::Cancelled;
    };

    // Writes one block until the receiver takes it. 1: acknowledged, 0: stopped by
    // cancel(), -1: the transfer failed (lines and CAN are out), 2: see `closing`.
    int error_count = 0;
    // Data blocks (not block 0) count in block_cnt and the callback.
    int blocks_read = 0;
    // `closing`: the empty block 0. A receiver that has ended its batch may be gone
    // before its ACK of it gets out (lrzsz's rb discards its pending output as it
    // exits); every file was acknowledged by then, so silence there ends the
    // batch as sent (2), without CAN that would only reach whatever listens now.
    const auto put_block = [&](const QByteArray& blk, int seq, bool data, bool closing) {
        error_count = 0;
        while (!breakoff.load()) {
            putc(blk);
            QByteArray c;
            const Got g = answer(c, seq);
            if (g == Got::Stopped) return 0;
            if (g == Got::Cancelled) return -1;
            if (!c.isEmpty() && c.at(0) == ACK) {
                if (data) {
                    if (callback) callback(blocks_read, static_cast<int>(block_cnt.load() + 1), error_count);
                    block_cnt.fetch_add(1);
                    Q_EMIT block();
                }
                error_count = 0;
                return 1;
            }
            if (c.isEmpty() && closing) return 2;
            if (c.isEmpty()) {
                // The block or its ACK was lost on the way (a receiver misses a block
                // now and then): the block goes again, as sb does, up to retry times.
                ++error_count;
                if (data && callback) callback(blocks_read, static_cast<int>(block_cnt.load()), error_count);
                if (error_count > retry) {
                    Q_EMIT message(QStringLiteral("send error: timeout, aborting.\n"));
                    abort(4);
                    return -1;
                }
                Q_EMIT message(
                    QStringLiteral("send error: no answer for block %1, sending it again\n").arg(seq));
                continue;
            }
            // Anything else, a "C" of a receiver that asks for block 0 again
            // included, asks for this block again.
            const QString r = repr(c);
            Q_EMIT message(QStringLiteral("error! recv %1!\n").arg(r));
            Q_EMIT message(QStringLiteral("send error: expected ACK; got %1 for block %2\n").arg(r).arg(seq));
            ++error_count;
            if (data && callback) callback(blocks_read, static_cast<int>(block_cnt.load()), error_count);
            if (error_count > retry) {
                Q_EMIT message(
                    QStringLiteral("send error: NAK received %1 times, aborting.\n").arg(error_count));
                abort(4);
                return -1;
            }
        }
        return 0;
    };

    // Two block buffers, filled in place for every block and written unchanged
    // on every attempt of it.
    QByteArray blk_long(3 + 1024 + 2, Qt::Uninitialized);
    QByteArray blk_short(3 + 128 + 2, Qt::Uninitialized);
    const auto frame = [&](QByteArray& blk, int packet, int seq, qint64 got) {
        const int check_len = check == Check::Crc ? 2 : 1;
        if (blk.size() != 3 + packet + check_len) blk.resize(3 + packet + check_len);
        char* p = blk.data();
        p[0] = packet == 128 ? SOH : STX;
        p[1] = static_cast<char>(seq);
        p[2] = static_cast<char>(0xFF - seq);
        if (got < packet) std::memset(p + 3 + got, pad, size_t(packet - got));
        if (check == Check::Crc) {
            const quint16 crc = crc_of(p + 3, packet, 0);
            p[3 + packet] = static_cast<char>(crc >> 8);
            p[4 + packet] = static_cast<char>(crc & 0xFF);
        } else {
            p[3 + packet] = static_cast<char>(checksum_of(p + 3, packet, 0));
        }
    };
    // The receiver has already asked for the next block 0 (a "C" in answer to an EOT).
    bool asked = true;
    for (qsizetype i = 0; i <= files.size() && !breakoff.load(); ++i) {
        const bool last = i == files.size();
        if (!asked) {
            switch (start_sequence(retry, timeout, quiet, false, check)) {
            case Start::Stopped:
                return true;
            case Start::Failed:
                return false;
            case Start::Started:
                break;
            }
        }
        asked = false;

        // Block 0: the file's name and size, or the empty one that ends the batch.
        const QByteArray head = last ? ymodem_header({}, 0) : ymodem_header(files[i].name, files[i].size);
        QByteArray& hb = head.size() == 128 ? blk_short : blk_long;
        const int hp = int(head.size());
        std::memcpy(hb.data() + 3, head.constData(), size_t(hp));
        frame(hb, hp, 0, hp);
        if (last)
            Q_EMIT message(QStringLiteral("sending empty block 0, ending the batch\n"));
        else
            Q_EMIT message(
                QStringLiteral("sending block 0: %1, %2 bytes\n").arg(files[i].name).arg(files[i].size));
        // The receiver discards no more input once it is sent block 0.
        eof_handshake.store(false);
        const int h = put_block(hb, 0, false, last);
        if (h <= 0) return h == 0;
        if (h == 2) {
            Q_EMIT message(QStringLiteral("Transmission successful (no ACK for the end of the batch).\n"));
            return true;
        }
        if (last) break;

        // The receiver asks for the data as it asked for block 0.
        switch (start_sequence(retry, timeout, quiet, false, check)) {
        case Start::Stopped:
            return true;
        case Start::Failed:
            return false;
        case Start::Started:
            break;
        }

        const BatchFile& f = files[i];
        qint64 sent = 0;
        int sequence = 1;
        while (!breakoff.load()) {
            const qint64 left = f.size - sent;
            const int packet = left > ymodem_short_tail ? 1024 : 128;
            QByteArray& blk = packet == 1024 ? blk_long : blk_short;
            char* p = blk.data();
            const qint64 got = read_block(f.stream, p + 3, std::min<qint64>(packet, left));
            if (got == 0) break;
            ++blocks_read;
            sent += got;
            frame(blk, packet, sequence, got);
            const int b = put_block(blk, sequence, true, false);
            if (b <= 0) return b == 0;
            sequence = (sequence + 1) % 256;
        }

        // End of the file. lrzsz's rb answers the first EOT with NAK, to be sure it
        // was no line noise, and the second with ACK: one NAK is part of the
        // exchange, not an error.
        static const QByteArray eot(1, EOT);
        bool nak_seen = false;
        error_count = 0;
        while (!breakoff.load()) {
            Q_EMIT message(QStringLiteral("sending EOT, awaiting ACK\n"));
            eof_handshake.store(true);
            putc(eot);
            QByteArray c;
            const Got g = answer(c, -1);
            if (g == Got::Stopped) return true;
            if (g == Got::Cancelled) return false;
            if (!c.isEmpty() && c.at(0) == ACK) break;
            if (!c.isEmpty() && (c.at(0) == CRC)) {
                // The receiver took the EOT (its ACK went astray) and asks for the next file.
                check = Check::Crc;
                asked = true;
                break;
            }
            if (c.isEmpty()) {
                // An EOT lost on the way goes again like a block.
                if (++error_count > retry) {
                    Q_EMIT message(QStringLiteral("send error: timeout, aborting.\n"));
                    abort(4);
                    return false;
                }
                Q_EMIT message(QStringLiteral("send error: no answer for EOT, sending it again\n"));
                continue;
            }
            if (c.at(0) == NAK && !nak_seen) {
                nak_seen = true;
                continue;
            }
            Q_EMIT message(QStringLiteral("send error: expected ACK; got %1\n").arg(repr(c)));
            if (++error_count > retry) {
                Q_EMIT message(QStringLiteral("EOT was not ACKd, aborting transfer\n"));
                abort(4);
                return false;
            }
        }
    }

    if (!breakoff.load()) Q_EMIT message(QStringLiteral("Transmission successful (ACK received).\n"));
    return true;
}

XMODEM& xmodem() {
    // com() is looked up at each call rather than here, so the sender can be
    // made before the port object and outlives no one.
    static XMODEM instance([](qsizetype size, double timeout) { return com().getc(size, timeout); },
                           [](const QByteArray& data) { com().putc(data); });
    // Taken at each wait, as getc would take it at each read.
    [[maybe_unused]] static const bool port_timeout_bound = [] {
        instance.port_timeout = [] { return com().timeout.load(); };
        return true;
    }();
    return instance;
}

namespace {
// The instance exists from the loading of this unit on, as the program's
// other long-lived objects, and so belongs to the main thread.
[[maybe_unused]] const bool xmodem_created = (xmodem(), true);
} // namespace
