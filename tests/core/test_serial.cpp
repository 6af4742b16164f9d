// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port layer against a pseudo-terminal that plays the device.
#include "pty_device.h"
#include "serial_port.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

// The kernel's termios2, to see what the layer handed to the driver. (Not
// <termios.h>: the two definitions do not mix.)
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace {

std::string path_of(const PtyDevice& dev) {
    return dev.path().toStdString();
}

// The driver's settings of a tty, through a handle of our own.
struct termios2 driver_settings(const std::string& path) {
    struct termios2 t {};
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return t;
    ::ioctl(fd, TCGETS2, &t);
    ::close(fd);
    return t;
}

// Puts a tty into the cooked state of a fresh terminal, so that a port that
// forgets to make it raw shows it.
void cook(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct termios2 t {};
    ::ioctl(fd, TCGETS2, &t);
    t.c_iflag |= ICRNL | IXON | ISTRIP | BRKINT;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    t.c_cc[VMIN] = 1;
    ::ioctl(fd, TCSETS2, &t);
    ::close(fd);
}

QByteArray bytes_of(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Reads with timeout 0 until `n` bytes came (or 10 s passed).
std::string read_all(SerialPort& port, std::size_t n) {
    std::string got;
    QElapsedTimer t;
    t.start();
    while (got.size() < n && t.elapsed() < 10000) {
        got += port.read(n - got.size());
        if (got.size() < n) QThread::msleep(5);
    }
    return got;
}

} // namespace

class TestSerial : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void open_failure_leaves_port_closed_data();
    void open_failure_leaves_port_closed();
    void second_open_of_a_device_is_refused();
    void closed_port_refuses_every_operation_data();
    void closed_port_refuses_every_operation();
    void line_settings_reach_the_driver_data();
    void line_settings_reach_the_driver();
    void modem_lines_are_tolerated_on_a_pty();
    void a_break_lasts_its_length_and_close_ends_it();
    void a_pty_has_no_line_error_counts();
    void every_byte_value_passes_unchanged();
    void read_returns_once_n_bytes_arrived();
    void read_gathers_until_the_time_out();
    void zero_time_out_returns_at_once();
    void time_out_change_applies_to_the_next_read();
    void close_wakes_a_blocked_read();
    void unplug_fails_io_with_a_clear_message_data();
    void unplug_fails_io_with_a_clear_message();
    void input_and_output_buffers();
    void stalled_write_ends_data();
    void stalled_write_ends();
    void write_of_an_earlier_open_sends_nothing();
    void read_some_waits_for_the_first_byte_only();
};

void TestSerial::open_failure_leaves_port_closed_data() {
    QTest::addColumn<QString>("device"); // "pty" = a real device
    QTest::addColumn<int>("baudrate");
    QTest::addColumn<int>("bytesize");
    QTest::addColumn<QChar>("parity");
    QTest::addColumn<double>("stopbits");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no such device")
        << "/dev/korvel-no-such-port" << 9600 << 8 << QChar('N') << 1.0
        << "could not open port /dev/korvel-no-such-port: [Errno 2] No such file or directory";
    QTest::newRow("no device name") << "" << 9600 << 8 << QChar('N') << 1.0
                                    << "could not open port : no device name";
    QTest::newRow("not a tty") << "/dev/null" << 9600 << 8 << QChar('N') << 1.0
                               << "could not open port /dev/null: [Errno 25]";
    QTest::newRow("baud 0") << "pty" << 0 << 8 << QChar('N') << 1.0 << "invalid baud rate 0";
    QTest::newRow("9 data bits") << "pty" << 9600 << 9 << QChar('N') << 1.0 << "invalid data bits 9";
    QTest::newRow("parity X") << "pty" << 9600 << 8 << QChar('X') << 1.0 << "invalid parity 'X'";
    QTest::newRow("3 stop bits") << "pty" << 9600 << 8 << QChar('N') << 3.0 << "invalid stop bits 3";
}

