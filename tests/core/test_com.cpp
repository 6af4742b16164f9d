// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The com unit: SerialManage, its receive thread and counters, against a
// pseudo-terminal that plays the device.
#include "com.h"
#include "errors.h"
#include "log_capture.h"
#include "pty_device.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// What the receive thread delivered, collected on the test's (GUI) thread, so
// the signals travel queued as they do in the program.
struct Collector : QObject {
    QList<QByteArray> chunks;
    QList<int> counts;
    QStringList errors;

    explicit Collector(SerialReceiveThread* t) {
        connect(t, &SerialReceiveThread::received, this, [this](const QByteArray& data, int count) {
            chunks << data;
            counts << count;
        });
        connect(t, &SerialReceiveThread::error, this, [this](const QString& m) { errors << m; });
    }
    QByteArray all() const { return chunks.join(); }
};

// CPU time of the whole process so far, in milliseconds.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

void open_on(SerialManage& m, const PtyDevice& dev) {
    m.port = dev.path().toStdString();
    m.open();
}

} // namespace

class TestCom : public QObject {
    Q_OBJECT
public:
    SerialManage* made_before_app = nullptr;

private Q_SLOTS:
    void shared_instance_exists_before_the_application();
    void port_entry_data();
    void port_entry();
    void search_entries_name_an_openable_device();
    void open_failure_starts_nothing();
    void chunks_follow_the_read_time_out();
    void flood_arrives_whole_in_chunks_of_at_most_1024();
    void getc_time_out_returns_nothing();
    void getc_returns_a_byte_at_once();
    void getc_on_a_closed_port();
    void writes_are_counted_data();
    void writes_are_counted();
    void write_on_a_closed_port_data();
    void write_on_a_closed_port();
    void concurrent_writes_never_interleave();
    void unplug_while_receiving();
    void stop_and_start_with_the_port_open();
    void stop_ends_the_read_under_way_data();
    void stop_ends_the_read_under_way();
    void close_and_open_again();
    void idle_port_costs_no_cpu_data();
    void idle_port_costs_no_cpu();
    void failed_write_counts_what_went_out_data();
    void failed_write_counts_what_went_out();
};

void TestCom::shared_instance_exists_before_the_application() {
    QVERIFY(made_before_app);
    QCOMPARE(&com(), made_before_app);
    SerialManage& c = com();
    QCOMPARE(c.port, std::string());
    QCOMPARE(c.baudrate, 115200);
    QCOMPARE(c.bytesize, 8);
    QCOMPARE(c.stopsize, 1.0);
    QCOMPARE(c.parity, 'N');
    QCOMPARE(c.timeout.load(), 0.01);
    QVERIFY(!c.dtr);
    QVERIFY(!c.rts);
    QCOMPARE(c.send_cnt.load(), 0);
    QCOMPARE(c.recv_cnt.load(), 0);
    QVERIFY(!c.is_open());
    QVERIFY(c.recv_thread);
    QCOMPARE(c.recv_thread->r_com, &c);
    QVERIFY(!c.recv_thread->isRunning());
    QVERIFY(!c.recv_thread->recv_run);
}

void TestCom::port_entry_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("entry");
    QTest::newRow("space before paren stays") << "COM3"
                                              << "USB-SERIAL CH340 (COM3)"
                                              << "COM3:USB-SERIAL CH340 ";
    QTest::newRow("no paren") << "/dev/ttyUSB0"
                              << "FT232R USB UART"
                              << "/dev/ttyUSB0:FT232R USB UART";
    QTest::newRow("first paren") << "COM7"
                                 << "Port (A) (COM7)"
                                 << "COM7:Port ";
    QTest::newRow("empty description") << "/dev/ttyS0"
                                       << ""
                                       << "/dev/ttyS0:";
    QTest::newRow("paren first") << "COM1"
                                 << "(COM1)"
                                 << "COM1:";
}

