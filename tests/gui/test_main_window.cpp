#include "ansyc.h"
#include "config.h"
#include "errors.h"
#include "language.h"
#include "main_window.h"
#include "path.h"
#include "program_fixture.h"
#include "tary.h"

#include <QApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() { fixture::start_program(dir.path()); }

    void title_size_and_place() {
        MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Korvel v0.1"));
        QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(w.minimumSize(), QSize(880, 650));
        QCOMPARE(w.size(), QSize(880, 650));
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY((w.frameGeometry().center() - centre).manhattanLength() <= 2);
        QVERIFY(w.plot_widget->isHidden());
    }

    // Offscreen has no tray, so the close button ends the program whatever was chosen.
    void close_without_tray_always_exits() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        config::set(config::key::close_action, 0);
        MainWindow w;
        w.show();
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QCOMPARE(config::get(config::key::close_action), 1);
    }

    // What no panel handles reaches the tray: a task that ended by a failure, and settings
    // that cannot be written anywhere (found before the window existed).
    void unhandled_failures_reach_the_tray_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("task") << "task";
        QTest::newRow("configuration") << "configuration";
    }
    void unhandled_failures_reach_the_tray() {
        QFETCH(QString, failure);
        QTemporaryDir other;
        auto back = qScopeGuard([&] {
            path::set_current_dir(dir.path());
            config::load();
        });
        if (failure == QLatin1String("configuration")) {
            QVERIFY(!fixture::block_config_writes(other.path()).isEmpty());
            config::load();
        }
        MainWindow w;
        if (failure == QLatin1String("task")) {
            QVERIFY(!w.tray->err_msg);
            auto fails = ansyc::async_task<>(this, QStringLiteral("t"), []() -> QCoro::Task<> {
                co_await ansyc::async_func([] { throw FileError(QStringLiteral("gone")); });
            });
            const ansyc::Task t = fails();
            QTRY_VERIFY(t->done());
        }
        QVERIFY(w.tray->err_msg);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