void TestSerial::open_failure_leaves_port_closed() {
    QFETCH(QString, device);
    QFETCH(int, baudrate);
    QFETCH(int, bytesize);
    QFETCH(QChar, parity);
    QFETCH(double, stopbits);
    QFETCH(QString, expected);

    PtyDevice dev;
    SerialPort port;
    port.port = device == QLatin1String("pty") ? path_of(dev) : device.toStdString();
    port.baudrate = baudrate;
    port.bytesize = bytesize;
    port.parity = char(parity.toLatin1());
    port.stopbits = stopbits;
    try {
        port.open();
        QFAIL("open() succeeded");
    } catch (const SerialPortError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(expected), e.what());
    }
    QVERIFY(!port.is_open());
    QVERIFY_THROWS_EXCEPTION(SerialPortNotOpen, port.read(1));

    // A refused open leaves nothing behind: the same object opens fine afterwards.
    if (device == QLatin1String("pty")) {
        port.baudrate = 9600;
        port.bytesize = 8;
        port.parity = 'N';
        port.stopbits = 1;
        port.open();
        QVERIFY(port.is_open());
    }
}

void TestSerial::second_open_of_a_device_is_refused() {
    PtyDevice dev;
    SerialPort first, second;
    first.port = second.port = path_of(dev);
    first.open();
    try {
        second.open();
        QFAIL("a second open of the same device succeeded");
    } catch (const SerialPortError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("in use")), e.what());
    }
    QVERIFY(!second.is_open());
    first.write("still mine");
    QVERIFY(dev.wait_received(10));
    // Once the first lets go, the device is free again.
    first.close();
    second.open();
    QVERIFY(second.is_open());
}

void TestSerial::closed_port_refuses_every_operation_data() {
    QTest::addColumn<bool>("opened_before");
    QTest::newRow("never opened") << false;
    QTest::newRow("opened and closed") << true;
}

void TestSerial::closed_port_refuses_every_operation() {
    QFETCH(bool, opened_before);
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    if (opened_before) {
        port.open();
        port.close();
        port.close(); // twice is harmless
    }
    QVERIFY(!port.is_open());
    char buf[4];
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"read", [&] { port.read(buf, 4); }},
        {"read with time-out", [&] { port.read(buf, 4, 1.0); }},
        {"write", [&] { port.write("abc"); }},
        {"empty write", [&] { port.write(""); }},
        {"flush", [&] { port.flush(); }},
        {"reset_input_buffer", [&] { port.reset_input_buffer(); }},
        {"reset_output_buffer", [&] { port.reset_output_buffer(); }},
        {"in_waiting", [&] { port.in_waiting(); }},
        {"send_break", [&] { port.send_break(std::chrono::milliseconds(10)); }},
    };
    for (const auto& [name, op] : ops) {
        try {
            op();
            QFAIL(qPrintable(QStringLiteral("%1 on a closed port did not fail").arg(QLatin1String(name))));
        } catch (const SerialPortNotOpen&) {
        }
    }
    QVERIFY(dev.received().isEmpty());
}

void TestSerial::line_settings_reach_the_driver_data() {
    QTest::addColumn<int>("baudrate");
    QTest::addColumn<int>("bytesize");
    QTest::addColumn<QChar>("parity");
    QTest::addColumn<double>("stopbits");
    QTest::addColumn<uint>("expected_cflag"); // within CSIZE|CSTOPB|PARENB|PARODD|CMSPAR

    QTest::newRow("115200 8N1") << 115200 << 8 << QChar('N') << 1.0 << uint(CS8);
    QTest::newRow("9600 7E1") << 9600 << 7 << QChar('E') << 1.0 << uint(CS7 | PARENB);
    QTest::newRow("4800 7O2") << 4800 << 7 << QChar('O') << 2.0 << uint(CS7 | PARENB | PARODD | CSTOPB);
    QTest::newRow("mark parity") << 19200 << 8 << QChar('M') << 1.0 << uint(CS8 | PARENB | PARODD | CMSPAR);
    QTest::newRow("space parity") << 19200 << 8 << QChar('S') << 1.0 << uint(CS8 | PARENB | CMSPAR);
    QTest::newRow("1.5 stop bits become 2") << 9600 << 5 << QChar('N') << 1.5 << uint(CS5 | CSTOPB);
    QTest::newRow("6 data bits") << 9600 << 6 << QChar('N') << 1.0 << uint(CS6);
    // Rates without a Bxxx constant of their own.
    QTest::newRow("74880") << 74880 << 8 << QChar('N') << 1.0 << uint(CS8);
    QTest::newRow("250000") << 250000 << 8 << QChar('N') << 1.0 << uint(CS8);
    QTest::newRow("110") << 110 << 8 << QChar('N') << 1.0 << uint(CS8);
    QTest::newRow("3000000") << 3000000 << 8 << QChar('N') << 1.0 << uint(CS8);
    QTest::newRow("123456") << 123456 << 8 << QChar('N') << 1.0 << uint(CS8);
}

