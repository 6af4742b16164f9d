// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tary.h"

#include "language.h"
#include "path.h"

#include <QCoreApplication>
#include <QIcon>

// Puts an icon in the system tray whose menu, double click or middle click brings the context
// window back, and whose menu can also quit the application. The constructor builds the menu
// before show(), so the icon appears with it in place. show_error_message() sets err_msg, and the
// next click on a notification then restores the window and clears the flag.
Tray::Tray(QWidget* ctx) : QSystemTrayIcon(nullptr), context(ctx) {
    err_msg = false;
    setIcon(QIcon(path::current_dir() + QStringLiteral("res/icon.png")));
    menu = std::make_unique<QMenu>();
    set_menu();
    connect(this, &QSystemTrayIcon::messageClicked, this, &Tray::message_clicked_handler);
    connect(this, &QSystemTrayIcon::activated, this, &Tray::activated_handler);
    show();
}

Tray::~Tray() {
    // The menu member is destroyed before the QSystemTrayIcon base, so the base must let go of it
    // first.
    setContextMenu(nullptr);
}

void Tray::set_menu() {
    interface_show = new QAction(language::tr("Show"), menu.get());
    connect(interface_show, &QAction::triggered, context, &QWidget::showNormal);
    quit = new QAction(language::tr("Exit"), menu.get());
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    menu->addAction(interface_show);
    menu->addAction(quit);
    setContextMenu(menu.get());
}

void Tray::show_error_message(const QString& title, const QString& msg) {
    showMessage(title, msg, QSystemTrayIcon::Critical, 3000);
    err_msg = true;
}

void Tray::message_clicked_handler() {
    if (!err_msg) return;
    context->showNormal();
    context->activateWindow();
    err_msg = false;
}

void Tray::activated_handler(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::MiddleClick) {
        context->showNormal();
        context->activateWindow();
    }
}
