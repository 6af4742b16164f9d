// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// XMODEM sender (128-byte blocks and XMODEM-1K), checksum or CRC-16 as the
// receiver asks, and YMODEM batch send of several files on the same machinery.
// The transfer runs on one worker thread; cancel() may be called from another.
// Progress goes out as message lines and one block() per ACK of a data block.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>

class QIODevice;

class XMODEM : public QObject {
    Q_OBJECT

public:
    // Byte I/O of the port. getc gives an empty array when nothing came within
    // the time-out (seconds; 0 = the port's own read time-out). Port failures
    // are thrown by these and are not caught by the sender.
    using Getc = std::function<QByteArray(qsizetype size, double timeout)>;
    using Putc = std::function<void(const QByteArray& data)>;
    // (blocks read so far, blocks acknowledged, current error count)
    using Callback = std::function<void(int, int, int)>;

    enum class Check { Checksum, Crc };

    static constexpr char SOH = 0x01;
    static constexpr char STX = 0x02;
    static constexpr char EOT = 0x04;
    static constexpr char ACK = 0x06;
    static constexpr char NAK = 0x15;
    static constexpr char CAN = 0x18;
    static constexpr char CRC = 0x43;

    XMODEM(Getc getc, Putc putc, QObject* parent = nullptr);

    Getc getc;
    Putc putc;
    // The port's own read time-out in seconds, which a time-out of 0 stands for.
    // Without it such a wait is a single getc with 0.
    std::function<double()> port_timeout;
    // The longest single getc of a wait. A wait for a response is made of reads
    // this long at most, and cancel() is seen between two of them, so it takes
    // effect within a slice whatever the time-out is.
    static constexpr double wait_slice = 0.1;
    // "xmodem" (128-byte blocks) or "xmodem1k" (1024-byte blocks) for send();
    // "ymodem" for send_batch().
    QString mode = QStringLiteral("xmodem");
    char pad = 0x1A;

    // Shared with the GUI thread and with cancel(); everything else belongs to
    // the thread running send().
    std::atomic<bool> breakoff{false};
    std::atomic<qint64> block_cnt{0};
    std::atomic<qint64> block_all{1};
    // On while no transfer runs. send() switches it off; its caller switches it
    // on again after send() has returned, failures included.
    std::atomic<bool> send_end{true};
    // On from the first EOT of a YMODEM file until the next block 0 goes out: the
    // receiver discards its input during that exchange, so cancel() repeats its
    // CAN cancel_repeat_ms later.
    std::atomic<bool> eof_handshake{false};
    // rb, given a byte right after an EOT, takes the EOT for noise and reads on until
    // a second passes without one before it answers and discards: the repeat comes
    // after that.
    static constexpr int cancel_repeat_ms = 2000;

    static const std::array<quint16, 256> crctable;