void TestSerial::line_settings_reach_the_driver() {
    QFETCH(int, baudrate);
    QFETCH(int, bytesize);
    QFETCH(QChar, parity);
    QFETCH(double, stopbits);
    QFETCH(uint, expected_cflag);

    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.baudrate = baudrate;
    port.bytesize = bytesize;
    port.parity = char(parity.toLatin1());
    port.stopbits = stopbits;
    port.open();

    const struct termios2 t = driver_settings(port.port);
    QCOMPARE(t.c_ospeed, speed_t(baudrate));
    QCOMPARE(t.c_ispeed, speed_t(baudrate));
    // A pseudo-terminal forces CS8 and clears PARENB whatever it is given;
    // the other framing bits it keeps as set.
    const uint kept = CSTOPB | PARODD | CMSPAR;
    QCOMPARE(uint(t.c_cflag & kept), expected_cflag & kept);
    QVERIFY(t.c_cflag & CREAD);
    QVERIFY(t.c_cflag & CLOCAL);
    QVERIFY(!(t.c_cflag & CRTSCTS));
    // Parity errors are checked exactly when parity is on.
    QCOMPARE(bool(t.c_iflag & INPCK), parity != QChar('N'));
}

void TestSerial::modem_lines_are_tolerated_on_a_pty() {
    // A pty has no modem lines; asking for them must not fail the open.
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.dtr = true;
    port.rts = true;
    port.open();
    port.set_dtr(false);
    port.set_rts(false);
    QVERIFY(!port.dtr);
    QVERIFY(!port.rts);
    port.write("ok");
    QVERIFY(dev.wait_received(2));
}

void TestSerial::a_break_lasts_its_length_and_close_ends_it() {
    // A pty takes the break without a line to hold; the port still keeps it for its length,
    // and no status lines are shown for it (ENOTTY), open or closed.
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    QVERIFY(!port.modem_status());
    port.open();
    QVERIFY(!port.modem_status());
    QVERIFY(!port.modem_status());
    QElapsedTimer t;
    t.start();
    port.send_break(std::chrono::milliseconds(300));
    QVERIFY2(t.elapsed() >= 300, qPrintable(QString::number(t.elapsed())));
    // A close during a long break ends it at once and says so to the breaking thread.
    std::atomic<bool> not_open{false};
    std::atomic<bool> started{false};
    std::thread breaker([&] {
        started = true;
        try {
            port.send_break(std::chrono::seconds(120));
        } catch (const SerialPortNotOpen&) {
            not_open = true;
        }
    });
    while (!started)
        QThread::msleep(5);
    QThread::msleep(100);
    t.restart();
    port.close();
    breaker.join();
    QVERIFY(not_open);
    QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
    port.open();
    port.write("ok");
    QVERIFY(dev.wait_received(2));
}

void TestSerial::a_pty_has_no_line_error_counts() {
    // The driver refuses TIOCGICOUNT; that is "no counts", not a failure of the port.
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    QVERIFY(!port.line_errors());
    port.open();
    QVERIFY(!port.line_errors());
    port.write("ok");
    QVERIFY(dev.wait_received(2));
    port.close();
    QVERIFY(!port.line_errors());
}

