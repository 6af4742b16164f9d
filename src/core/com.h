// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one serial port: the port object with its byte counters and
// receive thread, and the shared instance com().
//
// Failures reach callers as the shared failure kinds: PortNotOpenError for an
// operation on a closed port, SerialError for everything else (open refused,
// read or write error, device gone), each with clear text from the system.
#pragma once

#include "serial_port.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>

class SerialManage;

// Where the list of ports comes from: the system's enumeration unless replaced. Replaceable
// so that tests can offer devices the enumeration never lists (pseudo-terminals), and so see
// the list filled through the same path as a user's device.
namespace port_source {
struct Port {
    QString device;      // what SerialPort::port takes: "COM3", "/dev/ttyUSB0"
    QString description; // as the system describes it, e.g. "USB-SERIAL CH340 (COM3)"
};
using Source = std::function<QList<Port>()>;
// The system's ports (QSerialPortInfo).
QList<Port> system_ports();
// What SerialManage::search() lists; system_ports by default. Set it before a search runs,
// not while one may (searches run on worker threads).
extern Source available;
} // namespace port_source

// Reads the port in a loop and hands every chunk to whoever listens. Started
// by SerialManage::open(), and again by whoever stopped it with the port open.
class SerialReceiveThread : public QThread {
    Q_OBJECT
public:
    explicit SerialReceiveThread(SerialManage* com, QObject* parent = nullptr);
    ~SerialReceiveThread() override;

    // Clears recv_run, wakes the read under way (SerialPort::wake_read) and returns once
    // the thread has ended, at any read time-out: the woken read ends at once, its bytes
    // are handed out as a last chunk, and the loop ends without `error`. The port stays
    // open, and bytes the driver still holds stay there for the next reader. Returns at
    // once when the thread is not running.
    void stop();

    // Tells the loop that whoever takes the chunks has taken one in; with a limit set,
    // the loop stops reading while that many chunks are still on their way, so a reader
    // slower than the line leaves the bytes in the driver (and the device's flow control)
    // instead of piling them up in memory.
    void chunk_done() {
        int n = backlog.load();
        while (n > 0 && !backlog.compare_exchange_weak(n, n - 1)) {
        }
    }
    void set_backlog_limit(int chunks) {
        backlog = 0;
        backlog_limit = chunks;
    }

    SerialManage* const r_com;
    std::atomic<int> backlog{0};
    std::atomic<int> backlog_limit{0};
    // The loop runs while set. Set by run(); left set when a failure ends the
    // loop, so that the next stop() is what clears it.
    std::atomic<bool> recv_run{false};
    // Reads return at the first byte whatever the chunk gap (the terminal display mode, which
    // draws an echo at once); the gap applies again once cleared.
    std::atomic<bool> first_byte_reads{false};

Q_SIGNALS:
    // One chunk: 1 to 1024 bytes that came within one read time-out.
    void received(QByteArray data, int count);
    // The read failed; the thread has ended and the port is still open.
    void error(QString message);

protected:
    void run() override;
};

class SerialManage : public SerialPort {
public:
    SerialManage();
    ~SerialManage();

    // Stop bits as the user chose them (1, 1.5 or 2); open() applies them.
    double stopsize = 1;

    // Bytes written / received since start or the last reset (store 0).
    std::atomic<qint64> send_cnt{0};
    std::atomic<qint64> recv_cnt{0};

    // Created with the port object and reused for every open.
    SerialReceiveThread* const recv_thread;

    // Opens with the current settings, then starts recv_thread. Throws
    // SerialError with the system's text; the port then stays closed and the
    // thread is not started.
    void open();
    // Stops recv_thread (waits for it), then closes the port.
    void close();

    // The available ports (port_source::available) as "device:description", the
    // description cut before its first "(" (whole when it has none). The device is
    // what `port` takes.
    static QStringList search();
    // One entry of search().
    static QString port_entry(const QString& device, const QString& description);

    // Writes all bytes and adds them to send_cnt. PortNotOpenError when closed
    // (also for no bytes), or when `stop.session` is an earlier open;
    // WriteCancelledError when `stop.cancel` was set; SerialError when the write
    // fails, also when the device takes nothing for `stall_timeout`. A failed
    // write adds only the bytes the driver took before it failed.
    void write(const QByteArray& data = {}, const WriteStop& stop = {});
    // The same as write().
    void putc(const QByteArray& data);
    // Reads up to `size` bytes; a non-zero `timeout` (seconds) is this read's
    // time-out in place of `timeout` (which is left as it is). Empty when
    // nothing came; otherwise the bytes, added to recv_cnt.
    QByteArray getc(qsizetype size, double timeout = 0);
    // Reads up to n bytes with the current time-out, without counting them.
    QByteArray read(qsizetype n);

    // Drive DTR / RTS now when open (remembered for later opens either way), and hold the line
    // in break; failures as SerialError, PortNotOpenError for a break on a closed port.
    void set_dtr(bool on);
    void set_rts(bool on);
    void send_break(std::chrono::milliseconds length);

    void flush();
    void reset_input_buffer();
    void reset_output_buffer();
    qint64 in_waiting();
};

// The one port object of the program, made on first use (before the
// application object may exist) and alive until the process ends.
SerialManage& com();
