// The whole window against a device that stops reading: the window goes on answering, every
// write ends (with a failure the user sees when the device takes nothing), and Close wins.
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "main_window.h"
#include "multiple_send_widget.h"
#include "path.h"
#include "pty_device.h"
#include "side_bar.h"
#include "stand_send_widget.h"
#include "tab_widget.h"
#include "tary.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int long_wait = 15000;

// The longest time the GUI loop went without a turn while it was being watched.
class LoopWatch {
public:
    LoopWatch() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
        m_clock.start();
        m_timer.start();
    }
    qint64 longest() {
        turn();
        return m_longest;
    }

private:
    void turn() {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Fills the pseudo-terminal through a handle of its own, as if the port had written that
// much: the port's next write finds no room. Returns the bytes written.
qsizetype fill_up(const QString& device) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    const QByteArray block(4096, 'f');
    qsizetype total = 0;
    // The kernel moves what it holds on to the reading side's buffer a moment later, which
    // makes room again: full is when a round after a pause takes nothing more.
    for (bool took = true; took;) {
        took = false;
        for (;;) {
            const ssize_t k = ::write(fd, block.constData(), size_t(block.size()));
            if (k <= 0) break;
            total += k;
            took = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
    return total;
}

// Should a write block the GUI thread, the device reads again after `seconds`, so that the
// test ends with a failure instead of hanging. Gone with the object.
class Unstall {
public:
    Unstall(PtyDevice* dev, int seconds)
        : m_thread([this, dev, seconds] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_over; }))
                  dev->set_reading(true);
          }) {}
    ~Unstall() {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

} // namespace

