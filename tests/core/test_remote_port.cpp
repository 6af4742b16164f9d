// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Ports on another machine: rfc2217:// and tcp:// against the real ser2net on 127.0.0.1,
// serving a pseudo-terminal. Settings that a pseudo-terminal drops are checked in the
// commands the server receives, through a recording relay between the port and ser2net.
#include "com.h"
#include "errors.h"
#include "pty_device.h"
#include "pty_flow.h"
#include "ser2net_server.h"
#include "slow_lookup.h"
#include "telnet_rfc2217.h"
#include "test_data.h"
#include "xmodem.h"
#include "xmodem_peer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <future>
#include <thread>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(FlowControl)

namespace {

QByteArray all_bytes(int times) {
    QByteArray b;
    for (int t = 0; t < times; ++t)
        for (int i = 0; i < 256; ++i)
            b.append(char(i));
    return b;
}

// The output rate the pseudo-terminal holds now (set through ser2net), 0 when unreadable.
unsigned pty_rate(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct termios2 t {};
    const int r = ::ioctl(fd, TCGETS2, &t);
    ::close(fd);
    return r == 0 ? unsigned(t.c_ospeed) : 0;
}

// Reads from the port until `n` bytes came or 20 s passed.
QByteArray read_n(SerialPort& p, qsizetype n) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    char buf[4096];
    while (got.size() < n && t.elapsed() < 20000)
        got.append(
            buf, qsizetype(p.read(buf, std::min<std::size_t>(sizeof buf, std::size_t(n - got.size())), 0.2)));
    return got;
}

// The value of the last command `code` the relay saw, or none.
std::optional<QByteArray> last_command(const Relay& relay, int code) {
    std::optional<QByteArray> v;
    for (const auto& c : relay.commands())
        if (c.first == code) v = c.second;
    return v;
}

int count_command(const Relay& relay, int code, const QByteArray& value) {
    int n = 0;
    for (const auto& c : relay.commands())
        n += c.first == code && c.second == value;
    return n;
}

} // namespace