void TestCom::port_entry() {
    QFETCH(QString, device);
    QFETCH(QString, description);
    QFETCH(QString, entry);
    QCOMPARE(SerialManage::port_entry(device, description), entry);
}

void TestCom::search_entries_name_an_openable_device() {
    // The system's enumeration never lists pseudo-terminals: two of them are offered as the
    // ports there are, and each listed entry must name a device that opens and talks.
    PtyDevice first, second;
    port_source::available = [&] {
        return QList<port_source::Port>{{first.path(), QStringLiteral("Pseudo-terminal (pts)")},
                                        {second.path(), QStringLiteral("Loopback")}};
    };
    auto restore = qScopeGuard([] { port_source::available = port_source::system_ports; });
    const QStringList ports = SerialManage::search();
    QCOMPARE(ports, (QStringList{first.path() + QStringLiteral(":Pseudo-terminal "),
                                 second.path() + QStringLiteral(":Loopback")}));
    PtyDevice* const devices[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        PtyDevice* const dev = devices[i];
        SerialManage m;
        m.port = ports[i].section(QLatin1Char(':'), 0, 0).toStdString();
        m.open();
        m.write("ping");
        QVERIFY(dev->wait_received(4));
        QCOMPARE(dev->received(), QByteArray("ping"));
        m.close();
    }
    // Whatever this machine has: each entry starts with a device path.
    restore.dismiss();
    port_source::available = port_source::system_ports;
    for (const QString& entry : SerialManage::search()) {
        QVERIFY2(entry.contains(QLatin1Char(':')), qPrintable(entry));
        QVERIFY2(entry.startsWith(QLatin1String("/dev/")), qPrintable(entry));
    }
}

void TestCom::open_failure_starts_nothing() {
    SerialManage m;
    SerialReceiveThread* const thread = m.recv_thread;
    m.port = "/dev/korvel-no-such-port";
    try {
        m.open();
        QFAIL("open() succeeded");
    } catch (const SerialError& e) {
        QVERIFY2(e.message().startsWith(QLatin1String("could not open port /dev/korvel-no-such-port: ")),
                 qPrintable(e.message()));
        QVERIFY2(e.message().contains(QLatin1String("No such file or directory")), qPrintable(e.message()));
    }
    QVERIFY(!m.is_open());
    QVERIFY(!m.recv_thread->isRunning());
    QCOMPARE(m.recv_thread, thread);

    m.port.clear(); // an empty port list gives no name at all
    QVERIFY_THROWS_EXCEPTION(SerialError, m.open());
    QVERIFY(!m.is_open());
    QVERIFY(!m.recv_thread->isRunning());
}

void TestCom::chunks_follow_the_read_time_out() {
    // Pieces further apart than the read time-out arrive as chunks of their own,
    // each counted, each with its count.
    PtyDevice dev;
    SerialManage m;
    Collector got(m.recv_thread);
    open_on(m, dev);
    QVERIFY(m.recv_thread->isRunning());

    const QList<QByteArray> pieces = {"one", "two", "three!"};
    dev.send(pieces[0]);
    dev.send(pieces[1], 700);
    dev.send(pieces[2], 700);
    QTRY_COMPARE_WITH_TIMEOUT(got.all(), pieces.join(), 20000);
    QCOMPARE(got.chunks, pieces);
    QCOMPARE(got.counts, (QList<int>{3, 3, 6}));
    QCOMPARE(m.recv_cnt.load(), 12);
    m.close();
}

