// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tab panel's collapse tab, remembered tool and port tab, and the window's release().
#include "ansyc.h"
#include "config.h"
#include "language.h"
#include "main_window.h"
#include "multiple_send_widget.h"
#include "path.h"
#include "program_fixture.h"
#include "side_bar.h"
#include "tab_widget.h"

#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

// Drives the tab panel of a real main window and checks the tab it reports after each step. A new
// window is made for each test and destroyed after it, while the program set-up and its directory
// are shared by the whole run. The tests select tabs through the tab bar by position, and two of
// these tabs act instead of opening a page: the last one collapses or expands the panel, and the
// first one, while the side bar is hidden, brings the side bar back. Positions therefore depend on
// the side bar: the collapse tab is 5 with it shown and 6 with it hidden.
class TestTabWidget : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> w;
    TabWidget* tabs() { return w->tab_widget; }
    void choose(int i) { tabs()->tabBar()->setCurrentIndex(i); }
    void hide_side_bar() { QTest::mouseDClick(w->side_bar, Qt::LeftButton); }

private Q_SLOTS:
    void initTestCase() { fixture::start_program(dir.path()); }
    void init() {
        w = std::make_unique<MainWindow>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() { w.reset(); }

    void starts_expanded_on_standard() {
        QCOMPARE(tabs()->count(), 6);
        QCOMPARE(tabs()->height(), 180);
        QCOMPARE(tabs()->currentIndex(), 0);
        QCOMPARE(tabs()->index, 0);
        QCOMPARE(tabs()->tabText(5), QStringLiteral("v"));
        QCOMPARE(tabs()->tabText(1), QStringLiteral("Multiple"));
        QCOMPARE(tabs()->tabText(4), QStringLiteral("PlotUtil"));
    }

    void collapse_tab_toggles_and_keeps_the_tool() {
        choose(2);
        choose(5);
        QCOMPARE(tabs()->tabText(5), QStringLiteral("^"));
        QCOMPARE(tabs()->height(), tabs()->tabBar()->height());
        // The collapse tab must not stay current: selecting an already current tab emits no change
        // signal, so the next choose(5) could not expand the panel.
        QCOMPARE(tabs()->currentIndex(), 2);
        choose(1); // only remembered while collapsed
        QCOMPARE(tabs()->tabText(5), QStringLiteral("^"));
        choose(5);
        QCOMPARE(tabs()->tabText(5), QStringLiteral("v"));
        QCOMPARE(tabs()->height(), 180);
        QCOMPARE(tabs()->currentIndex(), 1);
    }

    void double_click_on_a_page_collapses() {
        choose(2);
        QTest::mouseDClick(tabs()->widget(2), Qt::LeftButton);
        QCOMPARE(tabs()->tabText(5), QStringLiteral("^"));
        QCOMPARE(tabs()->currentIndex(), 2);
        choose(5);
        QCOMPARE(tabs()->tabText(5), QStringLiteral("v"));
        QCOMPARE(tabs()->currentIndex(), 2);
    }

    void port_tab_sequence_data() {
        QTest::addColumn<bool>("collapsed");
        QTest::newRow("expanded") << false;
        QTest::newRow("collapsed") << true;
    }
    void port_tab_sequence() {
        QFETCH(bool, collapsed);
        choose(1);
        if (collapsed) choose(5);
        hide_side_bar();
        QVERIFY(w->side_bar->isHidden());
        QCOMPARE(tabs()->tabText(0), QStringLiteral("Port Select"));
        // The port tab goes in at position 0, so tool 1 moves to 2, and the remembered index must
        // move with it.
        QCOMPARE(tabs()->index, 2);
        QCOMPARE(tabs()->currentIndex(), 2);
        // Collapsing and expanding with the port tab present keeps the shifted tool.
        choose(6);
        // Two toggles cancel out, so each data row ends in the state it began with.
        choose(6);
        QCOMPARE(tabs()->currentIndex(), 2);
        QCOMPARE(tabs()->tabText(6), collapsed ? QStringLiteral("^") : QStringLiteral("v"));
        choose(0);
        QVERIFY(!w->side_bar->isHidden());
        QCOMPARE(tabs()->count(), 6);
        // Leaving through the port tab lands on the first tool, not on tool 1 chosen at the start.
        QCOMPARE(tabs()->currentIndex(), 0);
        QCOMPARE(tabs()->index, 0);
        QCOMPARE(tabs()->tabText(5), collapsed ? QStringLiteral("^") : QStringLiteral("v"));
    }

    void release_twice_leaves_the_same_rows() {
        auto* multi = tabs()->multi_widget;
        multi->singles->widgets[1]->input->setText(QStringLiteral("it's \"#"));
        multi->singles->add_widget();
        w->release();
        const QByteArray once = config::dump(config::cfg());
        w->release();
        // A second release must store the rows anew, not append them: the count stays 5, the added
        // row included.
        QCOMPARE(config::dump(config::cfg()), once);
        QCOMPARE(config::get(config::key::multiple_send_nums), 5);
        // Stored as typed: quotes and "#" come back unchanged.
        QVERIFY2(once.contains("\"input\": \"it's \\\"#\""), once.constData());
    }
};

QTEST_MAIN(TestTabWidget)
#include "test_tab_widget.moc"
