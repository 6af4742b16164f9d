// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Hiding to the tray needs a real tray: a private X server with trayer as the tray host.
#include "ansyc.h"
#include "config.h"
#include "language.h"
#include "main_window.h"
#include "path.h"
#include "program_fixture.h"
#include "tary.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestTrayX11 : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() {
        fixture::start_program(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    void close_action_zero_hides_and_notifies() {
        config::set(config::key::close_action, 0);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.close()); // ignored: the window goes to the tray
        QVERIFY(w.isHidden());
        QCOMPARE(config::get(config::key::close_action), 0);
        // Show from the menu brings it back in its normal state.
        w.tray->interface_show->trigger();
        QTRY_VERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        config::set(config::key::close_action, 1);
        QVERIFY(w.close());
        QVERIFY(w.isHidden());
    }

    void exit_entry_quits_the_application() {
        MainWindow w;
        bool quit = false;
        connect(qApp, &QCoreApplication::aboutToQuit, this, [&quit] { quit = true; });
        QTimer::singleShot(0, w.tray->quit, &QAction::trigger);
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(3); }); // guard
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(quit);
    }
};

// Starts Xvfb and trayer before the application object connects to the display.
int main(int argc, char** argv) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
        std::puts("SKIP: Xvfb or trayer missing");
        return 77;
    }
    // Xvfb picks a free display itself and names it once it accepts clients.
    QProcess xvfb, trayer;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    if (!xvfb.waitForStarted()) return 1;
    QByteArray number;
    QElapsedTimer waited;
    waited.start();
    while (!number.contains('\n') && waited.elapsed() < 20000) {
        xvfb.waitForReadyRead(200);
        number += xvfb.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        std::puts("Xvfb named no display within 20 s");
        return 1;
    }
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    trayer.setProcessEnvironment(env);
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
    if (!trayer.waitForStarted()) return 1;
    // The tray host is there once the application sees it: initTestCase waits for that.
    int rc;
    {
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        TestTrayX11 t;
        rc = QTest::qExec(&t, argc, argv);
    }
    trayer.kill();
    xvfb.kill();
    trayer.waitForFinished();
    xvfb.waitForFinished();
    return rc;
}
#include "test_tray_x11.moc"
