// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The one top-level window; owns every panel and hands itself to each as context.
#pragma once

#include "base.h"
#include "plot_line.h"

#include <QCloseEvent>

class BottomBar;
class ContentWidget;
class QScrollArea;
class FindBar;
class NoticeBar;
class PlotView;
class QShortcut;
class QStackedWidget;
class TerminalView;
class SideBar;
class TabWidget;
class Tray;

inline const QString TITLE = QStringLiteral("Korvel");
inline const QString VERSION = QStringLiteral("v0.1");

class MainWindow : public Widget {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;
    void set_objects_name() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    // Stops periodic work and saves what panels hold outside cfg; safe to call twice.
    void release();
    // Shows the failures that no panel handles: a task that ended by a failure, a
    // configuration that cannot be written, a log file that cannot be created.
    void set_failure_notices();
    // Says something in the notice bar above the receive view, where it stays until the user
    // dismisses it; for plain information that needs no answer.
    void show_notice(const QString& text);
    // A failure the user should see: in the notice bar, and as a tray error notification
    // where there is a tray (a desktop without one, or a user looking at the window, would
    // otherwise miss it).
    void show_failure(const QString& text);
    // Every place where one panel reaches another: the panels say what happened, and this
    // is where it is decided who hears it.
    void wire_panels();
    // Keeps the window above others, or lets it go.
    void set_stay_on_top(bool on);

    SideBar* side_bar = nullptr;
    // Holds the side bar: it scrolls where the screen is too small for its rows.
    QScrollArea* side_bar_area = nullptr;
    ContentWidget* content_widget = nullptr;
    // The terminal display mode's screen, in the receive view's place while the mode is on.
    TerminalView* terminal_view = nullptr;
    QStackedWidget* receive_stack = nullptr;
    // Search in the receive view, shown below it.
    FindBar* find_bar = nullptr;
    // Notices above the receive view; hidden while there is none.
    NoticeBar* notice_bar = nullptr;
    // The live plot, right of the receive view; hidden until the user asks for it.
    PlotView* plot_widget = nullptr;
    TabWidget* tab_widget = nullptr;
    BottomBar* bottom_bar = nullptr;
    Tray* tray = nullptr;
    VBoxLayout* main_layout = nullptr;

public Q_SLOTS:
    // Shows or hides the plot view. Shown, a window that is not maximised grows by the plot's
    // width as far as the screen allows; hidden again, it gives that width back.
    void set_plot_shown(bool on);
    // The terminal display mode on or off (remembered): the screen in the receive view's place,
    // the side bar's boxes and the window's shortcuts in step.
    void set_terminal_mode(bool on);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Keeps the window, its frame included, inside the screen's free area (a small screen, a
    // large scale factor) and centres it there; frame: the frame's size when not yet known.
    void fit_to_screen(QSize frame);
    // The window's minimum: 880 x 650, or more where its panels need more at the chosen font,
    // but never more than the screen's free area; a window below it grows.
    void fit_to_layout();
    QSize m_frame{16, 40};
    bool m_fitted_shown = false;
    // The width the window grew by when the plot was shown.
    int m_plot_added_width = 0;
    // Turns received chunks into the plot's samples; fed only while the plot shows.
    plot::Parser m_plot_parser;
    std::vector<plot::Sample> m_plot_samples;
    // Ctrl+F, Ctrl+Shift+F in the terminal mode.
    QShortcut* m_find_key = nullptr;
};