    // Sends the stream; true after the EOT was acknowledged or when cancel()
    // stopped the transfer, false when it was aborted or the receiver cancelled.
    // `timeout` is in seconds and may be fractional: a response that does not come
    // within it is a time-out. A cancel() during a wait ends the transfer at the
    // end of the slice under way, without a line or a byte, unless that slice
    // brought the response or used up the time-out: that result is still acted on
    // first. Port failures pass through
    // with send_end still off; a stream that fails to read stops the receiver
    // with four CAN and throws FileError. After begin(), a cancel() that came
    // meanwhile makes it return true at once, without a line or a byte.
    bool send(QIODevice* stream, qint64 stream_size, int retry = 16, double timeout = 60, bool quiet = false,
              const Callback& callback = {});
    // One file of a YMODEM batch: the name its header carries (a bare file name,
    // not empty), its size and its stream, open for reading.
    struct BatchFile {
        QString name;
        QIODevice* stream = nullptr;
        qint64 size = 0;
    };
    // Sends the files as one YMODEM batch; `mode` must be "ymodem". Each file goes
    // as block 0 (name and size), data blocks of exactly `size` bytes (1024-byte
    // blocks; a tail of at most ymodem_short_tail bytes in 128-byte blocks), EOT;
    // the batch ends with an empty block 0. The receiver starts each file with "C"
    // (or NAK: checksums). block_all counts the data blocks of the whole batch.
    // Results, cancel(), retry, quiet and callback as for send(), except that a
    // block, block 0 or EOT left unanswered for `timeout` is sent again (one more
    // error) rather than ending the batch; in
    // addition two CAN in a row from the receiver cancel at any point, and a "C"
    // in answer to an EOT is the receiver asking for the next block 0 at once, and
    // silence after the empty block 0 still ends the batch as sent (true, with
    // its own line): every file was acknowledged, and a receiver may be gone
    // before its last ACK is out.
    // Throws std::invalid_argument for another mode or a file without a name,
    // before anything is sent.
    bool send_batch(const QList<BatchFile>& files, int retry = 16, double timeout = 60, bool quiet = false,
                    const Callback& callback = {});
    // The longest tail of a file sent in 128-byte blocks: up to seven of them
    // cost less on the line than one padded 1024-byte block.
    static constexpr qint64 ymodem_short_tail = 896;
    // Data blocks a file of `size` bytes takes in a YMODEM batch.
    static qint64 ymodem_blocks(qint64 size);
    // The data field of block 0: the name (UTF-8), NUL, the size in decimal,
    // NUL-filled to 128 bytes, or to 1024 when that does not hold them. An empty
    // name gives the all-zero block that ends a batch.
    static QByteArray ymodem_header(const QString& name, qint64 size);

    // Begins a transfer for a caller that has work to do before send() (stopping
    // the receive thread): from here on cancel() waits for that caller, and a
    // cancel() that comes before send() keeps the transfer from starting.
    void begin();
    // Stops a running transfer, waits until its caller has switched send_end on,
    // then tells the receiver with four CAN (again after cancel_repeat_ms when
    // the batch was in its end-of-file handshake).
    void cancel();
    // Writes CAN count times, one byte per write.
    void abort(int count = 4);

    static quint8 calc_checksum(const QByteArray& data, quint8 start = 0);
    static quint16 calc_crc(const QByteArray& data, quint16 start = 0);
    // Header of a block: SOH/STX, seq, 255 - seq. Throws std::invalid_argument
    // for packet sizes other than 128 and 1024.
    static QByteArray _make_send_header(int packet_size, int seq);
    // The one (checksum) or two (CRC, high byte first) check bytes of the data.
    static QByteArray _make_send_checksum(Check kind, const QByteArray& data);

    // Packet size of a mode name; throws std::invalid_argument for names other
    // than "xmodem" and "xmodem1k".
    static int packet_size_of(const QString& mode);

private:
    enum class Start { Started, Stopped, Failed };
    // The start sequence: waits for the receiver's NAK or "C" and sets `check`.
    // With `announce` off the accepted byte gets no line (a YMODEM receiver asks
    // again before every file). Stopped: cancel() came (send returns true);
    // Failed: the receiver cancelled or retry was used up (send returns false).
    Start start_sequence(int retry, double timeout, bool quiet, bool announce, Check& check);

    // Waits up to `timeout` seconds for one byte, in equal reads of at most
    // wait_slice seconds. Gives the byte, or nothing once the whole time-out has
    // passed without one; sets `stopped` (and gives nothing) when breakoff was
    // found on between two reads.
    QByteArray wait_byte(double timeout, bool& stopped);

    // Fills `to` with up to `want` bytes of the file, fewer only at its end. A read
    // error aborts the receiver (a truncated copy must not pass for the whole file)
    // and throws FileError. Gives the bytes read; 0 at the end of the file, after
    // saying so.
    qint64 read_block(QIODevice* stream, char* to, qint64 want);

Q_SIGNALS:
    void message(const QString& text);
    void block();
};

// The program's one sender, bound to the serial port com().
XMODEM& xmodem();
