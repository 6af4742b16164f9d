// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The whole window against a device that stops reading: the window goes on answering, every
// write ends (with a failure the user sees when the device takes nothing), and Close wins.
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "errors.h"
#include "language.h"
#include "log_capture.h"
#include "main_window.h"
#include "multiple_send_widget.h"
#include "path.h"
#include "program_fixture.h"
#include "pty_device.h"
#include "side_bar.h"
#include "stall_meter.h"
#include "stalled_device.h"
#include "stand_send_widget.h"
#include "tab_widget.h"
#include "tary.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

constexpr int long_wait = 15000;
// The window never freezes: the longest turn of the GUI loop stays below what a user notices
// as a freeze. Measured on a 2-core machine loaded with builds and three busy loops: 60 ms.
constexpr qint64 no_freeze_ms = 300;

} // namespace

class TestStalledDevice : public QObject, public WindowOnDevice {
    Q_OBJECT
    QTemporaryDir dir;

    StandSendWidget* stand() { return w->tab_widget->stand_widget; }
    MultipleSendWidget* multi() { return w->tab_widget->multi_widget; }
    static qsizetype count_with(const QStringList& lines, const QString& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
    }
    qsizetype errors_with(const QString& part) { return count_with(log->errors(), part); }
    qsizetype infos_with(const QString& part) { return count_with(log->infos(), part); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        fixture::start_program(dir.path());
    }
    void init() {
        make_window();
        open_port();
    }
    void cleanup() {
        dev->set_reading(true);
        com().stall_timeout = 10;
        w->release();
        drop_window(5000);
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
        StallMeter watch;
        for (Qt::Key key : {Qt::Key_A, Qt::Key_B, Qt::Key_C, Qt::Key_Return})
            QTest::keyClick(w->content_widget, key);
        QTest::qWait(1000);
        const qint64 stall = watch.longest_gap();
        qInfo("longest GUI stall while shell keys wait for a device that does not read: %lld ms", stall);
        QVERIFY2(stall < no_freeze_ms, qPrintable(QString::number(stall)));
        dev->set_reading(true);
        QTRY_COMPARE_WITH_TIMEOUT(dev->received().size(), filled + 5, long_wait);
        QCOMPARE(dev->received().mid(filled), QByteArray("abc\r\n"));
    }

    // Timed sends of both panels and row buttons pile up against a device that does not
    // read; Close still closes the port within a second (measured under that load: 77 ms),
    // the writes still pending end logged as the user's stop, and none of them goes out after
    // Close, also not once the port is open again.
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
        StallMeter watch;
        // Long enough for every worker to be taken by a write that waits, had the ticks
        // been allowed to pile up.
        QTest::qWait(1500);
        for (int i = 0; i < 6; ++i)
            rows[1]->send_btn->click();
        QTest::qWait(200);
        const qint64 stall = watch.longest_gap();
        qInfo("longest GUI stall while timed sends and row buttons wait for a device that does not read: "
              "%lld ms",
              stall);
        QVERIFY2(stall < no_freeze_ms, qPrintable(QString::number(stall)));

        QElapsedTimer clock;
        clock.start();
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!com().is_open(), 5000);
        const qint64 closing = clock.elapsed();
        qInfo("Close against a device that does not read took %lld ms", closing);
        QVERIFY2(closing < 1000, qPrintable(QString::number(closing)));
        const qint64 counted = com().send_cnt;
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Open"), long_wait);
        // The next ticks find the port closed and end timed sending.
        QTRY_VERIFY_WITH_TIMEOUT(!stand()->loop_send->isChecked() && !multi()->loop_send->isChecked(),
                                 long_wait);
        // Close is the user's own stop of the writes still pending: each ends logged, at info.
        QTRY_VERIFY_WITH_TIMEOUT(infos_with(QStringLiteral("send stopped: the port was closed")) >= 1,
                                 long_wait);
        QCOMPARE(errors_with(PortNotOpenError().message()), 0);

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
        QTRY_COMPARE_WITH_TIMEOUT(errors_with(QStringLiteral("the device took no data for 0.3 s")), 1,
                                  long_wait);
        QVERIFY(com().is_open());
    }
};

QTEST_MAIN(TestStalledDevice)
#include "test_stalled_device.moc"
