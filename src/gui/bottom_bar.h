// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar at the bottom of the main window: byte counters, byte rates, line errors,
// clock, settings button.
#pragma once

#include "base.h"
#include "port_stats.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

class MainWindow;
class SettingWidget;

class BottomBar : public Widget {
    Q_OBJECT
public:
    // No Qt parent: the main window's layout takes the bar in.
    explicit BottomBar(MainWindow* context);
    ~BottomBar() override;

    void set_contents() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    // One tick: the clock, both port counters, the rates over the last second, and the line
    // errors of the open port (shown only when there are any).
    void time_update();
    // Runs the settings dialog modally; a window kept on top would hide the dialog, so it
    // loses that flag while the dialog is open.
    void setting_btn_handler();

    MainWindow* context;
    QPushButton* setting_btn = nullptr;
    QLabel* send_cnt = nullptr;
    QLabel* recv_cnt = nullptr;
    QLabel* time_label = nullptr;
    // After the counters: bytes a second each way, and the driver's counts of lost data.
    QLabel* send_rate = nullptr;
    QLabel* recv_rate = nullptr;
    QLabel* line_errors = nullptr;
    // The modem status lines CTS, DSR, DCD and RI, "CTS ●" when on and "CTS ○" when off;
    // shown while the port is open on a device that has them.
    QWidget* modem_lines = nullptr;
    QLabel* cts = nullptr;
    QLabel* dsr = nullptr;
    QLabel* dcd = nullptr;
    QLabel* ri = nullptr;
    // Looks at the modem status lines a few times a second: one ioctl that never waits for
    // the port's other users, so it stays on the GUI thread.
    QTimer* modem_timer = nullptr;
    static constexpr int modem_poll_ms = 250;
    void modem_update();
    // Where the rates and line errors come from; its source is com() unless replaced.
    PortStats stats;
    QTimer* timer = nullptr;
    // A top-level dialog of its own, built once and owned here.
    SettingWidget* setting_dialog = nullptr;
    HBoxLayout* layout = nullptr;

Q_SIGNALS:
    // Around the settings dialog: a window kept on top would hide it.
    void dialog_opening();
    void dialog_closed();
};
