// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a laptop screen at a scale factor of 1.5 (run on a 1280 x 800 offscreen screen
// with QT_SCALE_FACTOR=1.5): it opens inside the screen's free area, with the controls a user
// needs first inside it.
#include "main_window.h"
#include "program_fixture.h"
#include "side_bar.h"
#include "stand_send_widget.h"
#include "tab_widget.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

class TestWindowFit : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    static QString where(QWidget* child, QWidget* window) {
        const QRect r(child->mapTo(window, QPoint(0, 0)), child->size());
        QString out;
        QDebug(&out) << child->metaObject()->className() << r << "in" << window->rect();
        return out;
    }

    static QString rect_text(const QRect& r, const QRect& area) {
        QString out;
        QDebug(&out) << r << "in" << area;
        return out;
    }

private Q_SLOTS:
    void initTestCase() { fixture::start_program(dir.path()); }

    void window_opens_inside_the_screen() {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(area.width() < 880 && area.height() < 650,
                 "the screen is meant to be smaller than the window");
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY2(area.contains(w.frameGeometry()), qPrintable(rect_text(w.frameGeometry(), area)));
        StandSendWidget* stand = w.tab_widget->stand_widget;
        for (QWidget* c : std::initializer_list<QWidget*>{w.side_bar->com_select, w.side_bar->com_open_btn,
                                                          stand->input, stand->send_btn}) {
            const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
            QVERIFY2(c->isVisibleTo(&w) && !r.isEmpty() && w.rect().contains(r), qPrintable(where(c, &w)));
        }
    }

    // Where the screen is too small for the side bar's rows, they keep their height and the
    // side bar scrolls: no row overlaps another, and scrolling brings the last one into view.
    void side_bar_scrolls_on_a_small_screen_data() {
        QTest::addColumn<int>("pixels");
        QTest::newRow("default font") << 0;
        QTest::newRow("24 px") << 24;
    }
    void side_bar_scrolls_on_a_small_screen() {
        QFETCH(int, pixels);
        const QFont before = QApplication::font();
        auto restore = qScopeGuard([&] { QApplication::setFont(before); });
        if (pixels) {
            QFont big = before;
            big.setPixelSize(pixels);
            QApplication::setFont(big);
        }
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY2(area.contains(w.frameGeometry()), qPrintable(rect_text(w.frameGeometry(), area)));
        SideBar* bar = w.side_bar;
        QList<QWidget*> rows;
        for (int i = 0; i < bar->layout->count(); ++i)
            if (QWidget* c = bar->layout->itemAt(i)->widget(); c && c->isVisibleTo(&w)) rows << c;
        for (QWidget* c : rows)
            QVERIFY2(c->height() >= c->minimumSizeHint().height(), qPrintable(where(c, bar)));
        for (int i = 0; i < rows.size(); ++i)
            for (int j = i + 1; j < rows.size(); ++j)
                QVERIFY2(!rows[i]->geometry().intersects(rows[j]->geometry()),
                         qPrintable(where(rows[i], bar) + QStringLiteral(" / ") + where(rows[j], bar)));
        QScrollArea* scroll = w.side_bar_area;
        QVERIFY(scroll->isVisibleTo(&w));
        QVERIFY(bar->height() > scroll->viewport()->height());
        QVERIFY(scroll->verticalScrollBar()->isVisibleTo(&w));
        // The side bar keeps its width beside the scroll bar: nothing of it is cut at the right.
        QVERIFY(scroll->viewport()->width() >= bar->width());
        QWidget* last = bar->view_btn;
        scroll->ensureWidgetVisible(last);
        const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown), qPrintable(where(last, scroll->viewport())));
    }
};

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