void TestCom::flood_arrives_whole_in_chunks_of_at_most_1024() {
    PtyDevice dev;
    SerialManage m;
    m.timeout = 0.05;
    Collector got(m.recv_thread);
    open_on(m, dev);

    QByteArray flood;
    for (int i = 0; i < 60000; ++i)
        flood.append(char((i * 7 + i / 256) & 0xff));
    dev.send(flood);
    QTRY_COMPARE_WITH_TIMEOUT(got.all().size(), flood.size(), 30000);
    QCOMPARE(got.all(), flood);
    int largest = 0;
    for (int i = 0; i < got.chunks.size(); ++i) {
        QCOMPARE(got.counts[i], got.chunks[i].size());
        QVERIFY(got.chunks[i].size() >= 1);
        largest = std::max(largest, int(got.chunks[i].size()));
    }
    QCOMPARE(largest, 1024);
    QCOMPARE(m.recv_cnt.load(), qint64(flood.size()));
    m.close();
}

void TestCom::getc_time_out_returns_nothing() {
    PtyDevice dev;
    SerialManage m;
    open_on(m, dev);
    m.recv_thread->stop(); // getc is then the only reader, as during a transfer
    m.timeout = 0.2;
    m.recv_cnt = 7;

    QElapsedTimer t;
    t.start();
    QCOMPARE(m.getc(1, 0.8), QByteArray());
    // The given time-out was used, not the port's 0.2 s...
    QVERIFY2(t.elapsed() >= 750, qPrintable(QString::number(t.elapsed())));
    // ...and the port's time-out is what it was.
    QCOMPARE(m.timeout.load(), 0.2);
    QCOMPARE(m.recv_cnt.load(), 7);

    // Without a time-out the port's own applies.
    t.restart();
    QCOMPARE(m.getc(4), QByteArray());
    QVERIFY2(t.elapsed() >= 150, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(m.recv_cnt.load(), 7);
    m.close();
}

void TestCom::getc_returns_a_byte_at_once() {
    PtyDevice dev;
    SerialManage m;
    open_on(m, dev);
    m.recv_thread->stop();

    dev.send("xy", 200);
    QElapsedTimer t;
    t.start();
    QCOMPARE(m.getc(1, 60), QByteArray("x"));
    QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(m.recv_cnt.load(), 1);
    QCOMPARE(m.getc(5, 0.3), QByteArray("y"));
    QCOMPARE(m.recv_cnt.load(), 2);
    QCOMPARE(m.timeout.load(), 0.01);
    m.close();
}

void TestCom::getc_on_a_closed_port() {
    SerialManage m;
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, m.getc(1, 0.1));
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, m.flush());
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, m.reset_input_buffer());
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, m.reset_output_buffer());
    QCOMPARE(m.recv_cnt.load(), 0);
}

void TestCom::writes_are_counted_data() {
    QTest::addColumn<bool>("use_putc");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("write 5") << false << QByteArray("hello");
    QTest::newRow("write nothing") << false << QByteArray();
    QTest::newRow("putc 5") << true << QByteArray("hello");
    QTest::newRow("putc binary") << true << QByteArray("\x00\xff\r\n\x11", 5);
}

void TestCom::writes_are_counted() {
    QFETCH(bool, use_putc);
    QFETCH(QByteArray, bytes);
    PtyDevice dev;
    SerialManage m;
    open_on(m, dev);
    m.send_cnt = 100;

    if (use_putc)
        m.putc(bytes);
    else
        m.write(bytes);
    QCOMPARE(m.send_cnt.load(), 100 + bytes.size());
    // A marker behind it shows exactly what went out before.
    m.write("|");
    QVERIFY(dev.wait_received(bytes.size() + 1));
    QCOMPARE(dev.received(), bytes + "|");
    m.close();
}

void TestCom::write_on_a_closed_port_data() {
    QTest::addColumn<bool>("use_putc");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("write") << false << QByteArray("hello");
    QTest::newRow("write nothing") << false << QByteArray();
    QTest::newRow("putc") << true << QByteArray("\x06");
}

