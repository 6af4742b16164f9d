// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The file send panel driven as the user drives it: a standalone panel, the
// program's port open on a pseudo-terminal device that records every byte and
// plays the receiving side (scripted, or lrzsz's rx behind a relay).
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "file_send_widget.h"
#include "language.h"
#include "log_capture.h"
#include "path.h"
#include "program_fixture.h"
#include "pty_device.h"
#include "test_data.h"
#include "xmodem.h"
#include "xmodem_peer.h"

#include <QBoxLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int long_wait = 20000;
const QByteArray can4(4, XMODEM::CAN);
QByteArray EOTs() {
    return QByteArray(1, XMODEM::EOT);
}

// Every enabled/disabled change of one widget, in order.
class EnabledLog : public QObject {
public:
    explicit EnabledLog(QWidget* w) : m_w(w) { w->installEventFilter(this); }
    ~EnabledLog() override {
        if (m_w) m_w->removeEventFilter(this);
    }
    QList<bool> states;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (obj == m_w && ev->type() == QEvent::EnabledChange) states << m_w->isEnabled();
        return false;
    }

private:
    QPointer<QWidget> m_w;
};

// The receiving side of an XMODEM transfer, answering on the device thread:
// it cuts the stream into blocks of the size their first byte announces and
// ACKs the first `acks` of them (all when negative), and ACKs EOT when asked.
struct Receiver {
    int check_len = 2;
    int acks = -1;
    bool ack_eot = true;
    QByteArray pending;
    QList<QByteArray> blocks;
    int eots = 0;
    // Called on the device thread before the ACK of block n (from 1) goes out.
    std::function<void(int n)> before_ack;

    static PtyDevice::Responder on(std::shared_ptr<Receiver> r, std::shared_ptr<QMutex> m) {
        return [r, m](const QByteArray& chunk) {
            QMutexLocker lock(m.get());
            QByteArray reply;
            r->pending += chunk;
            while (!r->pending.isEmpty()) {
                const char first = r->pending.at(0);
                if (first == XMODEM::SOH || first == XMODEM::STX) {
                    const qsizetype len = 3 + (first == XMODEM::SOH ? 128 : 1024) + r->check_len;
                    if (r->pending.size() < len) break;
                    r->blocks << r->pending.left(len);
                    r->pending.remove(0, len);
                    if (r->acks != 0) {
                        if (r->before_ack) r->before_ack(int(r->blocks.size()));
                        reply += XMODEM::ACK;
                        if (r->acks > 0) --r->acks;
                    }
                    continue;
                }
                if (first == XMODEM::EOT) {
                    ++r->eots;
                    if (r->ack_eot) reply += XMODEM::ACK;
                }
                r->pending.remove(0, 1);
            }
            return reply;
        };
    }
};

QString progress(const QString& path, qint64 sent, qint64 size) {
    // Built piece by piece: a path may hold "%1"-like text of its own.
    return QStringLiteral("transferring ") + path + QLatin1Char('\n') + QString::number(sent * 100 / size) +
           QStringLiteral("%    ") + QString::number(sent) + QLatin1Char('/') + QString::number(size);
}

QString block_line(int done, int all) {
    return QStringLiteral("# %1% %2/%3\n").arg(done * 100 / all).arg(done).arg(all);
}

} // namespace

