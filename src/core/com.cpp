// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "com.h"

#include "errors.h"
#include "logger.h"

#include <QDeadlineTimer>
#include <QSerialPortInfo>

namespace {

const logger::Log& log() {
    static const logger::Log& unit_log = logger::init(QStringLiteral("com"));
    return unit_log;
}

QString text_of(const SerialPortError& e) {
    return QString::fromUtf8(e.what());
}

// Runs one port operation and turns the layer's failures into the program's
// failure kinds.
template <typename F> auto translated(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const SerialPortNotOpen&) {
        throw PortNotOpenError();
    } catch (const SerialPortCancelled&) {
        throw WriteCancelledError();
    } catch (const SerialPortError& e) {
        SerialError failure(text_of(e));
        failure.access_denied = e.access_denied;
        throw failure;
    }
}

constexpr qsizetype chunk_max = 1024;
// With a read time-out of 0 the loop waits for the first byte at most this
// long per read, so that stop() is seen soon and an idle port costs no CPU.
constexpr double idle_wait = 0.05;

} // namespace

// --- SerialReceiveThread -------------------------------------------------------

SerialReceiveThread::SerialReceiveThread(SerialManage* com, QObject* parent) : QThread(parent), r_com(com) {}

SerialReceiveThread::~SerialReceiveThread() {
    stop();
}

void SerialReceiveThread::run() {
    recv_run = true;
    try {
        while (recv_run) {
            if (backlog_limit > 0 && backlog >= backlog_limit) {
                QThread::usleep(200);
                continue;
            }
            QByteArray chunk(chunk_max, Qt::Uninitialized);
            // A read time-out of 0 returns at once even when nothing is there;
            // read in a loop like that, the thread would spin. With 0 it waits
            // for the first byte instead and hands out what is there then.
            const double gap = first_byte_reads ? 0.0 : r_com->timeout.load();
            const std::size_t n = gap > 0 ? r_com->SerialPort::read(chunk.data(), std::size_t(chunk_max), gap)
                                          : r_com->read_some(chunk.data(), std::size_t(chunk_max), idle_wait);
            if (n == 0) continue;
            chunk.truncate(qsizetype(n));
            r_com->recv_cnt += qint64(n);
            if (backlog_limit > 0) ++backlog;
            Q_EMIT received(chunk, int(n));
        }
    } catch (const SerialPortError& e) {
        const QString message = text_of(e);
        KLOG_ERROR(log(), message);
        Q_EMIT error(message);
    }
}

void SerialReceiveThread::stop() {
    recv_run = false;
    if (QThread::currentThread() == this) return; // the loop sees the flag on its own
    if (!isRunning()) return;
    // The read under way may last a whole chunk gap (up to 10 s); woken, it hands out what
    // it holds and the loop ends without a failure. The close pipe would fail the read
    // instead, which reports a lost device, and a transfer keeps the port open anyway.
    r_com->wake_read();
    // A thread that was started but has not reached run() yet would set the
    // flag again after us, and its read may have taken the wake-up already;
    // keep clearing and waking until the thread is gone.
    while (!wait(QDeadlineTimer(20))) {
        recv_run = false;
        r_com->wake_read();
    }
    // Left over, a wake-up would cut short the next reader's first read (a transfer's).
    r_com->clear_read_wake();
}

// --- SerialManage --------------------------------------------------------------

SerialManage::SerialManage() : recv_thread(new SerialReceiveThread(this)) {
    baudrate = 115200;
    bytesize = 8;
    parity = 'N';
    stopbits = stopsize;
    timeout = 0.01;
    dtr = false;
    rts = false;
}

SerialManage::~SerialManage() {
    recv_thread->stop();
    SerialPort::close();
    delete recv_thread;
}

void SerialManage::open() {
    stopbits = stopsize;
    translated([this] { SerialPort::open(); });
    // A thread ended by a receive failure may still be finishing its run().
    recv_thread->wait();
    recv_thread->start();
}

void SerialManage::close() {
    recv_thread->stop();
    SerialPort::close();
}

QString SerialManage::port_entry(const QString& device, const QString& description) {
    const qsizetype paren = description.indexOf(QLatin1Char('('));
    return device + QLatin1Char(':') + (paren < 0 ? description : description.left(paren));
}

QList<port_source::Port> port_source::system_ports() {
    QList<Port> out;
    const auto ports = QSerialPortInfo::availablePorts();
    out.reserve(ports.size());
    for (const QSerialPortInfo& info : ports) {
        // The name that open() takes: "COM3" on Windows, the full path elsewhere.
#ifdef Q_OS_WIN
        out << Port{info.portName(), info.description()};
#else
        out << Port{info.systemLocation(), info.description()};
#endif
    }
    return out;
}

port_source::Source port_source::available = port_source::system_ports;

QStringList SerialManage::search() {
    QStringList out;
    const QList<port_source::Port> ports = port_source::available();
    out.reserve(ports.size());
    for (const port_source::Port& p : ports)
        out << port_entry(p.device, p.description);
    return out;
}

void SerialManage::write(const QByteArray& data, const WriteStop& stop) {
    const std::size_t n = translated([&] {
        try {
            return SerialPort::write(std::string_view(data.constData(), std::size_t(data.size())), stop);
        } catch (const SerialPortError& e) {
            // What the driver took before the failure still goes out.
            send_cnt += qint64(e.sent);
            throw;
        }
    });
    send_cnt += qint64(n);
}

void SerialManage::putc(const QByteArray& data) {
    write(data);
}

QByteArray SerialManage::getc(qsizetype size, double timeout) {
    if (size <= 0) size = 0;
    QByteArray out(size, Qt::Uninitialized);
    // A per-read time-out instead of swapping `timeout` and back: a change that
    // the user makes meanwhile is then not overwritten by the restore.
    const std::size_t n = translated([&] {
        return timeout != 0 ? SerialPort::read(out.data(), std::size_t(size), timeout)
                            : SerialPort::read(out.data(), std::size_t(size));
    });
    out.truncate(qsizetype(n));
    recv_cnt += qint64(n);
    return out;
}

QByteArray SerialManage::read(qsizetype n) {
    if (n <= 0) n = 0;
    QByteArray out(n, Qt::Uninitialized);
    out.truncate(qsizetype(translated([&] { return SerialPort::read(out.data(), std::size_t(n)); })));
    return out;
}

void SerialManage::set_dtr(bool on) {
    translated([&] { SerialPort::set_dtr(on); });
}
void SerialManage::set_rts(bool on) {
    translated([&] { SerialPort::set_rts(on); });
}
void SerialManage::send_break(std::chrono::milliseconds length) {
    translated([&] { SerialPort::send_break(length); });
}

void SerialManage::flush() {
    translated([this] { SerialPort::flush(); });
}
void SerialManage::reset_input_buffer() {
    translated([this] { SerialPort::reset_input_buffer(); });
}
void SerialManage::reset_output_buffer() {
    translated([this] { SerialPort::reset_output_buffer(); });
}
qint64 SerialManage::in_waiting() {
    return qint64(translated([this] { return SerialPort::in_waiting(); }));
}

SerialManage& com() {
    static SerialManage instance;
    return instance;
}