void TestCom::write_on_a_closed_port() {
    QFETCH(bool, use_putc);
    QFETCH(QByteArray, bytes);
    PtyDevice dev;
    SerialManage m;
    m.send_cnt = 3;
    if (use_putc)
        QVERIFY_THROWS_EXCEPTION(PortNotOpenError, m.putc(bytes));
    else
        QVERIFY_THROWS_EXCEPTION(PortNotOpenError, m.write(bytes));
    QCOMPARE(m.send_cnt.load(), 3);

    // Also after the port was open once.
    open_on(m, dev);
    m.close();
    if (use_putc)
        QVERIFY_THROWS_EXCEPTION(PortNotOpenError, m.putc(bytes));
    else
        QVERIFY_THROWS_EXCEPTION(PortNotOpenError, m.write(bytes));
    QCOMPARE(m.send_cnt.load(), 3);
    QCOMPARE(dev.received(), QByteArray());
}

void TestCom::concurrent_writes_never_interleave() {
    // Writes far larger than the pseudo-terminal's buffer go out in several
    // pieces each; another thread's write must not slip in between them.
    PtyDevice dev;
    SerialManage m;
    open_on(m, dev);

    constexpr int writers = 4, writes_each = 6, size = 48 * 1024;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&m, w] {
            const QByteArray block(size, char('A' + w));
            for (int i = 0; i < writes_each; ++i)
                m.write(block);
        });
    }
    for (auto& t : threads)
        t.join();
    constexpr qsizetype total = qsizetype(writers) * writes_each * size;
    QCOMPARE(m.send_cnt.load(), total);
    QVERIFY(dev.wait_received(total, 60000));

    const QByteArray wire = dev.received();
    QCOMPARE(wire.size(), total);
    // Runs of one letter are whole writes: one or more blocks, never a part.
    qsizetype run_start = 0;
    for (qsizetype i = 1; i <= wire.size(); ++i) {
        if (i == wire.size() || wire[i] != wire[run_start]) {
            const qsizetype run = i - run_start;
            QVERIFY2(run % size == 0, qPrintable(QStringLiteral("a run of %1 '%2' at %3")
                                                     .arg(run)
                                                     .arg(QLatin1Char(wire[run_start]))
                                                     .arg(run_start)));
            run_start = i;
        }
    }
    m.close();
}

void TestCom::unplug_while_receiving() {
    LogCapture logs;
    PtyDevice dev;
    SerialManage m;
    Collector got(m.recv_thread);
    open_on(m, dev);

    dev.send("before");
    QTRY_COMPARE_WITH_TIMEOUT(got.all(), QByteArray("before"), 20000);
    dev.disappear();

    QTRY_COMPARE_WITH_TIMEOUT(got.errors.size(), 1, 20000);
    const QString message = got.errors.first();
    QVERIFY2(message.contains(QLatin1String("device disconnected")), qPrintable(message));
    QTRY_VERIFY_WITH_TIMEOUT(m.recv_thread->isFinished(), 20000);

    bool logged = false;
    for (const QString& line : logs.lines())
        if (line.startsWith(QLatin1String("[ERROR] ")) && line.contains(QLatin1String("] [com ")) &&
            line.endsWith(QLatin1String("] ") + message))
            logged = true;
    QVERIFY2(logged, qPrintable(logs.lines().join(QLatin1Char('\n'))));

    // The failure leaves the port open and the flag set; close() tidies up.
    QVERIFY(m.is_open());
    QVERIFY(m.recv_thread->recv_run);
    m.close();
    QVERIFY(!m.is_open());
    QVERIFY(!m.recv_thread->recv_run);
    QCOMPARE(m.recv_cnt.load(), 6);
    QCOMPARE(got.errors.size(), 1);
}

