// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The whole window on a pseudo-terminal device, with the log captured: the fixture of the
// tests that drive the window as a user does. A test class derives from it besides QObject
// (QObject first), calls make_window() in init() and drop_window() in cleanup(). Needs the
// window library (korvel_gui).
#pragma once

#include "com.h"
#include "config.h"
#include "log_capture.h"
#include "main_window.h"
#include "program_fixture.h"
#include "pty_device.h"
#include "side_bar.h"

#include <QTest>
#include <memory>

class WindowOnDevice {
protected:
    std::unique_ptr<MainWindow> w;
    std::unique_ptr<PtyDevice> dev;
    std::unique_ptr<LogCapture> log;

    SideBar* bar() { return w->side_bar; }

    // Default settings in English, a new device and a new window, shown; the log captured
    // from here on.
    void make_window() {
        config::cfg() = config::config_default();
        config::set(config::key::language, "English");
        log = std::make_unique<LogCapture>();
        com().timeout = 0.01;
        dev = std::make_unique<PtyDevice>();
        w = std::make_unique<MainWindow>();
        w->show();
    }
    // The port closed (which ends every write still waiting for the device), the test's tasks
    // ended (fixture::finish_tasks), the window and device gone, the counters back at 0.
    void drop_window(int wait_ms = 2000) {
        if (com().is_open()) com().close();
        fixture::finish_tasks(wait_ms);
        w.reset();
        dev.reset();
        log.reset();
        com().recv_cnt = 0;
        com().send_cnt = 0;
    }
    // Opens the device's port with the side bar's Open, as a user does.
    void open_port() {
        bar()->com_select->setEditText(dev->path());
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(com().is_open(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Close"), 15000);
    }
};
