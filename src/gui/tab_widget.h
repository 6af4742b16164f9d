// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tab panel below the receive view: the send tools, the check utility, the plot's line
// panel, a collapse tab, and the way back for a hidden side bar.
#pragma once

#include <QTabWidget>

class CheckUtilWidget;
class FileSendWidget;
class MainWindow;
class MultipleSendWidget;
class PlotLinesWidget;
class StandSendWidget;

class TabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit TabWidget(MainWindow* context);

    void current_changed_handler(int index = -1);
    int insertTab(int index, QWidget* page, const QString& label);
    void removeTab(int index);
    bool collapsed() const;
    // The panel's height while expanded: 180, or what its pages need at a larger font.
    int expanded_height() const;

    MainWindow* context;
    int index = 0;
    StandSendWidget* stand_widget = nullptr;
    MultipleSendWidget* multi_widget = nullptr;
    FileSendWidget* file_widget = nullptr;
    CheckUtilWidget* util_widget = nullptr;
    PlotLinesWidget* plot_lines_widget = nullptr;

Q_SIGNALS:
    // The "Serial Port" tab that stands for a collapsed side bar was chosen.
    void side_bar_wanted();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
};