void TestSerial::every_byte_value_passes_unchanged() {
    // Catches any termios processing left on: CR/LF mapping, XON/XOFF,
    // signal characters, echo, 7-bit stripping.
    PtyDevice dev;
    cook(path_of(dev));
    SerialPort port;
    port.port = path_of(dev);
    port.timeout = 0;
    port.open();

    QByteArray all;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            all.append(char(b));

    QCOMPARE(port.write(std::string_view(all.constData(), size_t(all.size()))), size_t(all.size()));
    QVERIFY(dev.wait_received(all.size()));
    QCOMPARE(dev.received(), all);

    dev.send(all);
    QCOMPARE(bytes_of(read_all(port, size_t(all.size()))), all);
    // Nothing was echoed back to the device.
    QThread::msleep(100);
    QCOMPARE(dev.received().size(), all.size());
}

void TestSerial::read_returns_once_n_bytes_arrived() {
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.timeout = 60;
    port.open();

    dev.send("0123456789", 100);
    QElapsedTimer t;
    t.start();
    QCOMPARE(port.read(4), std::string("0123"));
    QCOMPARE(port.read(6), std::string("456789"));
    // Well below the 60 s time-out: the reads ended on the count.
    QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
}

void TestSerial::read_gathers_until_the_time_out() {
    // Bytes that come in pieces within one time-out form one read.
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.timeout = 2.0;
    port.open();

    QElapsedTimer t;
    t.start();
    dev.send("a");
    dev.send("b", 50);
    dev.send("c", 50);
    QCOMPARE(port.read(100), std::string("abc"));
    QVERIFY2(t.elapsed() >= 1900, qPrintable(QString::number(t.elapsed())));
}

void TestSerial::zero_time_out_returns_at_once() {
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.timeout = 0;
    port.open();

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 20; ++i)
        QCOMPARE(port.read(10), std::string());
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));

    dev.send("xyz");
    QTRY_COMPARE_WITH_TIMEOUT(port.in_waiting(), size_t(3), 10000);
    QCOMPARE(port.read(10), std::string("xyz"));
    QCOMPARE(port.in_waiting(), size_t(0));
}

void TestSerial::time_out_change_applies_to_the_next_read() {
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.timeout = 0.5;
    port.open();

    // The read under way keeps the time-out it began with...
    std::atomic<bool> reading{false};
    qint64 first_ms = -1;
    std::thread reader([&] {
        QElapsedTimer t;
        t.start();
        reading = true;
        port.read(10);
        first_ms = t.elapsed();
    });
    while (!reading)
        QThread::msleep(1);
    QThread::msleep(200);
    port.timeout = 120;
    reader.join();
    qInfo("the read under way took %lld ms", first_ms);
    // Its 0.5 s, with room for a loaded machine's late wake-up (measured under load: well
    // below 100 ms late); the new 120 s would be far beyond.
    QVERIFY2(first_ms >= 450 && first_ms < 1500, qPrintable(QString::number(first_ms)));

    // ...and the next one takes the new value: it outlasts the old 0.5 s.
    QElapsedTimer t;
    t.start();
    dev.send("q", 1200);
    QCOMPARE(port.read(1), std::string("q"));
    QVERIFY2(t.elapsed() >= 1000, qPrintable(QString::number(t.elapsed())));

    // A per-read time-out leaves the setting alone.
    char c;
    QCOMPARE(port.read(&c, 1, 0.05), size_t(0));
    QCOMPARE(port.timeout.load(), 120.0);
}

void TestSerial::close_wakes_a_blocked_read() {
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.timeout = 120;
    port.open();

    bool not_open = false;
    std::thread reader([&] {
        try {
            port.read(10);
        } catch (const SerialPortNotOpen&) {
            not_open = true;
        }
    });
    QThread::msleep(200);
    QElapsedTimer t;
    t.start();
    port.close();
    reader.join();
    QVERIFY(not_open);
    QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!port.is_open());

    // The port opens again and works.
    port.timeout = 5;
    port.open();
    dev.send("again");
    QCOMPARE(port.read(5), std::string("again"));
}

void TestSerial::unplug_fails_io_with_a_clear_message_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("during"); // unplugged while the read waits
    QTest::newRow("read after unplug") << "read" << false;
    QTest::newRow("read waiting at unplug") << "read" << true;
    QTest::newRow("write after unplug") << "write" << false;
}

