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

#include <QGuiApplication>
#include <QScreen>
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
};

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