class TestFileSend : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<PtyDevice> dev;
    std::unique_ptr<FileSendWidget> w;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<xpeer::RxLine> rx_line;
    std::shared_ptr<Receiver> receiver;
    std::shared_ptr<QMutex> receiver_mutex;
    // Every content the text area took, in order.
    QStringList history;
    // Bytes handed out by the receive thread, so that its stopping shows.
    QByteArray by_recv_thread;
    int recv_thread_finished = 0;
    int recv_thread_errors = 0;
    std::atomic<bool> slow_device{false};
    // The port's read time-out as it was before a test changed it (-1: unchanged).
    double saved_read_timeout = -1;
    // Block signals that the panel has handled.
    std::atomic<int> blocks_shown{0};

    QString make_file(const QString& name, const QByteArray& data) {
        const QString p = dir.filePath(name);
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return {};
        return p;
    }
    QByteArray wire() const { return dev->received(); }
    bool controls_enabled() const {
        const bool xm = w->send_mode->currentText() != QLatin1String("binary");
        return w->send_btn->isEnabled() && w->input_file->isEnabled() && w->input_file_btn->isEnabled() &&
               w->send_mode->isEnabled() && w->cancel_btn->isEnabled() && w->retry->isEnabled() == xm &&
               w->timeout->isEnabled() == xm;
    }
    // History without the empty texts that clearing leaves for a moment, and
    // without repeats of one content.
    QStringList shown() const {
        QStringList out;
        for (const QString& h : history)
            if (!h.isEmpty() && (out.isEmpty() || out.last() != h)) out << h;
        return out;
    }
    void start(const QString& mode, const QString& file, const QString& seconds = QStringLiteral("1")) {
        w->send_mode->setCurrentText(mode);
        w->timeout->setText(seconds);
        w->input_file->setText(file);
        history.clear();
        w->send_btn->click();
    }
    // A receiver scripted as the device's responder.
    void answer_with(int check_len, int acks, bool ack_eot = true) {
        receiver = std::make_shared<Receiver>();
        receiver->check_len = check_len;
        receiver->acks = acks;
        receiver->ack_eot = ack_eot;
        dev->set_responder(Receiver::on(receiver, receiver_mutex));
    }
    QList<QByteArray> received_blocks() const {
        QMutexLocker lock(receiver_mutex.get());
        return receiver->blocks;
    }
    // The device reads slowly while slow_device is on: a raw send then takes
    // long enough to be interrupted.
    void slow_down() {
        slow_device = true;
        dev->set_responder([this](const QByteArray&) {
            if (slow_device) QThread::msleep(20);
            return QByteArray();
        });
    }
    // The sender's start line has arrived: the transfer waits for its start byte,
    // and the port's input was discarded before, so what comes now counts.
    bool transfer_waiting() {
        return QTest::qWaitFor(
            [&] { return w->text->toPlainText().startsWith(QStringLiteral("Begin start")); }, long_wait);
    }
    bool idle_again() {
        return QTest::qWaitFor([&] { return controls_enabled() && xmodem().send_end.load(); }, long_wait);
    }
    // The receive thread runs and hands out what the device sends.
    bool recv_thread_delivers() {
        by_recv_thread.clear();
        dev->send("probe");
        return QTest::qWaitFor([&] { return by_recv_thread.contains("probe"); }, long_wait);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        fixture::start_program(dir.path());
        receiver_mutex = std::make_shared<QMutex>();
        connect(com().recv_thread, &SerialReceiveThread::received, this,
                [this](const QByteArray& data, int) { by_recv_thread += data; });
        connect(com().recv_thread, &QThread::finished, this, [this] { ++recv_thread_finished; });
        connect(com().recv_thread, &SerialReceiveThread::error, this, [this] { ++recv_thread_errors; });
    }

    void init() {
        config::cfg() = config::config_default();
        dev = std::make_unique<PtyDevice>();
        com().port = dev->path().toStdString();
        com().open();
        QTRY_VERIFY(com().recv_thread->isRunning());
        com().send_cnt = 0;
        xmodem().mode = QStringLiteral("xmodem");
        w = std::make_unique<FileSendWidget>(nullptr);
        connect(w->text, &QPlainTextEdit::textChanged, w->text,
                [this, text = w->text] { history << text->toPlainText(); });
        // Connected after the panel's own handler, so it counts blocks the panel has shown.
        blocks_shown = 0;
        connect(&xmodem(), &XMODEM::block, w.get(), [this] { ++blocks_shown; });
        log = std::make_unique<LogCapture>();
        history.clear();
        by_recv_thread.clear();
        recv_thread_finished = 0;
        recv_thread_errors = 0;
        slow_device = false;
    }

    void cleanup() {
        // Closing the port wakes every read and write still waiting, so a failed
        // check leaves no transfer behind for the next test.
        slow_device = false;
        if (saved_read_timeout >= 0) com().timeout = std::exchange(saved_read_timeout, -1.0);
        if (com().is_open()) com().close();
        fixture::finish_tasks(long_wait);
        w.reset();
        rx_line.reset();
        log.reset();
        dev.reset();
        xmodem().send_end = true;
        xmodem().breakoff = false;
    }

    // ---- nothing to send ---------------------------------------------------------------

    void send_without_a_file_or_port_does_nothing_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("what");
        for (const char* mode : {"binary", "xmodem", "xmodem1k"})
            for (const char* what : {"empty path", "folder", "port closed"})
                QTest::addRow("%s, %s", mode, what) << QString::fromLatin1(mode) << QString::fromLatin1(what);
    }
    void send_without_a_file_or_port_does_nothing() {
        QFETCH(QString, mode);
        QFETCH(QString, what);
        const QString file = make_file(QStringLiteral("data.bin"), pattern(500, 1));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder")));
        QString target = file;
        if (what == QLatin1String("empty path")) target.clear();
        if (what == QLatin1String("folder")) target = dir.filePath(QStringLiteral("folder"));
        if (what == QLatin1String("port closed")) com().close();

        w->send_mode->setCurrentText(mode);
        w->text->setPlainText(QStringLiteral("kept"));
        w->input_file->setText(target);
        EnabledLog send_btn(w->send_btn);
        w->send_btn->click();
        QTest::qWait(300);
        QCOMPARE(w->text->toPlainText(), QStringLiteral("kept"));
        QCOMPARE(send_btn.states, QList<bool>());
        QCOMPARE(wire(), QByteArray());
        QCOMPARE(com().send_cnt.load(), 0);
        QCOMPARE(log->errors(), QStringList());
    }

    // ---- raw sending --------------------------------------------------------------------

    void binary_shows_every_piece_then_completion() {
        const QByteArray data = pattern(3000, 7);
        // "%2" and "%4" in the name must come out as they are.
        const QString file = make_file(QStringLiteral("piece%2of%4.bin"), data);
        QVERIFY(!file.isEmpty());
        w->text->setPlainText(QStringLiteral("old"));
        start(QStringLiteral("binary"), file);
        QTRY_VERIFY_WITH_TIMEOUT(w->text->toPlainText().endsWith(QStringLiteral("transfer completed!\n")),
                                 long_wait);
        QTRY_VERIFY(controls_enabled());
        QVERIFY(!w->send_flag);

        QVERIFY(!history.isEmpty());
        QCOMPARE(history.first(), QString()); // cleared before the first progress text
        // The texts in between are shown at most ten times a second, so a file this
        // small may skip them; those that show come in order.
        const QStringList all{progress(file, 0, 3000), progress(file, 1024, 3000), progress(file, 2048, 3000),
                              progress(file, 3000, 3000),
                              progress(file, 3000, 3000) + QStringLiteral("\ntransfer completed!\n")};
        const QStringList seen = shown();
        QVERIFY2(seen.size() >= 3, qPrintable(seen.join(QLatin1Char('|'))));
        QCOMPARE(seen.first(), all.first());
        QCOMPARE(seen.mid(seen.size() - 2), all.mid(3));
        for (qsizetype i = 1, at = 0; i < seen.size(); ++i) {
            const qsizetype next = all.indexOf(seen[i]);
            QVERIFY2(next > at, qPrintable(seen[i]));
            at = next;
        }
        QVERIFY(dev->wait_received(3000));
        QTest::qWait(100);
        QCOMPARE(wire(), data);
        QCOMPARE(com().send_cnt.load(), 3000);
        QCOMPARE(log->errors(), QStringList());
    }

    void empty_file_sends_and_shows_nothing_data() {
        QTest::addColumn<QString>("mode");
        for (const char* mode : {"binary", "xmodem", "xmodem1k"})
            QTest::newRow(mode) << QString::fromLatin1(mode);
    }
    void empty_file_sends_and_shows_nothing() {
        QFETCH(QString, mode);
        const QString file = make_file(QStringLiteral("empty.bin"), {});
        w->send_mode->setCurrentText(mode);
        w->text->setPlainText(QStringLiteral("old"));
        EnabledLog send_btn(w->send_btn);
        EnabledLog input(w->input_file);
        start(mode, file);
        QTRY_COMPARE(send_btn.states, (QList<bool>{false, true}));
        QCOMPARE(input.states, (QList<bool>{false, true}));
        QTest::qWait(200);
        QVERIFY(controls_enabled());
        QCOMPARE(w->text->toPlainText(), QString());
        QCOMPARE(wire(), QByteArray());
        QVERIFY(xmodem().send_end.load());
        QVERIFY(!w->send_flag);
        // The receive thread was never stopped.
        QCOMPARE(recv_thread_finished, 0);
        QVERIFY(recv_thread_delivers());
    }

    void cancel_stops_a_raw_send_after_the_piece_under_way() {
        const qint64 size = 2 * 1024 * 1024;
        const QByteArray data = pattern(size, 3);
        const QString file = make_file(QStringLiteral("big.bin"), data);
        slow_down();
        start(QStringLiteral("binary"), file);
        QTRY_VERIFY_WITH_TIMEOUT(shown().size() >= 3, long_wait);
        QVERIFY(w->send_flag);

        QElapsedTimer since_click;
        QString at_cancel_line;
        qint64 cancel_line_after = -1;
        QObject watch;
        connect(w->text, &QPlainTextEdit::textChanged, &watch, [&] {
            if (cancel_line_after < 0 && w->text->toPlainText().contains(QStringLiteral("canceled"))) {
                cancel_line_after = since_click.elapsed();
                at_cancel_line = w->text->toPlainText();
            }
        });
        since_click.start();
        w->cancel_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(cancel_line_after >= 0, long_wait);
        slow_device = false;
        QTRY_VERIFY(controls_enabled());
        QVERIFY(!w->send_flag);
        // The wait is one second on a timer that may fire a little early.
        QVERIFY2(cancel_line_after >= 900, qPrintable(QString::number(cancel_line_after)));

        // Everything written reaches the device, and nothing more is written.
        const qint64 written = com().send_cnt.load();
        QVERIFY(dev->wait_received(written, long_wait));
        QTest::qWait(300);
        QCOMPARE(com().send_cnt.load(), written);
        QCOMPARE(wire().size(), written);
        QCOMPARE(wire(), data.left(written));
        QVERIFY(written < size);
        QCOMPARE(written % 1024, 0);
        // The text shows the count before the last piece, which still went out whole.
        QCOMPARE(at_cancel_line,
                 progress(file, written - 1024, size) + QStringLiteral("\ntransmission canceled!\n"));
        QCOMPARE(w->text->toPlainText(), at_cancel_line);
    }

    // A raw send hands many pieces to the pool at once: the progress text changes at
    // most ten times a second and the window keeps answering; Cancel stops it at once.
    // Deadlines are generous: this checks the mechanism, the benchmark the speed.
    void raw_send_bounds_its_progress_and_stops_at_cancel() {
        const qint64 size = 8 * 1024 * 1024;
        const QByteArray data = pattern(size, 17);
        const QString file = make_file(QStringLiteral("big.bin"), data);
        qint64 longest_gap = 0;
        QElapsedTimer since_tick;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, &ticker,
                [&] { longest_gap = std::max(longest_gap, since_tick.restart()); });
        ticker.start(10);
        since_tick.start();
        QElapsedTimer took;
        took.start();
        start(QStringLiteral("binary"), file);
        // Waits for the end, or until the texts have run past their bound.
        const auto over_bound = [&] { return shown().size() > took.elapsed() / 100 + 4; };
        QTRY_VERIFY_WITH_TIMEOUT(
            w->text->toPlainText().endsWith(QStringLiteral("transfer completed!\n")) || over_bound(), 120000);
        const qint64 ms = took.elapsed();
        ticker.stop();
        const qsizetype texts = shown().size();
        // The first text, one per 100 ms, the last count and the completion line.
        QVERIFY2(texts <= ms / 100 + 4, qPrintable(QStringLiteral("%1 texts in %2 ms").arg(texts).arg(ms)));
        QVERIFY2(longest_gap < 1000, qPrintable(QString::number(longest_gap)));
        QTRY_VERIFY(controls_enabled());
        QVERIFY(dev->wait_received(size, long_wait));
        QCOMPARE(wire().size(), size);
        QVERIFY(wire() == data);

        // Cancel with a device that reads slowly, so that much is still to go.
        dev->clear_received();
        com().send_cnt = 0;
        slow_down();
        start(QStringLiteral("binary"), file);
        QTRY_VERIFY_WITH_TIMEOUT(com().send_cnt.load() >= 64 * 1024, long_wait);
        QElapsedTimer since_click;
        since_click.start();
        w->cancel_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(controls_enabled(), long_wait);
        const qint64 stopped_after = since_click.elapsed();
        // The goal is 100 ms; a loaded machine gets room, the one-second wait before
        // the cancel line does not.
        QVERIFY2(stopped_after < 800, qPrintable(QString::number(stopped_after)));
        QVERIFY(!w->text->toPlainText().contains(QStringLiteral("canceled")));
        const qint64 written = com().send_cnt.load();
        slow_device = false;
        QVERIFY(dev->wait_received(written, long_wait));
        QTRY_VERIFY_WITH_TIMEOUT(
            w->text->toPlainText().endsWith(QStringLiteral("\ntransmission canceled!\n")), long_wait);
        QCOMPARE(com().send_cnt.load(), written);
        QCOMPARE(wire(), data.left(written));
        QVERIFY(written < size);
        QCOMPARE(log->errors(), QStringList());
    }

    // A file that exists but cannot be opened says so, in every mode.
    void unreadable_file_is_reported_data() {
        QTest::addColumn<QString>("mode");
        for (const char* mode : {"binary", "xmodem", "xmodem1k"})
            QTest::newRow(mode) << QString::fromLatin1(mode);
    }
    void unreadable_file_is_reported() {
        QFETCH(QString, mode);
        QString file;
        if (::geteuid() != 0) {
            file = make_file(QStringLiteral("locked.bin"), pattern(3000, 31));
            QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
        } else {
            // Root reads a file whatever its mode; a write-only sysfs attribute
            // cannot be opened for reading even by root.
            QStringList candidates{QStringLiteral("/sys/bus/pci/rescan")};
            const QDir buses(QStringLiteral("/sys/bus"));
            for (const QString& bus : buses.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                candidates << buses.filePath(bus + QStringLiteral("/drivers_probe"));
            for (const QString& p : candidates) {
                const QFileInfo info(p);
                if (info.isFile() && info.size() > 0 && !QFile(p).open(QIODevice::ReadOnly)) {
                    file = p;
                    break;
                }
            }
            if (file.isEmpty())
                QSKIP("running as root, and no write-only sysfs file to stand for an unreadable one");
        }
        QFile probe(file);
        QVERIFY(QFileInfo(file).isFile());
        QVERIFY(!probe.open(QIODevice::ReadOnly));
        const QString expected = QStringLiteral("send error: ") + probe.errorString();

        start(mode, file);
        QTRY_COMPARE_WITH_TIMEOUT(w->text->toPlainText(), expected, long_wait);
        QVERIFY(idle_again());
        QVERIFY(!w->send_flag);
        QTest::qWait(200);
        QCOMPARE(w->text->toPlainText(), expected);
        QCOMPARE(wire(), QByteArray());
        QCOMPARE(log->errors(QStringLiteral("file_send_widget")).size(), 1);
        QVERIFY(recv_thread_delivers());
    }

    void cancel_in_binary_mode_when_idle_does_nothing() {
        w->text->setPlainText(QStringLiteral("kept"));
        w->cancel_btn->click();
        QTest::qWait(1300);
        QCOMPARE(w->text->toPlainText(), QStringLiteral("kept"));
        QCOMPARE(wire(), QByteArray());
        QVERIFY(controls_enabled());
    }

    // A raw send cut short by the port or the device ends with the last progress
    // text and "send error: " with the last piece of the failure's text.
    void raw_send_cut_short_data() {
        QTest::addColumn<bool>("device_gone"); // else the port is closed
        QTest::addColumn<QString>("reason");
        QTest::newRow("device gone") << true
                                     << QStringLiteral("device disconnected or multiple access on port?");
        QTest::newRow("port closed") << false << QStringLiteral("Attempting to use a port that is not open");
    }
    void raw_send_cut_short() {
        QFETCH(bool, device_gone);
        QFETCH(QString, reason);
        const qint64 size = 1024 * 1024;
        const QString file = make_file(QStringLiteral("big.bin"), pattern(size, device_gone ? 5 : 6));
        slow_down();
        start(QStringLiteral("binary"), file);
        QTRY_VERIFY_WITH_TIMEOUT(shown().size() >= 3, long_wait);
        if (device_gone)
            dev->disappear();
        else
            com().close();
        QTRY_VERIFY_WITH_TIMEOUT(controls_enabled(), long_wait);
        QVERIFY(!w->send_flag);
        QVERIFY(com().send_cnt.load() < size);
        // The last progress text stays, no completion, and why the send ended.
        const QString text = w->text->toPlainText();
        static const QRegularExpression progress_then_error(
            QStringLiteral("^transferring [^\n]*\n\\d+%    \\d+/%1\nsend error: (.*)$").arg(size));
        const QRegularExpressionMatch m = progress_then_error.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        QCOMPARE(m.captured(1), reason);
        const QStringList errors = log->errors(QStringLiteral("file_send_widget"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().endsWith(reason), qPrintable(errors.first()));
        if (!device_gone) QCOMPARE(log->errors().size(), 1);
    }

    // ---- XMODEM ------------------------------------------------------------------------

    void xmodem_transfer_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<char>("start_byte");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("packet");
        QTest::addColumn<QString>("check_line");
        QTest::newRow("xmodem, CRC, 300 bytes") << QStringLiteral("xmodem") << XMODEM::CRC << 300 << 128
                                                << QStringLiteral("16-bit CRC requested (CRC).\n");
        QTest::newRow("xmodem1k, checksum, 2100 bytes")
            << QStringLiteral("xmodem1k") << XMODEM::NAK << 2100 << 1024
            << QStringLiteral("standard checksum requested (NAK).\n");
    }
    void xmodem_transfer() {
        QFETCH(QString, mode);
        QFETCH(char, start_byte);
        QFETCH(int, size);
        QFETCH(int, packet);
        QFETCH(QString, check_line);
        const QByteArray data = pattern(size, 11);
        const QString file = make_file(QStringLiteral("data.bin"), data);
        answer_with(start_byte == XMODEM::CRC ? 2 : 1, -1);
        // The progress line reads the sender's live count; a block is ACKed only
        // once the panel has shown the one before, as a line slower than the GUI
        // would have it.
        receiver->before_ack = [this](int n) {
            QElapsedTimer t;
            t.start();
            while (blocks_shown < n - 1 && t.elapsed() < long_wait)
                QThread::msleep(2);
        };
        w->text->setPlainText(QStringLiteral("old"));
        start(mode, file);
        QVERIFY(transfer_waiting());
        QVERIFY(!com().recv_thread->isRunning());
        dev->send(QByteArray(1, start_byte));
        QTRY_VERIFY_WITH_TIMEOUT(w->text->toPlainText().endsWith(QStringLiteral("(ACK received).\n")),
                                 long_wait);
        QVERIFY(idle_again());

        // Each line in turn; each progress line replaces the one before.
        const QStringList lines{QStringLiteral("Begin start sequence, packet_size=%1\n").arg(packet),
                                check_line};
        QStringList expected{lines[0], lines[0] + lines[1]};
        for (int k = 1; k <= 3; ++k)
            expected << lines[0] + lines[1] + block_line(k, 3);
        QString tail = expected.last();
        for (const char* line :
             {"send: at EOF\n", "sending EOT, awaiting ACK\n", "Transmission successful (ACK received).\n"})
            expected << (tail += QString::fromLatin1(line));
        QCOMPARE(shown(), expected);
        QCOMPARE(history.first(), QString());

        // The file went out whole, filled up with 0x1A, then one EOT.
        const QList<QByteArray> blocks = received_blocks();
        QCOMPARE(blocks.size(), 3);
        QByteArray payload;
        for (const QByteArray& b : blocks)
            payload += b.mid(3, packet);
        QCOMPARE(payload, data + QByteArray(3 * packet - size, '\x1A'));
        {
            QMutexLocker lock(receiver_mutex.get());
            QCOMPARE(receiver->eots, 1);
        }
        QCOMPARE(xmodem().block_cnt.load(), 3);
        // The receiver's answers went to the sender alone, and the receive thread
        // is back for what comes after.
        QCOMPARE(by_recv_thread, QByteArray());
        QVERIFY(com().recv_thread->isRunning());
        QVERIFY(recv_thread_delivers());
        QCOMPARE(log->errors(), QStringList());
    }

    void xmodem1k_to_rx_data() {
        QTest::addColumn<bool>("crc");
        QTest::newRow("CRC") << true;
        QTest::newRow("checksum") << false;
    }
    void xmodem1k_to_rx() {
        QFETCH(bool, crc);
        const QString rx = xpeer::find_program({QStringLiteral("rx"), QStringLiteral("lrx")});
        if (rx.isEmpty()) QSKIP("lrzsz's rx is not installed");
        rx_line = std::make_unique<xpeer::RxLine>();
        QVERIFY(rx_line->open());
        com().close();
        com().port = rx_line->port_name().toStdString();
        com().open();

        const int size = 5000;
        const QByteArray data = pattern(size, crc ? 21 : 22);
        const QString file = make_file(QStringLiteral("source.bin"), data);
        // rx answers the EOT only after a second of waiting for a repeated one.
        start(QStringLiteral("xmodem1k"), file, QStringLiteral("3"));
        QVERIFY(transfer_waiting());
        QStringList argv{rx, QStringLiteral("-X"), QStringLiteral("-b")};
        if (crc) argv << QStringLiteral("-c");
        argv << QStringLiteral("received.bin");
        const QString rx_log = dir.filePath(QStringLiteral("rx.log"));
        xpeer::Child child(xpeer::spawn(argv, rx_line->rx_fd(), dir.path(), rx_log));
        QVERIFY(child.pid > 0);
        QVERIFY(idle_again());
        const int status = child.wait(long_wait);
        QFile log_file(rx_log);
        log_file.open(QIODevice::ReadOnly);
        QVERIFY2(status == 0, log_file.readAll().constData());

        QFile out(dir.filePath(QStringLiteral("received.bin")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray got = out.readAll();
        QCOMPARE(got.left(size), data);
        QVERIFY(got.size() - size < 1024);
        QCOMPARE(got.mid(size), QByteArray(got.size() - size, '\x1A'));

        // rx may throw its last ACK away as it exits: either ending is the sender's.
        const QString text = w->text->toPlainText();
        const QString head = QStringLiteral("Begin start sequence, packet_size=1024\n") +
                             (crc ? QStringLiteral("16-bit CRC requested (CRC).\n")
                                  : QStringLiteral("standard checksum requested (NAK).\n")) +
                             block_line(5, 5) + QStringLiteral("send: at EOF\nsending EOT, awaiting ACK\n");
        QVERIFY2(text == head + QStringLiteral("Transmission successful (ACK received).\n") ||
                     text == head + QStringLiteral("send error: timeout, aborting.\n"),
                 qPrintable(text));
        QVERIFY(com().recv_thread->isRunning());
    }

    // Two files picked in the mode "ymodem" go to rb as one batch through the panel
    // and the program's port; rb stores both under their names at their sizes.
    void ymodem_batch_to_rb() {
        const QString rb = xpeer::find_program({QStringLiteral("rb"), QStringLiteral("lrb")});
        if (rb.isEmpty()) QSKIP("lrzsz's rb is not installed");
        rx_line = std::make_unique<xpeer::RxLine>();
        QVERIFY(rx_line->open());
        com().close();
        com().port = rx_line->port_name().toStdString();
        com().open();

        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("batch/in")));
        const QByteArray first = pattern(5000, 41);
        const QByteArray second = pattern(1, 42);
        const QStringList files{make_file(QStringLiteral("batch/first.bin"), first),
                                make_file(QStringLiteral("batch/second.bin"), second)};
        const auto original = dialogs::open_file_names;
        dialogs::open_file_names = [&](QWidget*, const QString&, const QString&, const QString&) {
            return files;
        };
        w->send_mode->setCurrentText(QStringLiteral("ymodem"));
        QVERIFY(w->retry->isEnabled());
        QVERIFY(w->timeout->isEnabled());
        w->input_file_btn->click();
        dialogs::open_file_names = original;
        QCOMPARE(w->input_file->text(), QStringLiteral("first.bin; second.bin"));
        QCOMPARE(w->input_file->toolTip(), files.join(QLatin1Char('\n')));
        QCOMPARE(config::get(config::key::file_send_path),
                 QDir(dir.filePath(QStringLiteral("batch"))).absolutePath());

        w->timeout->setText(QStringLiteral("5"));
        history.clear();
        w->send_btn->click();
        QVERIFY(transfer_waiting());
        QVERIFY(!w->input_file_btn->isEnabled());
        const QString rb_log = dir.filePath(QStringLiteral("rb.log"));
        xpeer::Child child(xpeer::spawn({rb, QStringLiteral("-b")}, rx_line->rx_fd(),
                                        dir.filePath(QStringLiteral("batch/in")), rb_log));
        QVERIFY(child.pid > 0);
        QVERIFY(idle_again());
        const int status = child.wait(long_wait);
        QFile log_file(rb_log);
        log_file.open(QIODevice::ReadOnly);
        QVERIFY2(status == 0, log_file.readAll().right(500).constData());

        const QDir in(dir.filePath(QStringLiteral("batch/in")));
        QCOMPARE(in.entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("first.bin"), QStringLiteral("second.bin")}));
        QFile a(in.filePath(QStringLiteral("first.bin"))), b(in.filePath(QStringLiteral("second.bin")));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), first);
        QCOMPARE(b.readAll(), second);

        // Five blocks of 1024 bytes for the first file (its tail is over 896 bytes),
        // one of 128 for the second: the progress counts the whole batch.
        QCOMPARE(xmodem().block_all.load(), 6);
        QCOMPARE(xmodem().block_cnt.load(), 6);
        // Each file's progress stays below its block 0 line.
        const QString text = w->text->toPlainText();
        QVERIFY2(text.startsWith(
                     QStringLiteral("Begin start sequence, packet_size=1024\n16-bit CRC requested (CRC).\n"
                                    "sending block 0: first.bin, 5000 bytes\n") +
                     block_line(5, 6)),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("sending block 0: second.bin, 1 bytes\n") + block_line(6, 6)),
                 qPrintable(text));
        QVERIFY2(
            text.endsWith(QStringLiteral("sending empty block 0, ending the batch\n"
                                         "Transmission successful (ACK received).\n")) ||
                text.endsWith(QStringLiteral("sending empty block 0, ending the batch\n"
                                             "Transmission successful (no ACK for the end of the batch).\n")),
            qPrintable(text));
        QVERIFY(com().recv_thread->isRunning());
        QCOMPARE(log->errors(), QStringList());
    }

    // The file field in the mode "ymodem": a drop of several files takes them all
    // (only in that mode, and not during a send), the names show and the tooltip
    // holds the paths; the other modes get one path back when the mode changes.
    void ymodem_file_choice() {
        QCOMPARE(w->send_mode->items, (QStringList{QStringLiteral("binary"), QStringLiteral("xmodem"),
                                                   QStringLiteral("xmodem1k"), QStringLiteral("ymodem")}));
        const QString a = make_file(QStringLiteral("a.bin"), pattern(10, 51));
        const QString b = make_file(QStringLiteral("b.bin"), pattern(20, 52));
        const QString c = make_file(QStringLiteral("c.bin"), pattern(30, 53));

        // Other modes: a drop of several files keeps to the one path drop_event gives.
        w->send_mode->setCurrentText(QStringLiteral("xmodem"));
        Q_EMIT w->text->drop_event(b);
        Q_EMIT w->text->drop_files({a, b});
        QCOMPARE(w->input_file->text(), b);
        QCOMPARE(w->input_file->toolTip(), b);

        // Into the batch mode: the one file becomes a batch of one, shown by name.
        w->send_mode->setCurrentText(QStringLiteral("ymodem"));
        QCOMPARE(w->input_file->text(), QStringLiteral("b.bin"));
        QCOMPARE(w->input_file->toolTip(), b);
        QCOMPARE(w->batch, QStringList{b});

        w->text->setPlainText(QStringLiteral("old"));
        Q_EMIT w->text->drop_event(c);
        Q_EMIT w->text->drop_files({a, b, c});
        QCOMPARE(w->input_file->text(), QStringLiteral("a.bin; b.bin; c.bin"));
        QCOMPARE(w->input_file->toolTip(), (QStringList{a, b, c}.join(QLatin1Char('\n'))));
        QCOMPARE(w->text->toPlainText(), QString());

        // During a send a drop changes nothing.
        w->retry->setText(QStringLiteral("0"));
        w->timeout->setText(QStringLiteral("1"));
        history.clear();
        w->send_btn->click();
        QVERIFY(transfer_waiting());
        Q_EMIT w->text->drop_event(a);
        Q_EMIT w->text->drop_files({a});
        QCOMPARE(w->input_file->text(), QStringLiteral("a.bin; b.bin; c.bin"));
        QVERIFY(idle_again());
        QVERIFY(w->text->toPlainText().contains(QStringLiteral("error_count reached 0")));

        // A path typed over the names is sent alone; one that is no file sends nothing.
        w->input_file->setText(dir.filePath(QStringLiteral("no such file")));
        w->text->setPlainText(QStringLiteral("kept"));
        w->send_btn->click();
        QCOMPARE(w->text->toPlainText(), QStringLiteral("kept"));

        // Back to another mode: the first file of the batch.
        Q_EMIT w->text->drop_files({c, a});
        w->send_mode->setCurrentText(QStringLiteral("xmodem1k"));
        QCOMPARE(w->input_file->text(), c);
        QCOMPARE(w->input_file->toolTip(), c);
    }

    void port_closed_during_a_transfer() {
        const QString file = make_file(QStringLiteral("data.bin"), pattern(300, 13));
        answer_with(2, 0);
        start(QStringLiteral("xmodem"), file, QStringLiteral("5"));
        QVERIFY(transfer_waiting());
        dev->send(QByteArray(1, XMODEM::CRC));
        QVERIFY(dev->wait_received(133, long_wait));
        com().close();
        QVERIFY(idle_again());
        QVERIFY2(w->text->toPlainText().endsWith(
                     QStringLiteral("16-bit CRC requested (CRC).\n"
                                    "send error: Attempting to use a port that is not open")),
                 qPrintable(w->text->toPlainText()));
        const QStringList errors = log->errors();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("] [file_send_widget ")), qPrintable(errors.first()));
        QVERIFY(!com().recv_thread->isRunning());
        QTest::qWait(200);
        QVERIFY(!com().recv_thread->isRunning());
        QVERIFY(xmodem().send_end.load());
        QCOMPARE(wire().size(), 133);
    }

    void device_gone_during_a_transfer() {
        const QString file = make_file(QStringLiteral("data.bin"), pattern(300, 17));
        answer_with(2, 1);
        start(QStringLiteral("xmodem"), file, QStringLiteral("5"));
        QVERIFY(transfer_waiting());
        dev->send(QByteArray(1, XMODEM::CRC));
        QVERIFY(dev->wait_received(2 * 133, long_wait));
        dev->disappear();
        QVERIFY(idle_again());
        // Only the last piece of the failure's text, after its "...: " prefixes.
        const QString text = w->text->toPlainText();
        QVERIFY2(text.startsWith(
                     QStringLiteral("Begin start sequence, packet_size=128\n16-bit CRC requested (CRC).\n") +
                     block_line(1, 3) + QStringLiteral("send error: ")),
                 qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("send error: device disconnected or multiple access on port?")),
                 qPrintable(text));
        QVERIFY(!w->send_flag);
        QVERIFY(com().is_open());
        // The port still counts as open, so the receive thread is started again;
        // it is the one that reports the lost device to the rest of the program.
        QTRY_COMPARE_WITH_TIMEOUT(recv_thread_errors, 1, long_wait);
    }

    void cancel_when_no_transfer_runs_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("port_open");
        QTest::newRow("xmodem, port open") << QStringLiteral("xmodem") << true;
        QTest::newRow("xmodem1k, port open") << QStringLiteral("xmodem1k") << true;
        QTest::newRow("xmodem, port closed") << QStringLiteral("xmodem") << false;
    }
    void cancel_when_no_transfer_runs() {
        QFETCH(QString, mode);
        QFETCH(bool, port_open);
        w->send_mode->setCurrentText(mode);
        // As a finished transfer leaves it: the cursor after the last line.
        w->content_update(QStringLiteral("kept\n"));
        if (!port_open) com().close();
        EnabledLog cancel(w->cancel_btn);
        w->cancel_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(cancel.states, (QList<bool>{false, true}), long_wait);
        if (port_open) {
            QVERIFY(dev->wait_received(4));
            QTRY_COMPARE(w->text->toPlainText(), QStringLiteral("kept\nTransmission canceled!"));
            QTest::qWait(100);
            QCOMPARE(wire(), can4);
            QCOMPARE(log->errors(), QStringList());

            // The stop request left behind does not stop the next transfer.
            dev->clear_received();
            answer_with(2, -1);
            start(mode, make_file(QStringLiteral("data.bin"), pattern(200, 19)));
            QVERIFY(transfer_waiting());
            dev->send(QByteArray(1, XMODEM::CRC));
            QTRY_VERIFY_WITH_TIMEOUT(w->text->toPlainText().endsWith(QStringLiteral("(ACK received).\n")),
                                     long_wait);
            QVERIFY(idle_again());
        } else {
            QTRY_COMPARE(log->errors().size(), 1);
            QVERIFY2(log->errors(QStringLiteral("ansyc")).size() == 1, qPrintable(log->errors().first()));
            QTest::qWait(100);
            QCOMPARE(w->text->toPlainText(), QStringLiteral("kept\n"));
            QCOMPARE(wire(), QByteArray());
            QVERIFY(w->cancel_btn->isEnabled());
        }
    }

    // Cancel ends a transfer within a slice of the wait under way, however long the
    // time-out: the panel is idle again and says so at once, not when the wait ends.
    void cancel_during_a_transfer_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("receiver_kind");
        QTest::addColumn<QString>("seconds");
        for (const char* mode : {"xmodem", "xmodem1k"}) {
            QTest::addRow("%s, one block ACKed, silent after the next", mode)
                << QString::fromLatin1(mode) << QStringLiteral("acked then silent") << QStringLiteral("15");
            QTest::addRow("%s, silent after a block", mode)
                << QString::fromLatin1(mode) << QStringLiteral("silent") << QStringLiteral("15");
        }
        QTest::newRow("xmodem, silent from the start")
            << QStringLiteral("xmodem") << QStringLiteral("no start") << QStringLiteral("99");
    }
    void cancel_during_a_transfer() {
        QFETCH(QString, mode);
        QFETCH(QString, receiver_kind);
        QFETCH(QString, seconds);
        const int packet = mode == QLatin1String("xmodem1k") ? 1024 : 128;
        const qsizetype block = 3 + packet + 2;
        const QString file = make_file(QStringLiteral("data.bin"), pattern(3 * packet - 50, 23));
        const bool acked_one = receiver_kind == QLatin1String("acked then silent");
        answer_with(2, acked_one ? 1 : 0);
        start(mode, file, seconds);
        QVERIFY(transfer_waiting());
        const QString head = QStringLiteral("Begin start sequence, packet_size=%1\n").arg(packet);
        if (receiver_kind != QLatin1String("no start")) {
            dev->send(QByteArray(1, XMODEM::CRC));
            QVERIFY(dev->wait_received((acked_one ? 2 : 1) * block, long_wait));
        }
        QElapsedTimer clicked;
        clicked.start();
        w->cancel_btn->click();
        // Bounded well below the time-out, so that a sender that sits out its wait
        // fails here instead of holding the test (QTRY would go on waiting to tell
        // how long it needed); cleanup's close then ends the transfer.
        const bool shown = QTest::qWaitFor(
            [&] { return w->text->toPlainText().endsWith(QStringLiteral("Transmission canceled!")); }, 5000);
        const qint64 shown_ms = clicked.elapsed();
        QVERIFY2(shown, qPrintable(w->text->toPlainText()));
        QVERIFY(idle_again());
        // Half a second at most on an idle machine; the margin is for a loaded one.
        QVERIFY2(shown_ms < 2000, qPrintable(QString::number(shown_ms)));
        QTest::qWait(200);

        const QString text = w->text->toPlainText();
        const QString crc_line = QStringLiteral("16-bit CRC requested (CRC).\n");
        const QString canceled = QStringLiteral("Transmission canceled!");
        // The wait cut short leaves neither its time-out line nor the sender's own CAN:
        // only the four of the cancel follow what was sent.
        if (acked_one) {
            QCOMPARE(text, head + crc_line + block_line(1, 3) + canceled);
            const QList<QByteArray> blocks = received_blocks();
            QCOMPARE(blocks.size(), 2);
            QCOMPARE(wire(), blocks[0] + blocks[1] + can4);
            QCOMPARE(xmodem().block_cnt.load(), 1);
        } else if (receiver_kind == QLatin1String("silent")) {
            QCOMPARE(text, head + crc_line + canceled);
            QCOMPARE(wire(), received_blocks().value(0) + can4);
            QCOMPARE(xmodem().block_cnt.load(), 0);
        } else {
            QCOMPARE(text, head + canceled);
            QCOMPARE(wire(), can4);
        }
        QVERIFY(com().recv_thread->isRunning());
        QCOMPARE(log->errors(), QStringList());
    }

    // Cancel pressed while the receive thread is still being stopped: the transfer
    // never starts, and only then is it reported canceled.
    void cancel_while_the_receive_thread_stops_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("xmodem") << QStringLiteral("xmodem");
        QTest::newRow("xmodem1k") << QStringLiteral("xmodem1k");
    }
    void cancel_while_the_receive_thread_stops() {
        QFETCH(QString, mode);
        const QString file = make_file(QStringLiteral("data.bin"), pattern(300, 29));
        answer_with(2, -1);
        // Each read of the receive thread now waits up to 3 s for data, and so
        // does its stop; the read under way with the old time-out ends first.
        saved_read_timeout = com().timeout;
        com().timeout = 3.0;
        QTest::qWait(100);
        // One silent start wait, should the transfer start after all.
        w->retry->setText(QStringLiteral("0"));
        EnabledLog send_btn(w->send_btn);
        start(mode, file);
        QTRY_COMPARE(send_btn.states, QList<bool>{false});
        QVERIFY(com().recv_thread->isRunning());
        w->cancel_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(xmodem().breakoff.load(), long_wait);
        QVERIFY(com().recv_thread->isRunning());
        com().timeout = saved_read_timeout;
        saved_read_timeout = -1;

        QTRY_VERIFY_WITH_TIMEOUT(w->text->toPlainText().contains(QStringLiteral("Transmission canceled!")),
                                 long_wait);
        QVERIFY(idle_again());
        QTest::qWait(300);
        QCOMPARE(w->text->toPlainText(), QStringLiteral("Transmission canceled!"));
        QCOMPARE(wire(), can4);
        QCOMPARE(received_blocks().size(), 0);
        QCOMPARE(recv_thread_finished, 1);
        QVERIFY(recv_thread_delivers());
        QCOMPARE(log->errors(), QStringList());
    }

    void bad_retry_or_timeout_is_refused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        for (const char* field : {"retry", "timeout"})
            for (const char* value : {"", "-", "-3"})
                QTest::addRow("%s \"%s\"", field, value)
                    << QString::fromLatin1(field) << QString::fromLatin1(value);
    }
    void bad_retry_or_timeout_is_refused() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        const QString file = make_file(QStringLiteral("data.bin"), pattern(300, 29));
        answer_with(2, -1);
        w->send_mode->setCurrentText(QStringLiteral("xmodem"));
        (field == QLatin1String("retry") ? w->retry : w->timeout)->setText(value);
        w->text->setPlainText(QStringLiteral("old"));
        w->input_file->setText(file);
        history.clear();
        w->send_btn->click();
        QTRY_VERIFY(!w->text->toPlainText().isEmpty() && w->text->toPlainText() != QLatin1String("old"));
        dev->send(QByteArray(1, XMODEM::CRC));
        QTest::qWait(300);
        // One line that names the field.
        const QString text = w->text->toPlainText();
        QCOMPARE(text.count(QLatin1Char('\n')), 1);
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        QVERIFY2(text.contains(field == QLatin1String("retry") ? QStringLiteral("Retry Times")
                                                               : QStringLiteral("Timeout")),
                 qPrintable(text));
        QCOMPARE(wire(), QByteArray());
        QVERIFY(controls_enabled());
        QVERIFY(xmodem().send_end.load());
        QCOMPARE(recv_thread_finished, 0);
        QVERIFY(recv_thread_delivers());
    }

    // ---- controls ----------------------------------------------------------------------

    void mode_switch_clears_text_and_sets_the_xmodem_fields() {
        QCOMPARE(w->send_mode->currentText(), QStringLiteral("binary"));
        QVERIFY(!w->retry->isEnabled());
        QVERIFY(!w->timeout->isEnabled());
        const QList<std::pair<QString, bool>> steps{{QStringLiteral("xmodem"), true},
                                                    {QStringLiteral("xmodem1k"), true},
                                                    {QStringLiteral("binary"), false},
                                                    {QStringLiteral("xmodem1k"), true}};
        for (const auto& [mode, fields] : steps) {
            w->text->setPlainText(QStringLiteral("old"));
            w->send_mode->setCurrentText(mode);
            QCOMPARE(w->text->toPlainText(), QString());
            QCOMPARE(w->retry->isEnabled(), fields);
            QCOMPARE(w->timeout->isEnabled(), fields);
        }
    }

    void dropping_a_file() {
        const QString first = make_file(QStringLiteral("first.bin"), pattern(300, 31));
        const QString second = make_file(QStringLiteral("second.bin"), pattern(10, 32));
        config::set(config::key::file_send_path, "/somewhere");
        w->text->setPlainText(QStringLiteral("old"));
        Q_EMIT w->text->drop_event(first);
        QCOMPARE(w->input_file->text(), first);
        QCOMPARE(w->input_file->toolTip(), first);
        QCOMPARE(w->text->toPlainText(), QString());
        QCOMPARE(config::get(config::key::file_send_path), QStringLiteral("/somewhere"));

        // A transfer that gives up after one silent wait.
        w->send_mode->setCurrentText(QStringLiteral("xmodem"));
        w->retry->setText(QStringLiteral("0"));
        start(QStringLiteral("xmodem"), first);
        QVERIFY(transfer_waiting());
        const QString during = w->text->toPlainText();
        Q_EMIT w->text->drop_event(second);
        QCOMPARE(w->input_file->text(), first);
        QCOMPARE(w->input_file->toolTip(), first);
        QCOMPARE(w->text->toPlainText(), during);
        QVERIFY(idle_again());
        QVERIFY(w->text->toPlainText().contains(QStringLiteral("error_count reached 0")));

        Q_EMIT w->text->drop_event(second);
        QCOMPARE(w->input_file->text(), second);
        QCOMPARE(w->text->toPlainText(), QString());
    }

    void choosing_a_file() {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("picked")));
        const QString file = make_file(QStringLiteral("picked/data.bin"), pattern(10, 37));
        const auto original = dialogs::open_file_name;
        QStringList asked;
        QString answer = file;
        dialogs::open_file_name = [&](QWidget*, const QString& caption, const QString& in,
                                      const QString& filter) {
            asked << caption << in << filter;
            return answer;
        };
        w->input_file_btn->click();
        QCOMPARE(asked,
                 (QStringList{QStringLiteral("Open File"), QStringLiteral("."), QStringLiteral("*(*.*)")}));
        QCOMPARE(w->input_file->text(), file);
        QCOMPARE(w->input_file->toolTip(), file);
        QCOMPARE(config::get(config::key::file_send_path),
                 QDir(dir.filePath(QStringLiteral("picked"))).absolutePath());

        // The next dialog opens in that folder; cancelling it changes nothing.
        asked.clear();
        answer.clear();
        w->input_file_btn->click();
        QCOMPARE(asked.value(1), QDir(dir.filePath(QStringLiteral("picked"))).absolutePath());
        QCOMPARE(w->input_file->text(), file);
        QCOMPARE(w->input_file->toolTip(), file);
        QCOMPARE(config::get(config::key::file_send_path),
                 QDir(dir.filePath(QStringLiteral("picked"))).absolutePath());
        dialogs::open_file_name = original;
    }

    // ---- Receiving files -----------------------------------------------------------------

    // A block's progress replaces only the progress line at the end of the text: a "#"
    // elsewhere (in a file name) and the lines after an earlier progress line stay.
    void block_progress_replaces_only_its_line_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString head =
            QStringLiteral("Begin start sequence, packet_size=1024\n16-bit CRC requested (CRC).\n");
        const QString name_line = QStringLiteral("sending block 0: #1 a#b.bin, 5 bytes\n");
        QTest::newRow("a '#' in a file name") << head + name_line << head + name_line + block_line(2, 4);
        QTest::newRow("the progress line itself")
            << head + name_line + block_line(1, 4) << head + name_line + block_line(2, 4);
        QTest::newRow("lines after a progress line")
            << head + name_line + block_line(1, 4) + QStringLiteral("sending EOT, awaiting ACK\n") + name_line
            << head + name_line + block_line(1, 4) + QStringLiteral("sending EOT, awaiting ACK\n") +
                   name_line + block_line(2, 4);
        QTest::newRow("a '# ' line that is no progress")
            << head + QStringLiteral("# 5% of it\n")
            << head + QStringLiteral("# 5% of it\n") + block_line(2, 4);
    }
    void block_progress_replaces_only_its_line() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        w->text->setPlainText(before);
        xmodem().block_all = 4;
        xmodem().block_cnt = 2;
        w->xmodem_block();
        QCOMPARE(w->text->toPlainText(), after);
    }

    // The receive progress shows the counts of the block it stands for, even when the
    // panel gets to it only after the transfer has moved on (here: ended).
    void receive_progress_is_not_stale() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray a = pattern(128, 31), b = pattern(128, 32);
        const auto blk = [](int seq, const QByteArray& data) {
            QByteArray payload = data;
            payload.resize(128, '\x1A');
            return XMODEM::_make_send_header(128, seq) + payload +
                   XMODEM::_make_send_checksum(XMODEM::Check::Crc, payload);
        };
        const auto head = [&](const QByteArray& name, int size) {
            QByteArray d = name;
            if (!name.isEmpty()) d += '\0' + QByteArray::number(size);
            d.resize(128, '\0');
            return blk(0, d);
        };
        // A sender in memory: each write of the receiver lets the next chunk through.
        auto script = std::make_shared<std::deque<QByteArray>>(
            std::deque<QByteArray>{head("f.bin", 130), QByteArray(), blk(1, a), blk(2, b), EOTs(), EOTs(),
                                   QByteArray(), head({}, 0)});
        auto pending = std::make_shared<QByteArray>();
        auto m = std::make_shared<QMutex>();
        FileReceive& r = *w->receiver;
        r.getc = [pending, m](qsizetype n, double) {
            QMutexLocker lock(m.get());
            const QByteArray out = pending->left(n);
            pending->remove(0, out.size());
            return out;
        };
        r.putc = [pending, m, script](const QByteArray&) {
            QMutexLocker lock(m.get());
            if (!script->empty()) {
                *pending += script->front();
                script->pop_front();
            }
        };
        r.start_wait = r.timeout = r.byte_timeout = r.wait_slice = 0.01;
        r.folder = folder.path();
        r.protocol = FileReceive::Protocol::Ymodem;
        w->text->clear();
        // The whole transfer runs before the panel handles any of its signals.
        std::thread t([&r] { r.receive(); });
        t.join();
        QTRY_VERIFY2_WITH_TIMEOUT(
            w->text->toPlainText().endsWith(QLatin1String("Receive complete: 1 file(s) saved\n")),
            qPrintable(w->text->toPlainText()), long_wait);
        const QString text = w->text->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("Receiving f.bin (130 bytes)\n# 100% 130/130 bytes\nSaved ")),
                 qPrintable(text));
    }

    // Receive follows the mode, sits after Cancel, and takes a file from sx into the folder
    // the dialog gave (which is remembered), with the port's receive thread stopped only
    // for the transfer.
    void receive_from_sx() {
        const QString sx = xpeer::find_program({QStringLiteral("sx"), QStringLiteral("lsx")});
        if (sx.isEmpty()) QSKIP("lrzsz's sx is not installed");
        auto* row = qobject_cast<QBoxLayout*>(w->layout()->itemAt(w->layout()->count() - 1)->layout());
        QVERIFY(row);
        QCOMPARE(row->indexOf(w->receive_btn), row->indexOf(w->cancel_btn) + 1);
        w->send_mode->setCurrentText(QStringLiteral("binary"));
        QVERIFY(!w->receive_btn->isEnabled());
        w->send_mode->setCurrentText(QStringLiteral("xmodem1k"));
        QVERIFY(w->receive_btn->isEnabled());

        rx_line = std::make_unique<xpeer::RxLine>();
        QVERIFY(rx_line->open());
        com().close();
        com().port = rx_line->port_name().toStdString();
        com().open();
        QTRY_VERIFY(com().recv_thread->isRunning());

        const QString folder = dir.filePath(QStringLiteral("incoming"));
        QVERIFY(QDir().mkpath(folder));
        QStringList asked;
        const auto original = dialogs::existing_folder;
        dialogs::existing_folder = [&](QWidget*, const QString& caption, const QString& in, const QString&) {
            asked << caption << in;
            return folder;
        };
        w->receive_btn->click();
        dialogs::existing_folder = original;
        QCOMPARE(asked, (QStringList{QStringLiteral("Receive into Folder"), QStringLiteral(".")}));
        QCOMPARE(config::get(config::key::receive_folder), folder);
        QTRY_VERIFY(!w->receive_btn->isEnabled());
        QVERIFY(!w->send_btn->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return w->text->toPlainText().contains(QLatin1String("Waiting")); },
                                long_wait));
        QVERIFY(!com().recv_thread->isRunning());

        const QByteArray data = pattern(5000, 77);
        make_file(QStringLiteral("to_send.bin"), data);
        const QString sx_log = dir.filePath(QStringLiteral("sx.log"));
        xpeer::Child child(xpeer::spawn({sx, QStringLiteral("-k"), QStringLiteral("to_send.bin")},
                                        rx_line->rx_fd(), dir.path(), sx_log));
        QVERIFY(child.pid > 0);
        QVERIFY2(QTest::qWaitFor([&] { return w->receive_btn->isEnabled(); }, long_wait),
                 qPrintable(w->text->toPlainText()));
        const QString text = w->text->toPlainText();
        QVERIFY2(child.wait(long_wait) == 0, qPrintable(text));
        QVERIFY2(text.endsWith(QLatin1String("Receive complete: 1 file(s) saved\n")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("# 5120 bytes\n")), qPrintable(text));
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), 1);
        QFile out(QDir(folder).filePath(files.first()));
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray got = out.readAll();
        QCOMPARE(got.left(data.size()), data);
        QVERIFY(w->send_btn->isEnabled() && w->send_mode->isEnabled());
        QTRY_VERIFY(com().recv_thread->isRunning());
    }

    // Cancel during a receive that waits for its sender: the sender is told with CAN, no
    // file is left, the panel says why and the port's receive thread runs again.
    void receive_cancel() {
        w->send_mode->setCurrentText(QStringLiteral("xmodem"));
        config::set(config::key::receive_folder, dir.filePath(QStringLiteral("cancelled")));
        const QString folder = dir.filePath(QStringLiteral("cancelled"));
        QVERIFY(QDir().mkpath(folder));
        QString asked_in;
        const auto original = dialogs::existing_folder;
        dialogs::existing_folder = [&](QWidget*, const QString&, const QString& in, const QString&) {
            asked_in = in;
            return folder;
        };
        w->receive_btn->click();
        dialogs::existing_folder = original;
        QCOMPARE(asked_in, folder);
        QVERIFY(QTest::qWaitFor([&] { return !dev->received().isEmpty(); }, long_wait));
        QCOMPARE(dev->received().left(1), QByteArray("C"));
        w->cancel_btn->click();
        QVERIFY2(QTest::qWaitFor([&] { return w->receive_btn->isEnabled(); }, long_wait),
                 qPrintable(w->text->toPlainText()));
        QVERIFY(
            QTest::qWaitFor([&] { return dev->received().contains(QByteArray(2, XMODEM::CAN)); }, long_wait));
        const QString text = w->text->toPlainText();
        QVERIFY2(text.contains(QLatin1String("Receive canceled\n")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("The partial file was removed")), qPrintable(text));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{});
        QTRY_VERIFY(com().recv_thread->isRunning());
        QVERIFY(recv_thread_delivers());
    }
};

QTEST_MAIN(TestFileSend)
#include "test_file_send.moc"