void TestSerial::unplug_fails_io_with_a_clear_message() {
    QFETCH(QString, op);
    QFETCH(bool, during);

    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.timeout = 60;
    port.open();

    std::string message;
    bool other_failure = false;
    auto attempt = [&] {
        try {
            if (op == QLatin1String("read"))
                port.read(10);
            else
                port.write("hello");
        } catch (const SerialPortNotOpen&) {
            other_failure = true;
        } catch (const SerialPortError& e) {
            message = e.what();
        }
    };
    QElapsedTimer t;
    t.start();
    if (during) {
        std::thread reader(attempt);
        QThread::msleep(200);
        dev.disappear();
        reader.join();
    } else {
        dev.disappear();
        attempt();
    }
    QVERIFY(!other_failure);
    QVERIFY2(QString::fromStdString(message).contains(QLatin1String("device disconnected")), message.c_str());
    QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
    // The port stays open until someone closes it.
    QVERIFY(port.is_open());
    port.close();
    QVERIFY(!port.is_open());
}

void TestSerial::input_and_output_buffers() {
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.timeout = 0;
    port.open();

    dev.send("stale");
    QTRY_COMPARE_WITH_TIMEOUT(port.in_waiting(), size_t(5), 10000);
    port.reset_input_buffer();
    QCOMPARE(port.in_waiting(), size_t(0));
    dev.send("fresh");
    QCOMPARE(read_all(port, 5), std::string("fresh"));

    port.write("sent");
    port.flush();
    QVERIFY(dev.wait_received(4));
    QCOMPARE(dev.received(), QByteArray("sent"));
    port.reset_output_buffer();
}

void TestSerial::stalled_write_ends_data() {
    QTest::addColumn<QString>("how"); // what ends the write
    QTest::addColumn<bool>("behind"); // the write waits behind another stalled write
    QTest::addColumn<QString>("message");
    QTest::newRow("stall time-out") << "stall" << false << "the device took no data for 0.3 s";
    for (bool behind : {false, true}) {
        const char* tag = behind ? " (waiting behind another write)" : "";
        QTest::addRow("cancel flag%s", tag) << "cancel" << behind << "write cancelled";
        QTest::addRow("abort_writes%s", tag)
            << "abort" << behind << "Attempting to use a port that is not open";
        QTest::addRow("close%s", tag) << "close" << behind << "Attempting to use a port that is not open";
    }
}

