// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The system-tray icon: shows or ends the program and carries notifications.
#pragma once

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>

class Tray : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit Tray(QWidget* context);
    ~Tray() override;
    void set_menu();
    void show_error_message(const QString& title, const QString& msg);
    void message_clicked_handler();
    void activated_handler(QSystemTrayIcon::ActivationReason reason);

    QWidget* context;
    bool err_msg = false;
    std::unique_ptr<QMenu> menu;
    QAction* interface_show = nullptr;
    QAction* quit = nullptr;
};