void TestCom::stop_and_start_with_the_port_open() {
    // The file transfer's pattern: stop the thread, read by getc, start again.
    PtyDevice dev;
    SerialManage m;
    Collector got(m.recv_thread);
    open_on(m, dev);
    m.timeout = 1.0;
    QThread::msleep(100); // let the reads under way take the longer time-out

    QElapsedTimer t;
    t.start();
    m.recv_thread->stop();
    QVERIFY(!m.recv_thread->isRunning());
    QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
    t.restart();
    m.recv_thread->stop(); // not running: returns at once
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));

    dev.send("A");
    QCOMPARE(m.getc(1, 30), QByteArray("A"));
    QCoreApplication::processEvents();
    QVERIFY(!got.all().contains('A'));

    m.timeout = 0.01;
    m.recv_thread->start();
    dev.send("after");
    QTRY_COMPARE_WITH_TIMEOUT(got.all(), QByteArray("after"), 20000);
    QCOMPARE(m.recv_cnt.load(), 6);
    m.close();
}

void TestCom::stop_ends_the_read_under_way_data() {
    QTest::addColumn<double>("gap");
    QTest::addColumn<bool>("close");
    QTest::newRow("gap 0, stop") << 0.0 << false;
    QTest::newRow("gap 10 ms, stop") << 0.01 << false;
    QTest::newRow("gap 2 s, stop") << 2.0 << false;
    QTest::newRow("gap 9999 ms, stop") << 9.999 << false;
    QTest::newRow("gap 9999 ms, close") << 9.999 << true;
}

void TestCom::stop_ends_the_read_under_way() {
    // Close and a transfer's start stop the receive thread while its read waits out the chunk
    // gap; the read is woken instead of waited for. Its bytes are the last chunk, nothing is
    // reported as a failure, and the next reader (the transfer's getc) reads as usual.
    QFETCH(double, gap);
    QFETCH(bool, close);
    LogCapture logs;
    PtyDevice dev;
    SerialManage m;
    Collector got(m.recv_thread);
    m.timeout = gap;
    open_on(m, dev);
    dev.send("held");
    QVERIFY(dev.wait_sent());
    // The read under way has taken the bytes from the driver and waits for the rest of the gap.
    QTRY_COMPARE_WITH_TIMEOUT(m.in_waiting(), qint64(0), 10000);
    QThread::msleep(20);

    QElapsedTimer t;
    t.start();
    if (close)
        m.close();
    else
        m.recv_thread->stop();
    const qint64 took = t.elapsed();
    qInfo("stopped after %lld ms at a chunk gap of %g s", took, gap);
    QVERIFY(!m.recv_thread->isRunning());
    // Without the wake-up this waits out the gap; a loaded machine stays far below a second.
    if (gap > 1) QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    QTRY_COMPARE_WITH_TIMEOUT(got.all(), QByteArray("held"), 5000);
    QCOMPARE(m.recv_cnt.load(), 4);
    QCoreApplication::processEvents();
    QVERIFY2(got.errors.isEmpty(), qPrintable(got.errors.join(QLatin1Char('\n'))));
    for (const QString& line : logs.lines())
        QVERIFY2(!line.startsWith(QLatin1String("[ERROR] ")), qPrintable(line));
    QCOMPARE(m.is_open(), !close);
    if (close) return;

    // No wake-up is left for the next reader: it waits its own time-out, and gets what came.
    t.restart();
    QCOMPARE(m.getc(1, 0.3), QByteArray());
    QVERIFY2(t.elapsed() >= 250, qPrintable(QString::number(t.elapsed())));
    dev.send("next", 100);
    QCOMPARE(m.getc(4, 10), QByteArray("next"));
    m.close();
}

void TestCom::close_and_open_again() {
    PtyDevice dev;
    SerialManage m;
    SerialReceiveThread* const thread = m.recv_thread;
    Collector got(m.recv_thread);
    open_on(m, dev);
    dev.send("abc");
    QTRY_COMPARE_WITH_TIMEOUT(m.recv_cnt.load(), 3, 20000);
    m.write("xy");
    m.close();
    QVERIFY(!m.is_open());
    QVERIFY(!m.recv_thread->isRunning());

    m.open();
    QCOMPARE(m.recv_thread, thread);
    QVERIFY(m.recv_thread->isRunning());
    dev.send("de");
    QTRY_COMPARE_WITH_TIMEOUT(got.all(), QByteArray("abcde"), 20000);
    m.write("z");
    QCOMPARE(m.recv_cnt.load(), 5);
    QCOMPARE(m.send_cnt.load(), 3);
    QVERIFY(dev.wait_received(3));
    QCOMPARE(dev.received(), QByteArray("xyz"));
    m.close();
}

