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
}

void XMODEM::begin() {
    breakoff.store(false);
    send_end.store(false);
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

    int error_count = 0;
    Check check = Check::Checksum;
    bool cancel_mark = false;
    block_cnt.store(0);
    block_all.store(stream_size > 0 ? (stream_size + packet_size - 1) / packet_size : 0);
    if (!begun) breakoff.store(false);

    // Start sequence: wait for the receiver to say which check it wants.
    bool started = false;
    bool stopped = false;
    while (!breakoff.load() && !started) {
        const QByteArray c = wait_byte(timeout, stopped);
        if (stopped) return true;
        // No byte reads as 0, which no case below takes.
        switch (c.isEmpty() ? 0 : c.at(0)) {
        case NAK:
            Q_EMIT message(QStringLiteral("standard checksum requested (NAK).\n"));
            check = Check::Checksum;
            started = true;
            continue;
        case CRC:
            Q_EMIT message(QStringLiteral("16-bit CRC requested (CRC).\n"));
            check = Check::Crc;
            started = true;
            continue;
        case CAN:
            if (!quiet) Q_EMIT message(QStringLiteral("received CAN\n"));
            // Any two CAN in the start sequence cancel, not only two in a row:
            // line noise between them does not undo the receiver's intent.
            if (cancel_mark) {
                Q_EMIT message(QStringLiteral("Transmission canceled: received 2xCAN at start-sequence\n"));
                return false;
            }
            Q_EMIT message(QStringLiteral("cancellation at start sequence.\n"));
            cancel_mark = true;
            break;
        case EOT:
            Q_EMIT message(QStringLiteral("Transmission canceled: received EOT at start-sequence\n"));
            return false;
        default:
            Q_EMIT message(
                QStringLiteral("send error: expected NAK, CRC, EOT or CAN; got %1\n").arg(repr(c)));
            break;
        }
        if (++error_count > retry) {
            Q_EMIT message(QStringLiteral("send error: error_count reached %1, aborting.\n").arg(retry));
            abort(4);
            return false;
        }
    }

    // Blocks. One buffer holds header, data and check; it is filled once per
    // block and written unchanged on every attempt of that block.
    const int check_len = check == Check::Crc ? 2 : 1;
    const int block_len = 3 + packet_size + check_len;
    QByteArray blk(block_len, Qt::Uninitialized);
    error_count = 0;
    int sequence = 1;
    int blocks_read = 0;
    while (!breakoff.load()) {
        char* p = blk.data();
        qint64 got = 0;
        while (got < packet_size) {
            const qint64 r = stream->read(p + 3 + got, packet_size - got);
            if (r < 0) {
                // Sending the blocks read so far as a complete file would pass a
                // truncated copy off as whole: stop the receiver instead.
                abort(4);
                throw FileError(QStringLiteral("Cannot read the file: %1").arg(stream->errorString()));
            }
            if (r == 0) break;
            got += r;
        }
        if (got == 0) {
            Q_EMIT message(QStringLiteral("send: at EOF\n"));
            break;
        }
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