class TestStalledDevice : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> w;
    std::unique_ptr<PtyDevice> dev;
    QMutex mutex;
    QStringList errors;
    int sink = 0;

    SideBar* bar() { return w->side_bar; }
    StandSendWidget* stand() { return w->tab_widget->stand_widget; }
    MultipleSendWidget* multi() { return w->tab_widget->multi_widget; }
    QStringList error_lines() {
        QMutexLocker lock(&mutex);
        return errors;
    }
    qsizetype errors_with(const QString& part) {
        const QStringList lines = error_lines();
        return std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
    }

    void open_port() {
        bar()->com_select->setEditText(dev->path());
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(com().is_open(), long_wait);
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Close"));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        path::set_current_dir(dir.path());
        config::load();
        language::choose(QStringLiteral("English"));
        ansyc::create_loop();
        sink = logger::add_sink([this](logger::Level l, const QString& line) {
            QMutexLocker lock(&mutex);
            if (l == logger::Level::Error) errors << line;
        });
    }
    void cleanupTestCase() { logger::remove_sink(sink); }
    void init() {
        config::cfg() = config::config_default();
        config::set(config::key::language, "English");
        {
            QMutexLocker lock(&mutex);
            errors.clear();
        }
        com().timeout = 0.01;
        dev = std::make_unique<PtyDevice>();
        w = std::make_unique<MainWindow>();
        w->show();
        open_port();
    }
    void cleanup() {
        dev->set_reading(true);
        com().stall_timeout = 10;
        w->release();
        if (com().is_open()) com().close();
        for (int round = 0; round < 3; ++round) {
            ansyc::pool()->waitForDone(5000);
            QCoreApplication::processEvents();
        }
        ansyc::close_loop();
        ansyc::create_loop();
        w.reset();
        dev.reset();
        com().recv_cnt = 0;
        com().send_cnt = 0;
    }

    // Shell keys typed while the device does not read: the window goes on answering, and
    // the keys reach the device in the order typed once it reads again.
    void shell_keys_never_freeze_the_window() {
        bar()->shell->click();
        bar()->newline->setCurrentText(QStringLiteral("\\r\\n"));
        dev->set_reading(false);
        const qsizetype filled = fill_up(dev->path());
        QVERIFY(filled > 0);
        Unstall unstall(dev.get(), 4);
        LoopWatch watch;
        for (Qt::Key key : {Qt::Key_A, Qt::Key_B, Qt::Key_C, Qt::Key_Return}) QTest::keyClick(w->content_widget, key);
        QTest::qWait(1000);
        const qint64 stall = watch.longest();
        qInfo("longest GUI stall while shell keys wait for a device that does not read: %lld ms", stall);
        QVERIFY2(stall < 1000, qPrintable(QString::number(stall)));
        dev->set_reading(true);
        QTRY_COMPARE_WITH_TIMEOUT(dev->received().size(), filled + 5, long_wait);
        QCOMPARE(dev->received().mid(filled), QByteArray("abc\r\n"));
    }

    // Timed sends of both panels and row buttons pile up against a device that does not
    // read; Close still closes the port within a second (generous here), the writes still
    // pending end with a logged failure, and none of them goes out after Close, also not
    // once the port is open again.
    void close_wins_against_a_stalled_device() {
        dev->set_reading(false);
        stand()->input->setPlainText(QString(1024, QLatin1Char('s')));
        stand()->loop_send_time->setText(QStringLiteral("10"));
        stand()->loop_send->click();
        auto& rows = multi()->singles->widgets;
        rows[0]->input->setText(QString(1024, QLatin1Char('m')));
        multi()->loop_send_time->setText(QStringLiteral("10"));
        multi()->loop_send->click();
        rows[1]->input->setText(QString(1024, QLatin1Char('r')));
        Unstall unstall(dev.get(), 10);
        LoopWatch watch;
        // Long enough for every worker to be taken by a write that waits, had the ticks
        // been allowed to pile up.
        QTest::qWait(1500);
        for (int i = 0; i < 6; ++i) rows[1]->send_btn->click();
        QTest::qWait(200);
        const qint64 stall = watch.longest();
        qInfo("longest GUI stall while timed sends and row buttons wait for a device that does not read: %lld ms",
              stall);
        QVERIFY2(stall < 1000, qPrintable(QString::number(stall)));

        QElapsedTimer clock;
        clock.start();
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!com().is_open(), 5000);
        const qint64 closing = clock.elapsed();
        qInfo("Close against a device that does not read took %lld ms", closing);
        QVERIFY2(closing < 3000, qPrintable(QString::number(closing)));
        const qint64 counted = com().send_cnt;
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Open"), long_wait);
        // The next ticks find the port closed and end timed sending.
        QTRY_VERIFY_WITH_TIMEOUT(!stand()->loop_send->isChecked() && !multi()->loop_send->isChecked(), long_wait);
        QTRY_VERIFY_WITH_TIMEOUT(errors_with(PortNotOpenError().message()) >= 1, long_wait);

        // Open again: what was queued before Close stays unsent.
        open_port();
        dev->set_reading(true);
        QTRY_VERIFY_WITH_TIMEOUT(dev->received().size() >= counted, long_wait);
        QTest::qWait(500);
        QCOMPARE(dev->received().size(), counted);
        QCOMPARE(qint64(com().send_cnt), counted);
    }

    // A write the device takes nothing of fails after the stall time-out (shortened here),
    // where the user sees it: a tray notification titled Tips, and the log.
    void a_write_the_device_never_takes_is_shown_data() {
        QTest::addColumn<QString>("sender");
        QTest::newRow("standard panel") << "stand";
        QTest::newRow("multiple panel pass") << "multi";
        QTest::newRow("multiple panel row button") << "row";
        QTest::newRow("shell key") << "shell";
    }
    void a_write_the_device_never_takes_is_shown() {
        QFETCH(QString, sender);
        com().stall_timeout = 0.3;
        dev->set_reading(false);
        QVERIFY(fill_up(dev->path()) > 0);
        w->tray->err_msg = false;
        auto& rows = multi()->singles->widgets;
        if (sender == QLatin1String("stand")) {
            stand()->input->setPlainText(QStringLiteral("x"));
            stand()->send_btn->click();
        } else if (sender == QLatin1String("multi")) {
            rows[0]->input->setText(QStringLiteral("x"));
            multi()->send_btn->click();
        } else if (sender == QLatin1String("row")) {
            rows[0]->input->setText(QStringLiteral("x"));
            rows[0]->send_btn->click();
        } else {
            bar()->shell->click();
            QTest::keyClick(w->content_widget, Qt::Key_X);
        }
        QTRY_VERIFY_WITH_TIMEOUT(w->tray->err_msg, long_wait);
        QTRY_COMPARE_WITH_TIMEOUT(errors_with(QStringLiteral("the device took no data for 0.3 s")), 1, long_wait);
        QVERIFY(com().is_open());
    }
};

QTEST_MAIN(TestStalledDevice)
#include "test_stalled_device.moc"