void TestCom::idle_port_costs_no_cpu_data() {
    QTest::addColumn<double>("gap");
    QTest::newRow("read time-out 0") << 0.0;
    QTest::newRow("read time-out 10 ms") << 0.01;
}

// With nothing arriving, the receive thread waits for data whatever the read time-out, even
// 0, which returns each read at once; yet a byte that comes is still delivered, and stop
// is still prompt.
void TestCom::idle_port_costs_no_cpu() {
    QFETCH(double, gap);
    PtyDevice dev;
    SerialManage m;
    Collector got(m.recv_thread);
    m.timeout = gap;
    open_on(m, dev);
    QTRY_VERIFY(m.recv_thread->isRunning());

    // The test thread sleeps; the device thread waits in poll(): what the process spends
    // is the receive thread's.
    const double before = cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double spent = cpu_ms() - before;
    qInfo("CPU time of an idle open port over 1 s at a read time-out of %g s: %.1f ms", gap, spent);
    // A loop that spins takes a whole core (about 1000 ms); a loaded machine gives it less,
    // but not this little.
    QVERIFY2(spent < 150, qPrintable(QString::number(spent)));

    dev.send("ping");
    QTRY_COMPARE(got.all(), QByteArray("ping"));
    QElapsedTimer t;
    t.start();
    m.close();
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(got.errors.isEmpty());
}

void TestCom::failed_write_counts_what_went_out_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("stall") << "stall";
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("abort") << "abort";
}

// A write that a stalled device ends: the failure kind says why, and the counter holds the
// bytes the driver took before it, which the device gets once it reads again.
void TestCom::failed_write_counts_what_went_out() {
    QFETCH(QString, how);
    PtyDevice dev;
    dev.set_reading(false);
    SerialManage m;
    open_on(m, dev);
    m.stall_timeout = how == QLatin1String("stall") ? 0.3 : 120;
    m.send_cnt = 5;

    std::atomic<bool> cancel{false};
    QString failure;
    std::thread writer([&] {
        try {
            m.write(QByteArray(256 * 1024, 'y'), WriteStop{&cancel, 0});
        } catch (const WriteCancelledError& e) {
            failure = QStringLiteral("cancelled: ") + e.message();
        } catch (const PortNotOpenError& e) {
            failure = QStringLiteral("not open: ") + e.message();
        } catch (const SerialError& e) {
            failure = QStringLiteral("serial: ") + e.message();
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(dev.unread() > 0, 10000);
    if (how == QLatin1String("cancel")) cancel = true;
    if (how == QLatin1String("abort")) m.abort_writes();
    writer.join();
    const QString expected = how == QLatin1String("stall")
                                 ? QStringLiteral("serial: write failed: the device took no data for 0.3 s")
                             : how == QLatin1String("cancel")
                                 ? QStringLiteral("cancelled: write cancelled")
                                 : QStringLiteral("not open: ") + PortNotOpenError().message();
    QVERIFY2(failure.startsWith(expected), qPrintable(failure));

    const qint64 counted = m.send_cnt - 5;
    QVERIFY(counted > 0);
    m.close();
    dev.set_reading(true);
    QVERIFY(dev.wait_received(counted));
    QTest::qWait(200);
    QCOMPARE(dev.received().size(), counted);
}

int main(int argc, char** argv) {
    // The shared port object is made before the application object, as at start-up.
    SerialManage& early = com();
    QCoreApplication app(argc, argv);
    TestCom test;
    test.made_before_app = &early;
    return QTest::qExec(&test, argc, argv);
}

#include "test_com.moc"
