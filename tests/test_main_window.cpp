/*
 * Checks a newly built main window, namely its title, starting size, centred position and hidden
 * plot panel, and what closing it does when there is no system tray. The configuration is loaded
 * from a temporary directory and the task loop created before the first window is built.
 */
#include "ansyc.h"
#include "config.h"
#include "language.h"
#include "main_window.h"
#include "path.h"
#include "tary.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() {
        path::set_current_dir(dir.path());
        config::load();
        ansyc::create_loop();
    }

    void title_size_and_place() {
        MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Korvel v0.1"));
        QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(w.minimumSize(), QSize(880, 650));
        QCOMPARE(w.size(), QSize(880, 650));
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // Halving odd sizes can move each coordinate of the centre by a pixel, hence the tolerance
        // of 2.
        QVERIFY((w.frameGeometry().center() - centre).manhattanLength() <= 2);
        QVERIFY(w.plot_widget->isHidden());
    }

    // Offscreen has no tray, so the close button ends the program whatever was chosen.
    void close_without_tray_always_exits() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        config::set("close_action", 0);
        MainWindow w;
        w.show();
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        // The stored choice was 0, and closing must have replaced it.
        QCOMPARE(config::get_int("close_action"), 1);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