class TestRemotePort : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (Ser2net::program().isEmpty()) QSKIP("ser2net is not installed (Debian package ser2net)");
    }

    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("rfc2217");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("service");
        QTest::newRow("tty") << "/dev/ttyUSB0" << false << false << ""
                             << "";
        QTest::newRow("COM") << "COM3" << false << false << ""
                             << "";
        QTest::newRow("rfc2217") << "rfc2217://lab-rack:2001" << true << true << "lab-rack"
                                 << "2001";
        QTest::newRow("scheme in capitals") << "RFC2217://10.0.0.7:7000/" << true << true << "10.0.0.7"
                                            << "7000";
        QTest::newRow("tcp") << "tcp://127.0.0.1:4000" << true << false << "127.0.0.1"
                             << "4000";
        QTest::newRow("IPv6") << "tcp://[::1]:4000" << true << false << "::1"
                              << "4000";
        QTest::newRow("no port") << "tcp://bench" << true << false << "bench"
                                 << "";
    }
    void names() {
        QFETCH(QString, name);
        QFETCH(bool, network);
        QFETCH(bool, rfc2217);
        QFETCH(QString, host);
        QFETCH(QString, service);
        const std::optional<NetAddress> a = net_address(name.toStdString());
        QCOMPARE(a.has_value(), network);
        if (!a) return;
        QCOMPARE(a->rfc2217, rfc2217);
        QCOMPARE(QString::fromStdString(a->host), host);
        QCOMPARE(QString::fromStdString(a->service), service);
    }

    // Every byte value both ways, several times over; 0xFF is doubled on the Telnet wire.
    void data_both_ways_data() {
        QTest::addColumn<bool>("telnet");
        QTest::newRow("rfc2217") << true;
        QTest::newRow("raw tcp") << false;
    }
    void data_both_ways() {
        QFETCH(bool, telnet);
        PtyDevice dev;
        Ser2net server;
        QVERIFY2(server.start(telnet ? Ser2net::Mode::Rfc2217 : Ser2net::Mode::Raw, dev.path()),
                 qPrintable(server.why()));
        Relay relay(server.port());
        SerialPort p;
        p.port = QStringLiteral("%1://127.0.0.1:%2")
                     .arg(telnet ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
                     .arg(relay.port())
                     .toStdString();
        p.baudrate = 115200;
        p.open();
        QVERIFY(p.is_open());

        const QByteArray data = all_bytes(16);
        QCOMPARE(p.write(std::string_view(data.constData(), std::size_t(data.size()))),
                 std::size_t(data.size()));
        QVERIFY(dev.wait_received(data.size(), 20000));
        QCOMPARE(dev.received(), data);
        // On the wire: each 0xFF twice with Telnet, once raw.
        const QByteArray wire = relay.from_client();
        if (telnet) {
            const std::string escaped = rfc2217::escape(data.toStdString());
            QVERIFY(wire.contains(QByteArray(escaped.data(), qsizetype(escaped.size()))));
        } else {
            QCOMPARE(wire, data);
        }

        dev.send(data);
        QCOMPARE(read_n(p, data.size()), data);
        p.close();
    }

    // Line settings and line controls arrive at the server as RFC 2217 commands; the rate also
    // reaches the pseudo-terminal behind ser2net.
    void settings_reach_the_server_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<double>("stop");
        QTest::addColumn<bool>("dtr");
        QTest::addColumn<bool>("rts");
        QTest::addColumn<int>("parity_code");
        QTest::addColumn<int>("stop_code");
        QTest::newRow("115200 8N1 DTR") << 115200 << 8 << "N" << 1.0 << true << false << 1 << 1;
        QTest::newRow("custom 74880 7E2 RTS") << 74880 << 7 << "E" << 2.0 << false << true << 3 << 2;
        QTest::newRow("9600 5O1.5") << 9600 << 5 << "O" << 1.5 << true << true << 2 << 3;
        QTest::newRow("1200 6M1") << 1200 << 6 << "M" << 1.0 << false << false << 4 << 1;
        QTest::newRow("custom 250000 8S1") << 250000 << 8 << "S" << 1.0 << false << false << 5 << 1;
    }
    void settings_reach_the_server() {
        QFETCH(int, baud);
        QFETCH(int, bits);
        QFETCH(QString, parity);
        QFETCH(double, stop);
        QFETCH(bool, dtr);
        QFETCH(bool, rts);
        QFETCH(int, parity_code);
        QFETCH(int, stop_code);
        PtyDevice dev;
        Ser2net server;
        QVERIFY2(server.start(Ser2net::Mode::Rfc2217, dev.path()), qPrintable(server.why()));
        Relay relay(server.port());
        SerialPort p;
        p.port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(relay.port()).toStdString();
        p.baudrate = baud;
        p.bytesize = bits;
        p.parity = parity.at(0).toLatin1();
        p.stopbits = stop;
        p.dtr = dtr;
        p.rts = rts;
        p.open();

        // open() has waited for the server's answers: the rate is on the device already.
        QCOMPARE(pty_rate(dev.path()), unsigned(baud));
        const char rate[4] = {char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)};
        QTRY_VERIFY_WITH_TIMEOUT(last_command(relay, rfc2217::set_control).has_value(), 20000);
        QCOMPARE(last_command(relay, rfc2217::set_baudrate).value_or(""), QByteArray(rate, 4));
        QCOMPARE(last_command(relay, rfc2217::set_datasize).value_or(""), QByteArray(1, char(bits)));
        QCOMPARE(last_command(relay, rfc2217::set_parity).value_or(""), QByteArray(1, char(parity_code)));
        QCOMPARE(last_command(relay, rfc2217::set_stopsize).value_or(""), QByteArray(1, char(stop_code)));
        QTRY_COMPARE_WITH_TIMEOUT(
            count_command(relay, rfc2217::set_control, QByteArray(1, char(dtr ? 8 : 9))), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            count_command(relay, rfc2217::set_control, QByteArray(1, char(rts ? 11 : 12))), 1, 20000);

        // Lines switched while open, a break, and the buffers discarded.
        p.set_dtr(!dtr);
        p.set_rts(!rts);
        p.send_break(std::chrono::milliseconds(20));
        p.reset_input_buffer();
        p.reset_output_buffer();
        QTRY_COMPARE_WITH_TIMEOUT(count_command(relay, rfc2217::purge_data, "\x02"), 1, 20000);
        QCOMPARE(count_command(relay, rfc2217::set_control, QByteArray(1, char(!dtr ? 8 : 9))), 1);
        QCOMPARE(count_command(relay, rfc2217::set_control, QByteArray(1, char(!rts ? 11 : 12))), 1);
        QCOMPARE(count_command(relay, rfc2217::set_control, "\x05"), 1);
        QCOMPARE(count_command(relay, rfc2217::set_control, "\x06"), 1);
        QCOMPARE(count_command(relay, rfc2217::purge_data, "\x01"), 1);
        // The connection still carries data after all that.
        p.write("after");
        QVERIFY(dev.wait_received(5, 20000));
        QCOMPARE(dev.received(), QByteArray("after"));
    }

    // The flow control goes to the server as its SET-CONTROL value, at open in place of the
    // query and at once on the open port, and ser2net sets it on its device. None at open
    // leaves the server's setting alone, as before.
    void flow_control_reaches_the_server_data() {
        QTest::addColumn<FlowControl>("at_open");
        QTest::addColumn<int>("open_value");
        QTest::addColumn<QString>("open_bits");
        QTest::addColumn<FlowControl>("then");
        QTest::addColumn<int>("then_value");
        QTest::addColumn<QString>("then_bits");
        QTest::newRow("RTS/CTS, then none")
            << FlowControl::RtsCts << 3 << "CRTSCTS" << FlowControl::None << 1 << "";
        QTest::newRow("XON/XOFF, then RTS/CTS")
            << FlowControl::XonXoff << 2 << "IXON IXOFF" << FlowControl::RtsCts << 3 << "CRTSCTS";
        QTest::newRow("none, then XON/XOFF")
            << FlowControl::None << 0 << "" << FlowControl::XonXoff << 2 << "IXON IXOFF";
    }
    void flow_control_reaches_the_server() {
        QFETCH(FlowControl, at_open);
        QFETCH(int, open_value);
        QFETCH(QString, open_bits);
        QFETCH(FlowControl, then);
        QFETCH(int, then_value);
        QFETCH(QString, then_bits);
        PtyDevice dev;
        Ser2net server;
        QVERIFY2(server.start(Ser2net::Mode::Rfc2217, dev.path()), qPrintable(server.why()));
        Relay relay(server.port());
        SerialPort p;
        p.port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(relay.port()).toStdString();
        p.flow_control = at_open;
        p.open();
        const auto flow_commands = [&] {
            QList<int> values;
            for (const auto& c : relay.commands())
                if (c.first == rfc2217::set_control && c.second.size() == 1 && quint8(c.second[0]) <= 3)
                    values << quint8(c.second[0]);
            return values;
        };
        QTRY_COMPARE_WITH_TIMEOUT(flow_commands(), QList<int>{open_value}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(pty_flow(dev.path()), open_bits, 20000);
        p.set_flow_control(then);
        QTRY_COMPARE_WITH_TIMEOUT(flow_commands(), (QList<int>{open_value, then_value}), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(pty_flow(dev.path()), then_bits, 20000);
        // The data still pass.
        p.write("after");
        QVERIFY(dev.wait_received(5, 20000));
        QCOMPARE(dev.received(), QByteArray("after"));
    }

    // Failures while opening: a clear message, the port closed, and no long wait.
    void open_failures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const int closed = netport::free_port();
        QTest::newRow("connection refused, rfc2217")
            << QStringLiteral("rfc2217://127.0.0.1:%1").arg(closed) << "connection refused by 127.0.0.1:";
        QTest::newRow("connection refused, raw")
            << QStringLiteral("tcp://127.0.0.1:%1").arg(closed) << "connection refused by 127.0.0.1:";
        QTest::newRow("host not found") << "rfc2217://no-such-host.invalid:2000"
                                        << "host no-such-host.invalid not found";
        QTest::newRow("no TCP port") << "tcp://127.0.0.1"
                                     << "expected tcp://host:port";
        QTest::newRow("bad TCP port") << "rfc2217://127.0.0.1:serial"
                                      << "invalid TCP port";
        QTest::newRow("server never negotiates") << "silent"
                                                 << "did not answer the RFC 2217 negotiation within 1 s";
        // Not wrapped round into another port (68538 - 65536 = 3002).
        QTest::newRow("TCP port above 65535") << "tcp://127.0.0.1:68538"
                                              << "invalid TCP port \"68538\"";
        QTest::newRow("negative TCP port") << "rfc2217://127.0.0.1:-2000"
                                           << "invalid TCP port \"-2000\"";
        QTest::newRow("TCP port 0") << "tcp://127.0.0.1:0"
                                    << "invalid TCP port \"0\"";
        // The name lookup has the connection's time limit.
        QTest::newRow("name service does not answer")
            << "rfc2217://lab.slow-lookup.test:2000"
            << "host lab.slow-lookup.test not found: no answer from the name service within 1 s";
    }
    void open_failures() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        // A server that accepts and then says nothing at all.
        int silent_port = 0;
        const int silent = netport::listen_socket(silent_port);
        QVERIFY(silent >= 0);
        if (name == QLatin1String("silent")) name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent_port);
        SerialPort p;
        p.port = name.toStdString();
        p.net_timeout = 1;
        QElapsedTimer t;
        t.start();
        QString what;
        try {
            p.open();
        } catch (const SerialPortError& e) {
            what = QString::fromStdString(e.what());
        }
        ::close(silent);
        QVERIFY2(what.startsWith(QStringLiteral("could not open port ") + name + QStringLiteral(": ")),
                 qPrintable(what));
        QVERIFY2(what.contains(message), qPrintable(what));
        QVERIFY(!p.is_open());
        QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
    }

    // The server goes away in the middle of a flood: the receive thread reports it like a
    // device that was unplugged, and writes fail instead of hanging.
    void server_stopped_mid_transfer_data() {
        QTest::addColumn<bool>("telnet");
        QTest::newRow("rfc2217") << true;
        QTest::newRow("raw tcp") << false;
    }
    void server_stopped_mid_transfer() {
        QFETCH(bool, telnet);
        PtyDevice dev;
        Ser2net server;
        QVERIFY2(server.start(telnet ? Ser2net::Mode::Rfc2217 : Ser2net::Mode::Raw, dev.path()),
                 qPrintable(server.why()));
        SerialManage m;
        QSignalSpy received(m.recv_thread, &SerialReceiveThread::received);
        QSignalSpy errors(m.recv_thread, &SerialReceiveThread::error);
        m.port = server.url().toStdString();
        m.open();
        for (int i = 0; i < 64; ++i)
            dev.send(pattern(16 * 1024, quint32(i)), 5);
        QTRY_VERIFY_WITH_TIMEOUT(m.recv_cnt.load() > 0, 20000);
        server.kill();
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 20000);
        const QString message = errors.first().first().toString();
        QCOMPARE(message, QStringLiteral("read failed: ") + QLatin1String(serial_port_server_closed));
        QTRY_VERIFY_WITH_TIMEOUT(m.recv_thread->isFinished(), 20000);
        QElapsedTimer t;
        t.start();
        bool failed = false;
        try {
            for (int i = 0; i < 100; ++i)
                m.write(QByteArray(4096, 'w'));
        } catch (const KorvelError&) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
        m.close();
        QVERIFY(!m.is_open());
    }

    // close() during a name lookup that does not end: the open gives up at once (so the
    // program ends at once when its window closes while a port connects).
    void close_ends_a_name_lookup() {
        SerialPort p;
        p.port = "rfc2217://lab.slow-lookup.test:2000";
        p.net_timeout = 30;
        const int before = slow_lookup::calls;
        auto opened = std::async(std::launch::async, [&]() -> std::string {
            try {
                p.open();
            } catch (const SerialPortError& e) {
                return e.what();
            }
            return "opened";
        });
        QTRY_VERIFY_WITH_TIMEOUT(slow_lookup::calls > before, 10000);
        QElapsedTimer t;
        t.start();
        p.close();
        QVERIFY2(opened.wait_for(std::chrono::seconds(3)) == std::future_status::ready,
                 "open() still waits for the name service");
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        const std::string what = opened.get();
        QVERIFY2(what.find("closed while connecting") != std::string::npos, what.c_str());
        QVERIFY(!p.is_open());
    }

    // A server that streams data while it does not answer the negotiation: the time limit
    // holds, and no more than the first MiB of the data is kept for the first read.
    void negotiation_under_a_stream_data() {
        QTest::addColumn<bool>("negotiates");
        QTest::newRow("never negotiates") << false;
        QTest::newRow("negotiates after 8 MiB") << true;
    }
    void negotiation_under_a_stream() {
        QFETCH(bool, negotiates);
        const QByteArray block(4096, 'd');
        ScriptedServer server([&](int fd, const std::atomic<bool>& stop) {
            QByteArray seen;
            if (negotiates) {
                for (int i = 0; i < 8 * 256; ++i)
                    if (!ScriptedServer::send_all(fd, block, stop)) return;
                if (!ScriptedServer::negotiate(fd, stop, seen)) return;
                while (!stop)
                    QThread::msleep(10);
                return;
            }
            // As fast as it goes, for 15 s at most: more than any time limit of the test. Telnet
            // NOPs, which the client reads and drops, so that a client that keeps all it reads
            // does not take the machine's memory.
            QByteArray nops;
            for (int i = 0; i < 32768; ++i)
                nops.append(char(rfc2217::iac)).append(char(rfc2217::nop));
            QElapsedTimer t;
            t.start();
            while (!stop && t.elapsed() < 15000)
                if (!ScriptedServer::send_all(fd, nops, stop)) return;
            while (!stop)
                QThread::msleep(10);
        });
        SerialPort p;
        p.port = server.url().toStdString();
        p.baudrate = 115200;
        p.net_timeout = negotiates ? 10 : 1;
        QElapsedTimer t;
        t.start();
        QString what;
        try {
            p.open();
        } catch (const SerialPortError& e) {
            what = QString::fromStdString(e.what());
        }
        const qint64 took = t.elapsed();
        if (!negotiates) {
            QVERIFY2(what.contains(QLatin1String("did not answer the RFC 2217 negotiation within 1 s")),
                     qPrintable(what));
            QVERIFY2(took < 4000, qPrintable(QString::number(took)));
            return;
        }
        QVERIFY2(what.isEmpty(), qPrintable(what));
        QByteArray got;
        char buf[65536];
        for (;;) {
            const std::size_t n = p.read(buf, sizeof buf, 0.3);
            if (n == 0) break;
            got.append(buf, qsizetype(n));
        }
        QCOMPARE(got.size(), qsizetype(1) << 20);
        QCOMPARE(got.count('d'), got.size());
        p.close();
    }

    // Writes of 0xFF given up (cancelled) while the server reads slowly stop anywhere, also
    // between the two bytes of a doubled 0xFF; the second byte still goes out first, so the
    // server never reads the data after it as a command. Each write begins with a letter that
    // must arrive.
    void half_escape_is_finished_first() {
        std::mutex lock;
        QByteArray raw;
        std::atomic<bool> fast{false};
        ScriptedServer server([&](int fd, const std::atomic<bool>& stop) {
            QByteArray seen;
            if (!ScriptedServer::negotiate(fd, stop, seen)) return;
            {
                std::lock_guard l(lock);
                raw = seen;
            }
            char buf[65536];
            while (!stop) {
                pollfd pf{fd, POLLIN, 0};
                if (::poll(&pf, 1, 20) <= 0) continue;
                const ssize_t k = ::recv(fd, buf, fast ? sizeof buf : 1024, 0);
                if (k <= 0) return;
                {
                    std::lock_guard l(lock);
                    raw.append(buf, qsizetype(k));
                }
                if (!fast) QThread::msleep(2);
            }
        });
        SerialPort p;
        p.port = server.url().toStdString();
        p.baudrate = 115200;
        p.open();
        QByteArray expected;
        int cut = 0;
        for (int round = 0; round < 12; ++round) {
            std::atomic<bool> cancel{false};
            std::string data(256 * 1024 + 1, char(0xff));
            data[0] = char('a' + round);
            std::thread stopper([&] {
                QThread::msleep(40);
                cancel = true;
            });
            try {
                p.write(data, WriteStop{&cancel, 0});
                expected.append(data[0]);
            } catch (const SerialPortCancelled& e) {
                ++cut;
                if (e.sent > 0) expected.append(data[0]);
            }
            stopper.join();
        }
        QVERIFY(cut > 0);
        fast = true;
        p.write("END");
        expected.append("END");
        // What the server read, as data: the letters and END, nothing taken for a command.
        const auto letters = [&] {
            QByteArray copy;
            {
                std::lock_guard l(lock);
                copy = raw;
            }
            rfc2217::Decoder d;
            std::string reply;
            QByteArray out(copy.size(), '\0');
            out.truncate(qsizetype(d.feed(copy.constData(), std::size_t(copy.size()), out.data(), reply)));
            out.replace(QByteArray(1, char(0xff)), QByteArray());
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(letters().endsWith("ND"), 20000);
        QCOMPARE(letters(), expected);
        p.close();
    }

    // A server that stops reading while it holds the first half of a doubled 0xFF: the next
    // write cannot send the second half, and ends the connection rather than send its own
    // bytes after the half.
    void owed_escape_that_cannot_go_ends_the_connection() {
        std::atomic<bool> reading{true}, eof{false};
        ScriptedServer server([&](int fd, const std::atomic<bool>& stop) {
            QByteArray seen;
            if (!ScriptedServer::negotiate(fd, stop, seen)) return;
            char buf[1024];
            while (!stop) {
                if (!reading) {
                    QThread::msleep(5);
                    continue;
                }
                pollfd pf{fd, POLLIN, 0};
                if (::poll(&pf, 1, 20) <= 0) continue;
                const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
                if (k <= 0) {
                    eof = true;
                    return;
                }
                QThread::msleep(2);
            }
        });
        SerialPort p;
        p.port = server.url().toStdString();
        p.baudrate = 115200;
        p.stall_timeout = 0.3;
        p.open();
        QString ended;
        // A write cut at a random place stops between the halves about every other time.
        for (int attempt = 0; attempt < 30 && ended.isEmpty(); ++attempt) {
            reading = true;
            std::atomic<bool> cancel{false};
            std::string data(256 * 1024 + 1, char(0xff));
            data[0] = 'a';
            std::thread stopper([&] {
                QThread::msleep(40);
                cancel = true;
            });
            try {
                p.write(data, WriteStop{&cancel, 0});
            } catch (const SerialPortCancelled&) {
            }
            stopper.join();
            reading = false;
            try {
                p.write("x");
            } catch (const SerialPortError& e) {
                const QString what = QString::fromStdString(e.what());
                if (what.contains(QLatin1String("escaped 0xFF"))) ended = what;
            }
        }
        QVERIFY2(!ended.isEmpty(), "no write ended the connection");
        QVERIFY2(ended.contains(QLatin1String("the connection is closed")), qPrintable(ended));
        reading = true;
        QTRY_VERIFY_WITH_TIMEOUT(eof.load(), 20000);
        p.close();
    }

    // XMODEM through RFC 2217 to lrzsz's rx behind ser2net, as the file send panel runs it:
    // the receive thread stopped, getc and putc on the port.
    void xmodem_to_rx_behind_ser2net() {
        const QString rx_prog = xpeer::find_program({QStringLiteral("rx"), QStringLiteral("lrx")});
        if (rx_prog.isEmpty()) QSKIP("lrzsz's rx is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const int size = 40000;
        // Every byte value, 0xFF included, in every block.
        QByteArray data = all_bytes(size / 256 + 1).left(size);
        QFile src(dir.filePath(QStringLiteral("source.bin")));
        QVERIFY(src.open(QIODevice::WriteOnly));
        src.write(data);
        src.close();

        xpeer::RxLine line;
        QVERIFY(line.open());
        Ser2net server;
        QVERIFY2(server.start(Ser2net::Mode::Rfc2217, line.port_name()), qPrintable(server.why()));
        const QString log = dir.filePath(QStringLiteral("rx.log"));
        xpeer::Child rx(xpeer::spawn({rx_prog, QStringLiteral("-X"), QStringLiteral("-b"),
                                      QStringLiteral("-c"), QStringLiteral("received.bin")},
                                     line.rx_fd(), dir.path(), log));
        QVERIFY(rx.pid > 0);

        SerialManage m;
        m.port = server.url().toStdString();
        m.open();
        m.recv_thread->stop();
        XMODEM x([&](qsizetype n, double timeout) { return m.getc(n, timeout); },
                 [&](const QByteArray& d) { m.putc(d); });
        x.mode = QStringLiteral("xmodem1k");
        QVERIFY(src.open(QIODevice::ReadOnly));
        x.send(&src, size, 16, 2.0);
        const int status = rx.wait(60000);
        m.close();
        const auto rx_log = [&] {
            QFile f(log);
            f.open(QIODevice::ReadOnly);
            return QString::fromLocal8Bit(f.readAll());
        };
        QVERIFY2(status == 0, qPrintable(rx_log()));
        QFile out(dir.filePath(QStringLiteral("received.bin")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray got = out.readAll();
        QCOMPARE(got.left(size), data);
        QCOMPARE(got.mid(size), QByteArray(got.size() - size, '\x1A'));
    }
};

QTEST_GUILESS_MAIN(TestRemotePort)
#include "test_remote_port.moc"
