// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The port side bar: port and line settings, open/close, save, auto-save, time stamps,
// window on top and shell mode.
#pragma once

#include "ansyc.h"
#include "base.h"
#include "port_device.h"
#include "serial_port.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QInputDialog>
#include <QPushButton>
#include <functional>
#include <optional>

class PortWriter;

class AutoSave;

class SideBar : public Widget {
    Q_OBJECT
public:
    SideBar();
    void set_contents() override;
    void set_objects_name() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    void com_select_handler(int index);
    void clear_recv_btn_handler();
    void timestamp_handler();
    void timestamp_edit_handler(const QString& text);
    // Arms auto-save: with a name pattern set, into the file it names; else into the file
    // the user chooses. Unticked: finishes the file and says where it is.
    void autosave_handler();
    // With autosave_on_open, arms auto-save for the port about to be opened: into the file
    // the name pattern (or log_files::default_pattern) makes, and ticks the box. A file the
    // user chose in the dialog goes on instead. True when it armed.
    bool start_saving_on_open();
    // The open failed: the writer goes back to `before`, or off with its box.
    void undo_saving_on_open(const std::optional<QString>& before);
    void shell_mode_handler();
    void shell_handler(const QString& text);
    void baud_select_handler(int index);
    void com_error_handler(const QString& message);
    void reconnect_handler();
    // The DTR or RTS box changed: with live_lines on and the port open, the line follows at
    // once (on the pool); otherwise the box applies at the next open.
    void line_box_handler(ModemLine line, bool on);

    ansyc::TaskHandler<> com_select_clicked_handler;
    ansyc::TaskHandler<> com_open_btn_handler;
    ansyc::TaskHandler<> save_btn_handler;
    // Holds the line in break for break_ms (Settings), on the pool.
    ansyc::TaskHandler<> break_btn_handler;
    // Sets one line on the pool to the state its box asks for last.
    ansyc::TaskHandler<ModemLine> set_line_now;
    // Reconnect: closes the port whose device went away, then looks for the device every
    // reconnect_poll_ms and opens it again with the same settings, under the path it was opened
    // with or, for a USB device, under the name that now carries the same identity (with a
    // device of that identity and no serial number still there at the loss, only one in the
    // same USB port: port_device::locate). Ends when
    // the port is open again, or when Close (or unticking Reconnect) stops the waiting.
    ansyc::TaskHandler<> wait_for_device;
    // The task of the last wait; done when no wait is under way.
    ansyc::Task wait_task;
    // Open pressed again while an open is under way: gives that open up (close() wakes it).
    ansyc::TaskHandler<> cancel_connect;
    // Whether an open started by the button is under way.
    bool connecting() const { return m_connecting; }
    // The text the window shows for a receive failure: a network port's closed connection in
    // the user's language, anything else as the port said it.
    QString shown_failure(const QString& message) const;
    // Whether the port waits for its lost device.
    bool waiting() const { return m_waiting; }
    static constexpr int reconnect_poll_ms = 200;
    // Runs on the worker thread just before a device that came back is opened: lets a test
    // press Close while that open is under way.
    static inline std::function<void()> before_reopen;

    // The device named by the port box's text: the whole text when it names an existing file
    // (a typed path, which may hold colons) or a network port (rfc2217://host:port,
    // tcp://host:port), else the text before its first colon (a port list entry,
    // "device:description").
    static QString device_of(const QString& entry);
    // Read time-out in seconds for a gap field text; empty or unusable text gives 10 ms.
    static double gap_seconds(const QString& text);

    // Set by the window: the auto-save writer the Auto Save box arms, and the text Save Data
    // saves (the receive view's).
    AutoSave* auto_save = nullptr;
    std::function<QString()> view_text;
    QGridLayout* layout = nullptr;
    Label* com_select_label = nullptr;
    ComboBox* com_select = nullptr;
    ComboBox* baud_select = nullptr;
    ComboBox* stopbit_select = nullptr;
    ComboBox* databit_select = nullptr;
    ComboBox* checkbit_select = nullptr;
    QPushButton* com_open_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* clear_recv_btn = nullptr;
    QCheckBox* dtr = nullptr;
    QCheckBox* rts = nullptr;
    // Enabled while the port is open.
    QPushButton* break_btn = nullptr;
    QCheckBox* show_hex = nullptr;
    QCheckBox* autosave = nullptr;
    QCheckBox* timestamp = nullptr;
    QLineEdit* timestamp_edit = nullptr;
    QCheckBox* window_top = nullptr;
    QCheckBox* shell = nullptr;
    // The terminal display mode; the window follows it.
    QCheckBox* terminal = nullptr;
    QCheckBox* reconnect = nullptr;
    // The receive view's display options, the same entries as its right-click menu; the
    // window gives it its menu.
    QPushButton* view_btn = nullptr;
    QLabel* newline_text = nullptr;
    ComboBox* newline = nullptr;
    QInputDialog* dialog = nullptr;
    // Shell keys go out through it, in the order typed; made with the first key.
    PortWriter* shell_writer = nullptr;

Q_SIGNALS:
    // The port was opened or closed through the Open/Close button.
    void port_opened();
    void port_closed();
    // Clear Recv: the receive view empties (held bytes saved first).
    void clear_requested();
    // Auto Save is about to be switched off: what the view still holds back for the file
    // (an incomplete hex line) must reach it first.
    void autosave_ending();
    // A failure the user should see outside the side bar's own boxes.
    void failure(const QString& message);
    // Save Data started writing name.
    void saving(const QString& name);
    // A double click hid the side bar; a tab stands in for it.
    void collapsed();
    // Reconnect: the device went away and the port waits for it; it came back and the port is
    // open again.
    void device_lost();
    void device_back();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Asks for a custom rate; adds and selects it. False when cancelled.
    bool ask_custom_baud();
    void open_folder(const QString& file);
    void set_selectors_enabled(bool on);
    // Arms the writer with the pattern's file for the current device, its folders made.
    void arm_from_pattern(const QString& pattern);
    // Whether the writer's target came from a pattern rather than the dialog.
    bool m_armed_from_pattern = false;
    // The open button tells that the port waits for its device.
    void show_waiting(bool on);
    // The open button tells that a network port connects, and that a press cancels.
    void show_connecting(bool on);
    bool m_connecting = false;
    bool m_connect_cancelled = false;
    ansyc::Task m_cancel_task;
    bool m_shell_failure_shown = false;
    bool m_waiting = false;
    // The device as the last open through the button named it, its USB identity and the USB
    // port it was plugged in.
    QString m_device;
    std::optional<port_device::Identity> m_identity;
    QString m_usb_port;
};
