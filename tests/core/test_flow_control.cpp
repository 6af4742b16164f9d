// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Flow control and RS-485 of the serial port layer. XON/XOFF runs through the real tty layer of
// a pseudo-terminal (the device stops and resumes the port's writes); what a pseudo-terminal
// cannot show (RTS/CTS, RS-485) is checked in the exact settings the port hands to the driver,
// through replaced device calls (LineCalls, ModemCalls).
#include "pty_device.h"
#include "serial_port.h"

#include <QElapsedTimer>
#include <QTest>

// The kernel's termios2 and serial_rs485, as the port hands them over. (Not <termios.h>: the
// two definitions do not mix.)
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(FlowControl)

namespace {

// Records every line setting and RS-485 structure. The line settings also go to the driver
// (the data still flow through the pseudo-terminal); RS-485 is answered with `rs485_errno`
// in place of a driver that has it.
class RecordingLine : public LineCalls {
public:
    int set_termios(int fd, const termios2& tio) override {
        {
            std::lock_guard guard(lock);
            settings.push_back(tio);
        }
        return ::ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno;
    }
    int set_rs485(int, const serial_rs485& rs) override {
        std::lock_guard guard(lock);
        rs485.push_back(rs);
        return rs485_errno;
    }
    termios2 last() {
        std::lock_guard guard(lock);
        return settings.empty() ? termios2{} : settings.back();
    }
    std::mutex lock;
    std::vector<termios2> settings;
    std::vector<serial_rs485> rs485;
    int rs485_errno = 0;
};

// A device with modem lines that records what the port drives.
class RecordingModem : public ModemCalls {
public:
    void set_line(ModemLine line, bool on) override {
        std::lock_guard guard(lock);
        calls.push_back({line, on});
    }
    void send_break(std::chrono::milliseconds) override {}
    std::optional<ModemStatus> status() override { return ModemStatus{}; }
    std::vector<std::pair<ModemLine, bool>> take() {
        std::lock_guard guard(lock);
        return std::exchange(calls, {});
    }
    std::mutex lock;
    std::vector<std::pair<ModemLine, bool>> calls;
};

// The flow control bits of a line setting, as one text: "CRTSCTS IXON IXOFF ..." in that order.
QString flow_bits(const termios2& t) {
    QStringList bits;
    if (t.c_cflag & CRTSCTS) bits << QStringLiteral("CRTSCTS");
    if (t.c_iflag & IXON) bits << QStringLiteral("IXON");
    if (t.c_iflag & IXOFF) bits << QStringLiteral("IXOFF");
    if (t.c_iflag & IXANY) bits << QStringLiteral("IXANY");
    return bits.join(QLatin1Char(' '));
}

// Reads until `n` bytes came (or 10 s passed).
QByteArray read_n(SerialPort& port, qsizetype n) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    char buf[4096];
    while (got.size() < n && t.elapsed() < 10000)
        got.append(buf, qsizetype(port.read(
                            buf, std::min<std::size_t>(sizeof buf, std::size_t(n - got.size())), 0.1)));
    return got;
}

QByteArray pattern(qsizetype n) {
    QByteArray b(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char('a' + i % 26);
    return b;
}

} // namespace

