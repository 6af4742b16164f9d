// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Reconnect: a device that goes away while the port is open and comes back, under the same path
// or, for a USB device, under another name with the same identity.
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "gui_helpers.h"
#include "port_device.h"
#include "program_fixture.h"
#include "pty_device.h"
#include "side_bar.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

class TestReconnect : public QObject, public WindowOnDevice {
    Q_OBJECT
    QTemporaryDir dir;

    ContentWidget* view() { return w->content_widget; }
    static QByteArray read_file(const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // A link standing for the device's node, as udev makes them.
    static void link(const QString& target, const QString& name) {
        QFile::remove(name);
        QVERIFY(QFile::link(target, name));
    }
    // Opens `path` with Reconnect ticked and auto-save armed to `file`, then receives `before`.
    void open_with_reconnect(const QString& path, const QString& file, const QByteArray& before) {
        bar()->reconnect->click();
        QVERIFY(config::get(config::key::reconnect));
        if (!file.isEmpty()) {
            QFile::remove(file);
            answer_file_dialog(file);
            bar()->autosave->click();
            QTRY_VERIFY(view()->save_file_path.has_value());
        }
        bar()->baud_select->setCurrentText(QStringLiteral("115200"));
        bar()->com_select->setEditText(path);
        bar()->com_open_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Close"), 15000);
        dev->send(before);
        QTRY_VERIFY(view()->view_text().contains(QString::fromLatin1(before)));
    }
    // The device goes: its master closed and its node gone.
    void lose_device(const QStringList& gone) {
        dev->disappear();
        for (const QString& p : gone)
            QVERIFY(QFile::remove(p) || QDir(p).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(bar()->waiting(), 10000);
        QCOMPARE(bar()->com_open_btn->text(), QStringLiteral("Waiting..."));
        QVERIFY(!bar()->com_open_btn->toolTip().isEmpty());
        QTRY_VERIFY(view()->view_text().contains(QStringLiteral("--- device lost ")));
        QVERIFY(!com().is_open());
        QVERIFY(!bar()->baud_select->isEnabled());
    }
    // Waits for the port to open again; prints how long that took after the device came back.
    void expect_back(const QElapsedTimer& since, const QString& node) {
        QTRY_VERIFY_WITH_TIMEOUT(com().is_open() && !bar()->waiting(), 15000);
        qInfo("reopened %lld ms after the device came back", since.elapsed());
        QCOMPARE(bar()->com_open_btn->text(), QStringLiteral("Close"));
        QCOMPARE(QString::fromStdString(com().port), node);
        QCOMPARE(com().baudrate, 115200);
        QTRY_VERIFY(view()->view_text().contains(QStringLiteral("--- device back ")));
    }

    // A USB device in a fake sysfs tree under dir: its descriptor (no serial file when
    // `serial` is empty), an interface, the tty's port below, and its node linked to `target`.
    QString sys() { return dir.filePath(QStringLiteral("sys")); }
    QString devdir() { return dir.filePath(QStringLiteral("dev")); }
    void fresh_tree() {
        QDir(sys()).removeRecursively();
        QDir(devdir()).removeRecursively();
        QVERIFY(QDir().mkpath(sys() + QStringLiteral("/class/tty")));
        QVERIFY(QDir().mkpath(devdir()));
        port_device::roots() = {sys(), devdir()};
    }
    void plug(const QString& usb, const QString& serial, const QString& tty, const QString& target) {
        const QString at = sys() + QStringLiteral("/devices/usb1/") + usb;
        const QString port = at + QStringLiteral("/") + usb + QStringLiteral(":1.0/") + tty;
        QVERIFY(QDir().mkpath(port));
        for (const auto& [name, value] :
             {std::pair{"idVendor", QStringLiteral("0403")}, std::pair{"idProduct", QStringLiteral("6001")},
              std::pair{"serial", serial}}) {
            if (value.isEmpty()) continue;
            QFile f(at + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(value.toUtf8() + "\n");
        }
        QVERIFY(QDir().mkpath(sys() + QStringLiteral("/class/tty/") + tty));
        link(port, sys() + QStringLiteral("/class/tty/") + tty + QStringLiteral("/device"));
        link(target, devdir() + QLatin1Char('/') + tty);
    }

private Q_SLOTS:
    void initTestCase() { fixture::start_program(dir.path()); }
    void init() { make_window(); }
    void cleanup() {
        SideBar::before_reopen = nullptr;
        port_device::roots() = port_device::Roots();
        if (bar()->waiting()) bar()->com_open_btn->click();
        QTRY_VERIFY(!bar()->wait_task || bar()->wait_task->done());
        drop_window();
    }

    // A link to a pseudo-terminal vanishes with its device and comes back to a new one: the
    // view and the auto-save file hold the data before, the two marks, and the data after.
    void device_back_under_the_same_path() {
        const QString node = dir.filePath(QStringLiteral("ttyKorvel"));
        const QString file = dir.filePath(QStringLiteral("same.txt"));
        link(dev->path(), node);
        open_with_reconnect(node, file, "before\n");
        lose_device({node});
        auto back = std::make_unique<PtyDevice>();
        QElapsedTimer since;
        since.start();
        link(back->path(), node);
        expect_back(since, node);
        back->send("after\n");
        QTRY_VERIFY(view()->view_text().endsWith(QStringLiteral("after\n")));
        const QString text = view()->view_text();
        QVERIFY2(text.indexOf(QStringLiteral("before")) < text.indexOf(QStringLiteral("--- device lost ")) &&
                     text.indexOf(QStringLiteral("--- device lost ")) <
                         text.indexOf(QStringLiteral("--- device back ")),
                 qPrintable(text));
        // The same file goes on, with everything the view shows.
        QTRY_COMPARE_WITH_TIMEOUT(read_file(file), text.toUtf8(), 5000);
        bar()->com_open_btn->click();
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QVERIFY(!com().is_open());
    }

    // A USB device comes back as ttyUSB1 instead of ttyUSB0; another adapter of the same make
    // but another serial number is there all the time and is not taken.
    void device_back_under_another_name() {
        fresh_tree();
        const QString sys = this->sys();
        const QString devdir = this->devdir();
        PtyDevice other;
        plug(QStringLiteral("1-3"), QStringLiteral("OTHER1"), QStringLiteral("ttyACM0"), other.path());
        plug(QStringLiteral("1-1"), QStringLiteral("A10K2XYZ"), QStringLiteral("ttyUSB0"), dev->path());
        open_with_reconnect(devdir + QStringLiteral("/ttyUSB0"), QString(), "before");
        lose_device({devdir + QStringLiteral("/ttyUSB0"), sys + QStringLiteral("/class/tty/ttyUSB0"),
                     sys + QStringLiteral("/devices/usb1/1-1")});
        auto back = std::make_unique<PtyDevice>();
        QElapsedTimer since;
        since.start();
        plug(QStringLiteral("1-2"), QStringLiteral("A10K2XYZ"), QStringLiteral("ttyUSB1"), back->path());
        expect_back(since, devdir + QStringLiteral("/ttyUSB1"));
        back->send("after");
        QTRY_VERIFY(view()->view_text().endsWith(QStringLiteral("after")));
        com().write("ping");
        QVERIFY(back->wait_received(4));
        QCOMPARE(back->received(), QByteArray("ping"));
        bar()->com_open_btn->click();
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
    }

    // Two adapters of one make without a serial number: the other one, there all the time, is
    // never taken for the lost one; the lost one is found again in its own USB port under
    // another name.
    void twin_without_serial_number_is_not_taken() {
        fresh_tree();
        PtyDevice twin;
        plug(QStringLiteral("1-3"), QString(), QStringLiteral("ttyUSB1"), twin.path());
        plug(QStringLiteral("1-1"), QString(), QStringLiteral("ttyUSB0"), dev->path());
        open_with_reconnect(devdir() + QStringLiteral("/ttyUSB0"), QString(), "before");
        std::atomic<int> reopens{0};
        SideBar::before_reopen = [&] { ++reopens; };
        lose_device({devdir() + QStringLiteral("/ttyUSB0"), sys() + QStringLiteral("/class/tty/ttyUSB0"),
                     sys() + QStringLiteral("/devices/usb1/1-1")});
        // Several rounds of looking: the twin is there all the time and never opened.
        QTest::qWait(SideBar::reconnect_poll_ms * 6);
        QCOMPARE(reopens.load(), 0);
        QVERIFY(bar()->waiting());
        QVERIFY(!com().is_open());
        QVERIFY(!view()->view_text().contains(QStringLiteral("--- device back ")));
        auto back = std::make_unique<PtyDevice>();
        QElapsedTimer since;
        since.start();
        plug(QStringLiteral("1-1"), QString(), QStringLiteral("ttyUSB2"), back->path());
        expect_back(since, devdir() + QStringLiteral("/ttyUSB2"));
        back->send("after");
        QTRY_VERIFY(view()->view_text().endsWith(QStringLiteral("after")));
        bar()->com_open_btn->click();
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
    }

    // Close, or unticking Reconnect, stops the waiting: nothing opens when the device comes back
    // afterwards.
    void close_while_waiting_data() {
        QTest::addColumn<bool>("untick");
        QTest::newRow("Close") << false;
        QTest::newRow("Reconnect unticked") << true;
    }
    void close_while_waiting() {
        QFETCH(bool, untick);
        const QString node = dir.filePath(QStringLiteral("ttyClosed"));
        link(dev->path(), node);
        open_with_reconnect(node, QString(), "x");
        lose_device({node});
        if (untick) {
            bar()->reconnect->click();
            QVERIFY(!config::get(config::key::reconnect));
        } else {
            bar()->com_open_btn->click();
        }
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QVERIFY(!bar()->waiting());
        QTRY_VERIFY(bar()->wait_task->done());
        QVERIFY(bar()->baud_select->isEnabled());
        QVERIFY(bar()->com_open_btn->toolTip().isEmpty());
        PtyDevice back;
        link(back.path(), node);
        QVERIFY(!com().is_open());
    }

    // The device comes back while Close is pressed: the open under way finishes, and the close
    // undoes it; no port stays open and no waiting goes on.
    void device_returning_while_close_is_pressed() {
        const QString node = dir.filePath(QStringLiteral("ttyRace"));
        link(dev->path(), node);
        open_with_reconnect(node, QString(), "x");
        std::atomic<bool> opening{false};
        QSemaphore go;
        SideBar::before_reopen = [&] {
            opening = true;
            go.tryAcquire(1, 10000);
        };
        lose_device({node});
        PtyDevice back;
        link(back.path(), node);
        QTRY_VERIFY_WITH_TIMEOUT(opening.load(), 10000);
        bar()->com_open_btn->click();
        // The close has begun before the open ends.
        QTRY_VERIFY(!bar()->waiting());
        QVERIFY(opening.load());
        go.release();
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Open"), 10000);
        QVERIFY(bar()->wait_task->done());
        QVERIFY(!bar()->waiting());
        QVERIFY(!com().is_open());
        QVERIFY(!view()->view_text().contains(QStringLiteral("--- device back ")));
    }

    // Close while the receive thread's read waits out a chunk gap of 9999 ms: the port closes
    // at once, the bytes that read holds are shown, and nothing takes the Close for a lost
    // device (no waiting, no mark, no message).
    void close_at_a_long_chunk_gap_is_no_loss() {
        const QString node = dir.filePath(QStringLiteral("ttyGap"));
        link(dev->path(), node);
        bar()->timestamp_edit->setText(QStringLiteral("9999"));
        bar()->timestamp->click();
        QCOMPARE(com().timeout.load(), 9.999);
        open_with_reconnect(node, QString(), QByteArray());
        // No box is expected: the watcher ends with this test, so that it cannot answer a later
        // test's box.
        auto shown = std::make_shared<QString>();
        QTimer watch;
        connect(&watch, &QTimer::timeout, [shown] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *shown = box->text();
                box->reject();
            }
        });
        watch.start(20);
        dev->send("held");
        QVERIFY(dev->wait_sent());
        QTRY_COMPARE(com().in_waiting(), qint64(0));
        QElapsedTimer clock;
        clock.start();
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!com().is_open(), 15000);
        const qint64 closing = clock.elapsed();
        qInfo("Close at a chunk gap of 9999 ms took %lld ms", closing);
        // Without its own wake-up the close waits out the gap; a loaded machine stays far below.
        QVERIFY2(closing < 1000, qPrintable(QString::number(closing)));
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        // Whether the read under way already holds the bytes depends on when the pseudo-terminal
        // hands them over, which the test cannot see; the core test of the receive thread checks
        // that a woken read delivers what it holds.
        QTest::qWait(SideBar::reconnect_poll_ms * 2);
        QVERIFY(!bar()->waiting());
        QVERIFY(!view()->view_text().contains(QStringLiteral("--- device lost ")));
        QCOMPARE(*shown, QString());
        QCOMPARE(log->errors(), QStringList());
    }

    // With Reconnect off a lost device closes the port, as it always did.
    void reconnect_off_closes() {
        QVERIFY(!bar()->reconnect->isChecked());
        open_port();
        QString shown;
        answer_message_box(&shown);
        dev->disappear();
        QTRY_VERIFY(!shown.isEmpty());
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QVERIFY(!bar()->waiting());
        QVERIFY(!view()->view_text().contains(QStringLiteral("--- device lost ")));
    }
};

QTEST_MAIN(TestReconnect)
#include "test_reconnect.moc"