// A device that stops reading: a write that the driver can take no more of must end by
// itself after the stall time-out, or at once when its sender gives it up or the port
// closes, also while it still waits for another write to finish; what the driver took
// before is reported, and that much is what the device finally gets.
void TestSerial::stalled_write_ends() {
    QFETCH(QString, how);
    QFETCH(bool, behind);
    QFETCH(QString, message);

    PtyDevice dev;
    dev.set_reading(false);
    SerialPort port;
    port.port = path_of(dev);
    port.open();
    port.stall_timeout = 120;

    // Far more than the pseudo-terminal holds.
    const std::string block(256 * 1024, 'x');
    std::thread first;
    if (behind) {
        // This one holds the write lock, stalled until the port closes.
        first = std::thread([&] {
            try {
                port.write(block);
            } catch (const SerialPortError&) {
            }
        });
        // It has filled the pseudo-terminal (in microseconds) and waits for room.
        qsizetype full = -1;
        QTRY_VERIFY_WITH_TIMEOUT(dev.unread() > 0 && dev.unread() == std::exchange(full, dev.unread()),
                                 10000);
    }
    if (how == QLatin1String("stall")) port.stall_timeout = 0.3;

    std::atomic<bool> cancel{false};
    std::string what;
    std::size_t sent = 0;
    bool cancelled = false, not_open = false;
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        try {
            port.write(block, WriteStop{&cancel, 0});
        } catch (const SerialPortCancelled& e) {
            cancelled = true;
            what = e.what();
            sent = e.sent;
        } catch (const SerialPortNotOpen& e) {
            not_open = true;
            what = e.what();
            sent = e.sent;
        } catch (const SerialPortError& e) {
            what = e.what();
            sent = e.sent;
        }
        ended = true;
    });
    if (how != QLatin1String("stall")) {
        // Stalled (or waiting) until something ends it.
        QTRY_VERIFY_WITH_TIMEOUT(behind || dev.unread() > 0, 10000);
        QTest::qWait(300);
        QVERIFY(!ended);
    }
    QElapsedTimer clock;
    clock.start();
    if (how == QLatin1String("cancel"))
        cancel = true;
    else if (how == QLatin1String("abort"))
        port.abort_writes();
    else if (how == QLatin1String("close"))
        port.close();
    // Generous for a loaded machine; without an end it would wait for ever.
    QTRY_VERIFY_WITH_TIMEOUT(ended, 15000);
    const qint64 took = clock.elapsed();
    writer.join();
    QVERIFY2(QString::fromStdString(what).contains(message), what.c_str());
    QCOMPARE(cancelled, how == QLatin1String("cancel"));
    QCOMPARE(not_open, how == QLatin1String("abort") || how == QLatin1String("close"));
    if (how != QLatin1String("stall")) QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    QCOMPARE(port.is_open(), how != QLatin1String("close"));

    // The write that waited behind another one handed nothing to the driver.
    if (behind)
        QCOMPARE(sent, std::size_t(0));
    else
        QVERIFY(sent > 0 && sent < block.size());

    if (how == QLatin1String("abort")) {
        // Refused until the port is closed; the next open writes again.
        QVERIFY_THROWS_EXCEPTION(SerialPortNotOpen, port.write("late"));
    }
    port.close();
    if (first.joinable()) first.join();
    if (!behind) {
        // The device gets exactly what the driver took.
        dev.set_reading(true);
        QVERIFY(dev.wait_received(qsizetype(sent)));
        QTest::qWait(200);
        QCOMPARE(dev.received().size(), qsizetype(sent));
    }
    dev.set_reading(true);
    port.open();
    port.write("again");
    QTRY_VERIFY_WITH_TIMEOUT(dev.received().endsWith("again"), 10000);
}

void TestSerial::write_of_an_earlier_open_sends_nothing() {
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    QCOMPARE(port.session(), std::uint64_t(0));
    port.open();
    const std::uint64_t first = port.session();
    QVERIFY(first != 0);
    port.write("1", WriteStop{nullptr, first});
    port.close();
    QVERIFY_THROWS_EXCEPTION(SerialPortNotOpen, port.write("2", WriteStop{nullptr, first}));
    port.open();
    QVERIFY(port.session() != first);
    // Queued while the first open lasted, its turn came after the port was opened again.
    QVERIFY_THROWS_EXCEPTION(SerialPortNotOpen, port.write("3", WriteStop{nullptr, first}));
    port.write("4", WriteStop{nullptr, port.session()});
    port.write("5");
    QVERIFY(dev.wait_received(3));
    QTest::qWait(100);
    QCOMPARE(dev.received(), QByteArray("145"));
}

void TestSerial::read_some_waits_for_the_first_byte_only() {
    PtyDevice dev;
    SerialPort port;
    port.port = path_of(dev);
    port.timeout = 0;
    port.open();
    char buf[16];

    // Nothing comes: it waits its time, then returns nothing.
    QElapsedTimer t;
    t.start();
    QCOMPARE(port.read_some(buf, sizeof buf, 0.2), size_t(0));
    QVERIFY2(t.elapsed() >= 150, qPrintable(QString::number(t.elapsed())));

    // A byte that comes ends the wait at once, long before the time given.
    t.restart();
    dev.send("abc", 300);
    const std::size_t n = port.read_some(buf, sizeof buf, 60);
    QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(n >= 1 && n <= 3);
    std::string got(buf, n);
    got += read_all(port, 3 - n);
    QCOMPARE(got, std::string("abc"));

    // Close wakes it.
    std::atomic<bool> not_open{false};
    std::thread waiter([&] {
        try {
            port.read_some(buf, sizeof buf, 120);
        } catch (const SerialPortNotOpen&) {
            not_open = true;
        }
    });
    QThread::msleep(100);
    port.close();
    waiter.join();
    QVERIFY(not_open);
}

QTEST_GUILESS_MAIN(TestSerial)
#include "test_serial.moc"