class TestFlowControl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The flow control bits reach the driver at open, and a change on the open port replaces
    // them at once, leaving the rest of the line setting as it was.
    void flow_bits_reach_the_driver_data() {
        QTest::addColumn<FlowControl>("at_open");
        QTest::addColumn<QString>("bits_at_open");
        QTest::addColumn<FlowControl>("then");
        QTest::addColumn<QString>("bits_then");
        QTest::newRow("none, then RTS/CTS") << FlowControl::None << "" << FlowControl::RtsCts << "CRTSCTS";
        QTest::newRow("RTS/CTS, then XON/XOFF")
            << FlowControl::RtsCts << "CRTSCTS" << FlowControl::XonXoff << "IXON IXOFF";
        QTest::newRow("XON/XOFF, then none")
            << FlowControl::XonXoff << "IXON IXOFF" << FlowControl::None << "";
    }
    void flow_bits_reach_the_driver() {
        QFETCH(FlowControl, at_open);
        QFETCH(QString, bits_at_open);
        QFETCH(FlowControl, then);
        QFETCH(QString, bits_then);
        PtyDevice dev;
        {
            // A tty left with every flow flag by another program: the port sets its own.
            const int fd = ::open(dev.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            termios2 t{};
            ::ioctl(fd, TCGETS2, &t);
            t.c_cflag |= CRTSCTS;
            t.c_iflag |= IXON | IXOFF | IXANY;
            ::ioctl(fd, TCSETS2, &t);
            ::close(fd);
        }
        RecordingLine line;
        SerialPort port;
        port.port = dev.path().toStdString();
        port.baudrate = 115200;
        port.line_calls = &line;
        port.flow_control = at_open;
        port.open();
        QCOMPARE(line.settings.size(), std::size_t(1));
        const termios2 opened = line.last();
        QCOMPARE(flow_bits(opened), bits_at_open);
        if (at_open == FlowControl::XonXoff) {
            QCOMPARE(int(opened.c_cc[VSTART]), 0x11);
            QCOMPARE(int(opened.c_cc[VSTOP]), 0x13);
        }

        port.set_flow_control(then);
        QCOMPARE(line.settings.size(), std::size_t(2));
        termios2 changed = line.last();
        QCOMPARE(flow_bits(changed), bits_then);
        QCOMPARE(port.flow_control.load(), then);
        // Only the flow control bits moved.
        const tcflag_t flow_c = CRTSCTS, flow_i = IXON | IXOFF | IXANY;
        QCOMPARE(changed.c_cflag & ~flow_c, opened.c_cflag & ~flow_c);
        QCOMPARE(changed.c_iflag & ~flow_i, opened.c_iflag & ~flow_i);
        QCOMPARE(changed.c_ospeed, speed_t(115200));
        // And they are what the driver holds now.
        termios2 held{};
        const int fd = ::open(dev.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::ioctl(fd, TCGETS2, &held);
        ::close(fd);
        QCOMPARE(flow_bits(held), bits_then);

        // The same choice again changes nothing; a closed port keeps it for the next open.
        port.set_flow_control(then);
        QCOMPARE(line.settings.size(), std::size_t(2));
        port.close();
        port.set_flow_control(at_open);
        QCOMPARE(line.settings.size(), std::size_t(2));
        port.open();
        QCOMPARE(flow_bits(line.last()), bits_at_open);
    }

    // While RTS/CTS is on, RTS is the driver's: the port neither sets it at open nor on request,
    // and gives it the state asked for meanwhile once the driver lets it go.
    void rts_is_left_to_the_driver() {
        PtyDevice dev;
        RecordingModem modem;
        SerialPort port;
        port.port = dev.path().toStdString();
        port.modem_calls = &modem;
        port.dtr = true;
        port.rts = true;
        port.flow_control = FlowControl::RtsCts;
        port.open();
        using Calls = std::vector<std::pair<ModemLine, bool>>;
        QCOMPARE(modem.take(), (Calls{{ModemLine::Dtr, true}}));
        port.set_rts(false);
        port.set_dtr(false);
        QCOMPARE(modem.take(), (Calls{{ModemLine::Dtr, false}}));
        port.set_flow_control(FlowControl::XonXoff);
        QCOMPARE(modem.take(), (Calls{{ModemLine::Rts, false}}));
        port.set_rts(true);
        QCOMPARE(modem.take(), (Calls{{ModemLine::Rts, true}}));
        port.set_flow_control(FlowControl::RtsCts);
        port.set_rts(false);
        QCOMPARE(modem.take(), Calls{});
        QCOMPARE(port.rts, false);
    }

    // Linux drivers have no DTR/DSR flow control: asked for, it is refused in so many words,
    // at open (the port stays closed) and on an open port (the flow control stays as it was).
    void dtr_dsr_is_refused_on_linux() {
        PtyDevice dev;
        SerialPort port;
        port.port = dev.path().toStdString();
        port.flow_control = FlowControl::DtrDsr;
        try {
            port.open();
            QFAIL("DTR/DSR was accepted");
        } catch (const SerialPortError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(
                         QStringLiteral("DTR/DSR flow control exists on Windows only")),
                     e.what());
        }
        QVERIFY(!port.is_open());
        port.flow_control = FlowControl::XonXoff;
        port.open();
        QVERIFY_THROWS_EXCEPTION(SerialPortError, port.set_flow_control(FlowControl::DtrDsr));
        QCOMPARE(port.flow_control.load(), FlowControl::XonXoff);
    }

    // RS-485 reaches the driver as the exact structure at open; off, the driver's mode is left
    // alone; a driver that refuses it fails the open, saying why.
    void rs485_reaches_the_driver_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("on_send");
        QTest::addColumn<bool>("after_send");
        QTest::addColumn<int>("before_ms");
        QTest::addColumn<int>("after_ms");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<quint32>("flags");
        QTest::newRow("off") << false << true << false << 0 << 0 << 0 << quint32(0);
        QTest::newRow("RTS on send") << true << true << false << 0 << 0 << 0
                                     << quint32(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND);
        QTest::newRow("RTS after send, delays") << true << false << true << 3 << 1000 << 0
                                                << quint32(SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND);
        QTest::newRow("both levels") << true << true << true << 1 << 2 << 0
                                     << quint32(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND |
                                                SER_RS485_RTS_AFTER_SEND);
        QTest::newRow("refused: EINVAL") << true << true << false << 0 << 0 << EINVAL
                                         << quint32(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND);
        QTest::newRow("refused: EIO")
            << true << true << false << 0 << 0 << EIO << quint32(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND);
        QTest::newRow("delay 1001") << true << true << false << 0 << 1001 << -1 << quint32(0);
    }
    void rs485_reaches_the_driver() {
        QFETCH(bool, enabled);
        QFETCH(bool, on_send);
        QFETCH(bool, after_send);
        QFETCH(int, before_ms);
        QFETCH(int, after_ms);
        QFETCH(int, refusal);
        QFETCH(quint32, flags);
        PtyDevice dev;
        RecordingLine line;
        line.rs485_errno = refusal > 0 ? refusal : 0;
        SerialPort port;
        port.port = dev.path().toStdString();
        port.line_calls = &line;
        port.rs485 = Rs485{enabled, on_send, after_send, before_ms, after_ms};
        std::string what;
        try {
            port.open();
        } catch (const SerialPortError& e) {
            what = e.what();
        }
        if (refusal != 0) {
            QVERIFY(!port.is_open());
            const QString text = QString::fromStdString(what);
            QVERIFY2(
                text.startsWith(QStringLiteral("could not open port ") + dev.path() + QStringLiteral(": ")),
                what.c_str());
            if (refusal < 0) {
                QVERIFY2(text.contains(QStringLiteral("invalid RS-485 delay")), what.c_str());
                QVERIFY(line.rs485.empty());
                return;
            }
            QVERIFY2(text.contains(QStringLiteral("RS-485 mode refused by the device")), what.c_str());
            QVERIFY2(text.contains(QString::fromUtf8(std::strerror(refusal))), what.c_str());
            // A driver without the mode gets the advice to switch it off.
            QCOMPARE(text.contains(QStringLiteral("switch RS-485 off")), refusal == EINVAL);
        } else {
            QVERIFY2(what.empty(), what.c_str());
            QVERIFY(port.is_open());
        }
        if (!enabled) {
            QVERIFY(line.rs485.empty());
            return;
        }
        QCOMPARE(line.rs485.size(), std::size_t(1));
        serial_rs485 expected{};
        expected.flags = flags;
        expected.delay_rts_before_send = __u32(before_ms);
        expected.delay_rts_after_send = __u32(after_ms);
        // The whole structure, padding and reserved fields (0) too.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(&line.rs485[0]), sizeof(serial_rs485)),
                 QByteArray(reinterpret_cast<const char*>(&expected), sizeof(serial_rs485)));
    }

    // A pseudo-terminal has no RS-485 mode: the real driver call fails, and so does the open,
    // with the reason and what to do.
    void rs485_on_a_pty_fails_the_open_clearly() {
        PtyDevice dev;
        SerialPort port;
        port.port = dev.path().toStdString();
        port.rs485.enabled = true;
        try {
            port.open();
            QFAIL("a pseudo-terminal took RS-485");
        } catch (const SerialPortError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("could not open port ") + dev.path() +
                         QStringLiteral(
                             ": RS-485 mode refused by the device, which has none (a pseudo-terminal or "
                             "an adapter without RS-485); switch RS-485 off in the settings. [Errno %1] %2")
                             .arg(ENOTTY)
                             .arg(QString::fromUtf8(std::strerror(ENOTTY))));
        }
        QVERIFY(!port.is_open());
        // Off again, the same device opens.
        port.rs485.enabled = false;
        port.open();
        QVERIFY(port.is_open());
    }

    // XON/XOFF through the tty layer: the device's XOFF (^S) stops the port's writes, XON (^Q)
    // resumes them, and every byte arrives once, in order. Without flow control ^S is data.
    void xoff_stops_writes_until_xon_data() {
        QTest::addColumn<FlowControl>("flow");
        QTest::newRow("XON/XOFF") << FlowControl::XonXoff;
        QTest::newRow("none: ^S is data") << FlowControl::None;
    }
    void xoff_stops_writes_until_xon() {
        QFETCH(FlowControl, flow);
        PtyDevice dev;
        SerialPort port;
        port.port = dev.path().toStdString();
        port.flow_control = flow;
        port.open();
        // The marker comes after the XOFF: once it is read, the tty layer has taken the XOFF.
        dev.send(QByteArray("\x13M"));
        const QByteArray first = read_n(port, flow == FlowControl::XonXoff ? 1 : 2);
        QCOMPARE(first, flow == FlowControl::XonXoff ? QByteArray("M") : QByteArray("\x13M"));

        const QByteArray data = pattern(64 * 1024);
        std::atomic<bool> done{false};
        std::size_t written = 0;
        std::string failure;
        std::thread writer([&] {
            try {
                written = port.write(std::string_view(data.constData(), std::size_t(data.size())));
            } catch (const SerialPortError& e) {
                failure = e.what();
            }
            done = true;
        });
        if (flow == FlowControl::XonXoff) {
            // Stopped: nothing reaches the device however long it waits (here 500 ms).
            QTest::qWait(500);
            QCOMPARE(dev.received().size(), qsizetype(0));
            QVERIFY(!done);
            dev.send(QByteArray("\x11"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        writer.join();
        QVERIFY2(failure.empty(), failure.c_str());
        QCOMPARE(written, std::size_t(data.size()));
        QVERIFY(dev.wait_received(data.size(), 20000));
        QCOMPARE(dev.received(), data);
    }

    // An XOFF held longer than the stall time-out fails the write with the reason; what the
    // driver took before goes out after the XON, and the port writes again.
    void xoff_longer_than_the_stall_time_out_fails_the_write() {
        PtyDevice dev;
        SerialPort port;
        port.port = dev.path().toStdString();
        port.flow_control = FlowControl::XonXoff;
        port.open();
        port.stall_timeout = 0.5;
        dev.send(QByteArray("\x13M"));
        QCOMPARE(read_n(port, 1), QByteArray("M"));
        QElapsedTimer clock;
        clock.start();
        try {
            port.write("held");
            QFAIL("the write passed an XOFF");
        } catch (const SerialPortError& e) {
            QVERIFY2(
                QString::fromUtf8(e.what()).contains(QStringLiteral("the device took no data for 0.5 s")),
                e.what());
            QCOMPARE(e.sent, std::size_t(0));
        }
        QVERIFY(clock.elapsed() >= 400);
        dev.send(QByteArray("\x11N"));
        QCOMPARE(read_n(port, 1), QByteArray("N"));
        port.write("again");
        QVERIFY(dev.wait_received(5));
        QCOMPARE(dev.received(), QByteArray("again"));
    }
};

QTEST_GUILESS_MAIN(TestFlowControl)
#include "test_flow_control.moc"
