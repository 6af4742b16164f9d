// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog, and the restart through which language, theme and font take effect.
#pragma once

#include "base.h"

#include <QByteArray>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QSpinBox>
#include <functional>

class MainWindow;

class SettingWidget : public QDialog {
    Q_OBJECT
public:
    // context is the main window, whose panels are released before a restart; it may be
    // null (no panels to release). The dialog itself has no parent window.
    explicit SettingWidget(MainWindow* context);

    void set_contents();
    // Initial values; also fills in cfg "font_size" and, without a tray, "close_action".
    void set_objects_attribute();
    void set_layouts();
    void set_slots();

    void ok_btn_handler();
    void reset_btn_handler();

    // The receive buffer limit as the combo box shows it, and back. Values without an entry
    // show as Unlimited, which stands for 0.
    static QString max_bytes_text(qint64 bytes);
    static qint64 max_bytes_value(const QString& text);
    // The auto-save rotation size as the combo box shows it, and back: Never for 0, a size
    // without an entry as its number of bytes.
    static QString rotate_text(qint64 bytes);
    static qint64 rotate_value(const QString& text);

    MainWindow* context;
    ComboBox* language = nullptr;
    ComboBox* theme = nullptr;
    QPushButton* reset_btn = nullptr;
    QPushButton* ok_btn = nullptr;
    ComboBox* encoding = nullptr;
    ComboBox* content_widget_max_bytes = nullptr;
    ComboBox* font_name = nullptr;
    QLineEdit* font_size = nullptr;
    QLabel* close_action_label = nullptr;
    ComboBox* close_action = nullptr;
    // Auto Save without a dialog: the file name pattern, saving from every open of a port,
    // and the size at which the file moves on to the next.
    QLineEdit* log_name = nullptr;
    QCheckBox* save_on_open = nullptr;
    ComboBox* rotate_at = nullptr;
    // Sending: what a new line appends (entries in the order of config::SendEnding), the
    // pauses after each character and each line, and the check appended to every frame
    // (entry 0: none) with its byte order.
    ComboBox* send_ending = nullptr;
    QSpinBox* char_delay = nullptr;
    QSpinBox* line_delay = nullptr;
    ComboBox* send_check = nullptr;
    QCheckBox* send_check_low_first = nullptr;
    // Modem lines: DTR/RTS boxes act at once on an open port; opening leaves both lines as
    // they are; the length of a Break.
    QCheckBox* live_lines = nullptr;
    QCheckBox* keep_lines = nullptr;
    QSpinBox* break_ms = nullptr;
    // The terminal display mode: scrollback lines, what Backspace and Enter send (entries in
    // the order of backspace_values and enter_values), typed keys shown on the screen too.
    QSpinBox* terminal_scrollback = nullptr;
    ComboBox* terminal_backspace = nullptr;
    ComboBox* terminal_enter = nullptr;
    QCheckBox* local_echo = nullptr;
    static inline const QStringList backspace_values{QStringLiteral("del"), QStringLiteral("bs")};
    static inline const QStringList enter_values{QStringLiteral("cr"), QStringLiteral("lf"),
                                                 QStringLiteral("crlf")};
    QGridLayout* layout = nullptr;

private:
    // Releases the main window's panels, then replaces the process. Returns only when the
    // process was not replaced: false when that failed, true when a test's stand-in took
    // the command line.
    bool restart();
    // The fallback when the process could not be replaced: the run ends normally.
    void end_run();
};

namespace restart {

// Keeps this run's command line as the system gave it, before the toolkit takes its own
// options out of argv. Called once at start.
void remember_arguments(int argc, char** argv);
// The remembered command line (program name first); without one, the application's.
QList<QByteArray> arguments();
// The command line for the next run: the same, without a leading "-restore", so that the
// new run reads the configuration just written instead of starting from defaults again.
QList<QByteArray> restart_arguments(const QList<QByteArray>& argv);
// Replaces the running process by a new run with the given command line. The real one
// returns only when that failed (false, logged); tests put in one that records the command
// line and returns true, so their own process goes on.
extern std::function<bool(const QList<QByteArray>& argv)> replace_process;
// replace_process with restart_arguments(arguments()).
bool restart();

} // namespace restart
