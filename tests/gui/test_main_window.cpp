// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ansyc.h"
#include "base.h"
#include "bottom_bar.h"
#include "config.h"
#include "content_widget.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "main_window.h"
#include "multiple_send_widget.h"
#include "notice_bar.h"
#include "path.h"
#include "plot_view.h"
#include "program_fixture.h"
#include "side_bar.h"
#include "stand_send_widget.h"
#include "tab_widget.h"
#include "tary.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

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

    // At large fonts, in both languages, the side bar, the status bar and the standard send
    // panel give every label, button, check box and list the width its text needs (the baud
    // rate 115200 whole, not "1152").
    void texts_fit_at_large_fonts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("pixels");
        for (const char* lang : {"English", "简体中文"})
            for (int px : {16, 24})
                QTest::addRow("%s %d px", lang, px) << QString::fromUtf8(lang) << px;
    }
    void texts_fit_at_large_fonts() {
        QFETCH(QString, language);
        QFETCH(int, pixels);
        const QFont before = QApplication::font();
        const QString language_before = config::get(config::key::language);
        auto restore = qScopeGuard([&] {
            QApplication::setFont(before);
            language::choose(language_before);
        });
        language::choose(language);
        QFont big = before;
        big.setPixelSize(pixels);
        QApplication::setFont(big);
        MainWindow w;
        w.side_bar->baud_select->setCurrentText(QStringLiteral("115200"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (QWidget* area :
             std::initializer_list<QWidget*>{w.side_bar, w.bottom_bar, w.tab_widget->stand_widget}) {
            for (QWidget* c : area->findChildren<QWidget*>()) {
                if (!c->isVisibleTo(&w)) continue;
                if (!qobject_cast<QAbstractButton*>(c) && !qobject_cast<QComboBox*>(c) &&
                    !qobject_cast<QLabel*>(c))
                    continue;
                const auto* label = qobject_cast<QLabel*>(c);
                const QString text = label ? label->text() : c->property("text").toString();
                QVERIFY2(c->width() >= text_fit_width(c),
                         qPrintable(QStringLiteral("%1 \"%2\": %3 < %4")
                                        .arg(QString::fromUtf8(c->metaObject()->className()), text)
                                        .arg(c->width())
                                        .arg(text_fit_width(c))));
            }
        }
    }

    // At a large font the rows grow with it: the window grows past 880 x 650 as far as its
    // panels need (the screen has room), no control of the side bar, the status bar or the
    // tab panel's pages is lower than it needs, and no two rows of the side bar overlap.
    void rows_grow_with_the_font_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("pixels");
        for (const char* lang : {"English", "简体中文"})
            for (int px : {0, 24, 32})
                QTest::addRow("%s %d px", lang, px) << QString::fromUtf8(lang) << px;
    }
    void rows_grow_with_the_font() {
        QFETCH(QString, language);
        QFETCH(int, pixels);
        const QFont before = QApplication::font();
        const QString language_before = config::get(config::key::language);
        auto restore = qScopeGuard([&] {
            QApplication::setFont(before);
            language::choose(language_before);
        });
        language::choose(language);
        if (pixels) {
            QFont big = before;
            big.setPixelSize(pixels);
            QApplication::setFont(big);
        }
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The clock's first tick makes its text longer: the window follows.
        w.bottom_bar->time_update();
        QTest::qWait(50);
        const QSize need = w.main_layout->totalMinimumSize();
        QTRY_VERIFY2(w.width() >= need.width() && w.height() >= need.height(),
                     qPrintable(QStringLiteral("window %1 x %2, panels need %3 x %4")
                                    .arg(w.width())
                                    .arg(w.height())
                                    .arg(need.width())
                                    .arg(need.height())));
        QVERIFY(w.width() >= 880 && w.height() >= 650);
        QTRY_VERIFY2(w.bottom_bar->time_label->width() >= w.bottom_bar->time_label->sizeHint().width(),
                     qPrintable(w.bottom_bar->time_label->text()));
        if (!pixels) QCOMPARE(w.size(), QSize(880, 650));
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(w.frameGeometry()));
        QCOMPARE(w.side_bar_area->verticalScrollBar()->maximum(), 0);
        // The last tab collapses the panel.
        for (int page = 0; page + 1 < w.tab_widget->count(); ++page) {
            w.tab_widget->setCurrentIndex(page);
            for (QWidget* area :
                 std::initializer_list<QWidget*>{w.side_bar, w.bottom_bar, w.tab_widget->currentWidget()}) {
                for (QWidget* c : area->findChildren<QWidget*>()) {
                    if (!c->isVisibleTo(&w) || c->window() != &w) continue;
                    if (!qobject_cast<QAbstractButton*>(c) && !qobject_cast<QComboBox*>(c) &&
                        !qobject_cast<QLineEdit*>(c) && !qobject_cast<QLabel*>(c))
                        continue;
                    if (qobject_cast<QLineEdit*>(c) && qobject_cast<QComboBox*>(c->parentWidget())) continue;
                    QVERIFY2(c->height() >= c->minimumSizeHint().height(),
                             qPrintable(QStringLiteral("%1 \"%2\" on page %3: height %4 < %5")
                                            .arg(QString::fromUtf8(c->metaObject()->className()),
                                                 c->property("text").toString())
                                            .arg(page)
                                            .arg(c->height())
                                            .arg(c->minimumSizeHint().height())));
                }
            }
        }
        w.tab_widget->setCurrentIndex(0);
        QList<QWidget*> rows;
        for (int i = 0; i < w.side_bar->layout->count(); ++i)
            if (QWidget* c = w.side_bar->layout->itemAt(i)->widget(); c && c->isVisibleTo(&w)) rows << c;
        for (int i = 0; i < rows.size(); ++i)
            for (int j = i + 1; j < rows.size(); ++j)
                QVERIFY2(!rows[i]->geometry().intersects(rows[j]->geometry()),
                         qPrintable(QStringLiteral("%1 \"%2\" overlaps %3 \"%4\"")
                                        .arg(QString::fromUtf8(rows[i]->metaObject()->className()),
                                             rows[i]->property("text").toString(),
                                             QString::fromUtf8(rows[j]->metaObject()->className()),
                                             rows[j]->property("text").toString())));
        // The side bar is shown whole, its last row included.
        const QRect last(w.side_bar->view_btn->mapTo(&w, QPoint(0, 0)), w.side_bar->view_btn->size());
        QVERIFY(w.rect().contains(last));
    }

    // The View button: reached by the keyboard and on the accessibility bus, its menu holds the
    // receive view's display options, and a change made through either menu shows in the other.
    void view_button_data() {
        QTest::addColumn<QString>("entry");
        for (const char* e : {"hex_dump", "stamp_lines", "line_endings", "show_controls", "scrollback_trim",
                              "ansi_colors", "stamp_format_2"})
            QTest::newRow(e) << QString::fromLatin1(e);
    }
    void view_button() {
        QFETCH(QString, entry);
        const auto reset = qScopeGuard([] {
            for (const auto key :
                 {config::key::hex_dump, config::key::stamp_lines, config::key::line_endings,
                  config::key::show_controls, config::key::scrollback_trim, config::key::ansi_colors})
                config::set(key, false);
            config::set(config::key::stamp_format, qint64(config::stamp_date_time));
        });
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QPushButton* button = w.side_bar->view_btn;
        QVERIFY(button->isVisibleTo(&w));
        QVERIFY(button->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(button);
        QVERIFY(a11y);
        QCOMPARE(a11y->text(QAccessible::Name), language::tr("View"));
        QVERIFY(a11y->actionInterface() && a11y->actionInterface()->actionNames().contains(
                                               QAccessibleActionInterface::showMenuAction()));
        QMenu* menu = button->menu();
        QVERIFY(menu);

        const auto view_entry = [&] {
            // The menu is built as it opens.
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
            QAction* a = menu->findChild<QAction*>(entry);
            if (!a)
                for (QMenu* sub : menu->findChildren<QMenu*>())
                    if ((a = sub->findChild<QAction*>(entry))) break;
            return a;
        };
        const auto menu_entry = [&](QMenu* m) {
            QAction* a = m->findChild<QAction*>(entry);
            if (!a)
                for (QMenu* sub : m->findChildren<QMenu*>())
                    if ((a = sub->findChild<QAction*>(entry))) break;
            return a;
        };

        // Ticked through the View button: the right-click menu shows it ticked.
        QAction* through_button = view_entry();
        QVERIFY(through_button);
        QVERIFY(through_button->isCheckable());
        QVERIFY(!through_button->isChecked());
        through_button->trigger();
        menu->close();
        {
            std::unique_ptr<QMenu> context(w.content_widget->create_context_menu());
            QAction* in_context = menu_entry(context.get());
            QVERIFY(in_context);
            QVERIFY(in_context->isChecked());
            // Unticked (or, for a stamp format, another chosen) there: the View button shows it.
            if (entry.startsWith(QLatin1String("stamp_format")))
                context->findChild<QAction*>(QStringLiteral("stamp_format_0"))->trigger();
            else
                in_context->trigger();
        }
        QAction* again = view_entry();
        QVERIFY(again);
        QVERIFY(!again->isChecked());
        menu->close();
    }

    // The View button's menu opens from the keyboard (Tab to it, Space) and its first entry is
    // ticked with Down and Return.
    void view_button_by_keyboard() {
        const auto reset = qScopeGuard([] { config::set(config::key::hex_dump, false); });
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QPushButton* button = w.side_bar->view_btn;
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        bool seen = false;
        QString active;
        // The menu runs its own loop once open; the keys go in from inside it.
        QTimer::singleShot(0, button, [&] {
            QMenu* menu = button->menu();
            QTRY_VERIFY(menu->isVisible());
            seen = true;
            QTest::keyClick(menu, Qt::Key_Down);
            if (menu->activeAction()) active = menu->activeAction()->objectName();
            QTest::keyClick(menu, Qt::Key_Return);
            if (menu->isVisible()) menu->close();
        });
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_VERIFY(seen);
        QCOMPARE(active, QStringLiteral("hex_dump"));
        QVERIFY(config::get(config::key::hex_dump));
    }

    // The plot view shows beside the receive view and widens the window by its own width
    // (the screen has room), staying on the screen; hidden again, the window is as before.
    void plot_shown_and_hidden() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect before = w.geometry();
        const int view_width = w.content_widget->width();
        w.set_plot_shown(true);
        QVERIFY(w.plot_widget->isVisible());
        QTRY_COMPARE(w.width(), before.width() + w.plot_widget->sizeHint().width());
        QTRY_VERIFY(w.plot_widget->width() >= w.plot_widget->sizeHint().width() / 2);
        QVERIFY(w.content_widget->width() >= view_width / 2);
        QVERIFY(w.plot_widget->geometry().left() >= w.content_widget->geometry().right());
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(w.frameGeometry()));
        w.set_plot_shown(true);
        QCOMPARE(w.width(), before.width() + w.plot_widget->sizeHint().width());
        w.set_plot_shown(false);
        QVERIFY(w.plot_widget->isHidden());
        QTRY_COMPARE(w.size(), before.size());
        QTRY_COMPARE(w.content_widget->width(), view_width);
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

    // A desktop without a tray shows no notification at all: each failure that goes to the
    // tray is also named in the window's notice bar, which stays until dismissed; the tray
    // keeps its notification.
    void failures_reach_the_window_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("names");
        QTest::newRow("task") << "task"
                              << "gone";
        QTest::newRow("configuration") << "configuration"
                                       << "blocker";
        QTest::newRow("auto-save file cannot be created") << "auto-save"
                                                          << "no-such-folder";
        QTest::newRow("log file cannot be created") << "log file"
                                                    << "no-such-folder";
        QTest::newRow("standard send failed") << "stand send"
                                              << "no progress";
        QTest::newRow("multiple send failed") << "multi send"
                                              << "no progress";
        QTest::newRow("side bar") << "side bar"
                                  << "device";
    }
    void failures_reach_the_window() {
        QFETCH(QString, failure);
        QFETCH(QString, names);
        QTemporaryDir other;
        auto back = qScopeGuard([&] {
            path::set_current_dir(dir.path());
            config::load();
        });
        if (failure == QLatin1String("configuration")) {
            QVERIFY(!fixture::block_config_writes(other.path()).isEmpty());
            config::load();
        }
        if (failure == QLatin1String("log file"))
            QVERIFY(!logger::save_file(other.path() + QStringLiteral("/no-such-folder/korvel.log")));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (failure == QLatin1String("task")) {
            auto fails = ansyc::async_task<>(this, QStringLiteral("t"), []() -> QCoro::Task<> {
                co_await ansyc::async_func([] { throw FileError(QStringLiteral("gone")); });
            });
            const ansyc::Task t = fails();
            QTRY_VERIFY(t->done());
        } else if (failure == QLatin1String("auto-save")) {
            w.content_widget->auto_save.arm(other.path() + QStringLiteral("/no-such-folder/recv.txt"));
            w.content_widget->auto_save.append(QStringLiteral("hello"), true);
            QVERIFY(!w.content_widget->auto_save.target);
        } else if (failure == QLatin1String("stand send")) {
            Q_EMIT w.tab_widget->stand_widget->failure(QStringLiteral("write: no progress for 10 s"));
        } else if (failure == QLatin1String("multi send")) {
            Q_EMIT w.tab_widget->multi_widget->failure(QStringLiteral("write: no progress for 10 s"));
        } else if (failure == QLatin1String("side bar")) {
            Q_EMIT w.side_bar->failure(QStringLiteral("read failed: device gone"));
        }
        QTRY_VERIFY(w.notice_bar->isVisible());
        QVERIFY(w.notice_bar->has_failure());
        QCOMPARE(w.notice_bar->notices().size(), 1);
        QVERIFY2(w.notice_bar->text_label->text().contains(names),
                 qPrintable(w.notice_bar->text_label->text()));
        QVERIFY(w.tray->err_msg);
        // Nothing took the focus away from where the user was.
        QVERIFY(!w.notice_bar->isAncestorOf(QApplication::focusWidget()));
    }

    // Stored values that would have broken the start take their defaults; the window names
    // them once, as information, and a clean file says nothing.
    void ignored_settings_are_named_once() {
        auto back = qScopeGuard([&] {
            QFile::remove(dir.path() + QStringLiteral("/config.json"));
            config::load();
        });
        QFile file(dir.path() + QStringLiteral("/config.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"stamp_format":99,"break_ms":-1,"font_size":12})");
        file.close();
        config::load();
        {
            MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTRY_VERIFY(w.notice_bar->isVisible());
            QVERIFY(!w.notice_bar->has_failure());
            QCOMPARE(w.notice_bar->notices().size(), 1);
            const QString text = w.notice_bar->notices().first();
            QVERIFY2(text.contains(QStringLiteral("stamp_format")) &&
                         text.contains(QStringLiteral("break_ms")) &&
                         !text.contains(QStringLiteral("font_size")),
                     qPrintable(text));
        }
        QFile::remove(dir.path() + QStringLiteral("/config.json"));
        config::load();
        MainWindow clean;
        clean.show();
        QVERIFY(QTest::qWaitForWindowExposed(&clean));
        QVERIFY(clean.notice_bar->isHidden());
    }

    // The bar holds plain information too, says it to a screen reader, and goes away from
    // the keyboard: its dismiss button is in the Tab chain, and Escape in the bar closes it.
    void notices_can_be_read_and_dismissed() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.notice_bar->isHidden());
        w.show_notice(QStringLiteral("settings key <font_size> ignored"));
        w.show_notice(QStringLiteral("second notice"));
        w.show_notice(QStringLiteral("settings key <font_size> ignored"));
        QVERIFY(w.notice_bar->isVisible());
        QVERIFY(!w.notice_bar->has_failure());
        QCOMPARE(w.notice_bar->notices(), QStringList({QStringLiteral("second notice"),
                                                       QStringLiteral("settings key <font_size> ignored")}));
        QCOMPARE(w.notice_bar->text_label->textFormat(), Qt::PlainText);
        QVERIFY(!w.notice_bar->accessibleName().isEmpty());
        QVERIFY(w.notice_bar->accessibleDescription().contains(QStringLiteral("second notice")));
        QVERIFY(!w.notice_bar->dismiss_btn->accessibleName().isEmpty());
        QVERIFY(w.notice_bar->dismiss_btn->focusPolicy() & Qt::TabFocus);
        // Tab from the receive view's neighbour reaches the button.
        bool reached = false;
        w.side_bar->setFocus();
        for (int i = 0; i < 200 && !reached; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Tab);
            reached = QApplication::focusWidget() == w.notice_bar->dismiss_btn;
        }
        QVERIFY(reached);
        QTest::keyClick(w.notice_bar->dismiss_btn, Qt::Key_Space);
        QVERIFY(w.notice_bar->isHidden());
        QVERIFY(w.notice_bar->notices().isEmpty());

        // Escape anywhere in the bar.
        w.show_notice(QStringLiteral("again"));
        w.notice_bar->dismiss_btn->setFocus();
        QTest::keyClick(w.notice_bar->dismiss_btn, Qt::Key_Escape);
        QVERIFY(w.notice_bar->isHidden());

        // Only the latest few are kept.
        for (int i = 0; i < NoticeBar::max_notices + 3; ++i)
            w.show_notice(QStringLiteral("notice %1").arg(i));
        QCOMPARE(w.notice_bar->notices().size(), NoticeBar::max_notices);
        QCOMPARE(w.notice_bar->notices().last(), QStringLiteral("notice %1").arg(NoticeBar::max_notices + 2));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
