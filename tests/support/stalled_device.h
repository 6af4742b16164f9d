// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for a device that stopped reading (PtyDevice::set_reading(false)).
#pragma once

#include "pty_device.h"

#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>

// Fills the pseudo-terminal through a handle of its own, as if the port had written that
// much: the port's next write finds no room. Returns the bytes written, -1 when the device
// cannot be opened.
qsizetype fill_up(const QString& device);

// Should a write block the GUI thread, the device reads again after `seconds`, so that the
// test ends with a failure instead of hanging. Gone with the object (which then leaves the
// device as it is).
class Unstall {
public:
    Unstall(PtyDevice* dev, int seconds);
    ~Unstall();
    Unstall(const Unstall&) = delete;
    Unstall& operator=(const Unstall&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};
