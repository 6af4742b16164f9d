// XMODEM sender (128-byte blocks and XMODEM-1K), checksum or CRC-16 as the
// receiver asks. The transfer runs on one worker thread; cancel() may be called
// from another. Progress goes out as message lines and one block() per ACK.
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
    // "xmodem" (128-byte blocks) or "xmodem1k" (1024-byte blocks).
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
    // Begins a transfer for a caller that has work to do before send() (stopping
    // the receive thread): from here on cancel() waits for that caller, and a
    // cancel() that comes before send() keeps the transfer from starting.
    void begin();
    // Stops a running transfer, waits until its caller has switched send_end on,
    // then tells the receiver with four CAN.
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
    // Waits up to `timeout` seconds for one byte, in equal reads of at most
    // wait_slice seconds. Gives the byte, or nothing once the whole time-out has
    // passed without one; sets `stopped` (and gives nothing) when breakoff was
    // found on between two reads.
    QByteArray wait_byte(double timeout, bool& stopped);

Q_SIGNALS:
    void message(const QString& text);
    void block();
};

// The program's one sender, bound to the serial port com().
XMODEM& xmodem();
