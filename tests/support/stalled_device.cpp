// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "stalled_device.h"

#include <QByteArray>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

qsizetype fill_up(const QString& device) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    const QByteArray block(4096, 'f');
    qsizetype total = 0;
    // The kernel moves what it holds on to the reading side's buffer a moment later, which
    // makes room again: full is when a round after a pause takes nothing more.
    for (bool took = true; took;) {
        took = false;
        for (;;) {
            const ssize_t k = ::write(fd, block.constData(), size_t(block.size()));
            if (k <= 0) break;
            total += k;
            took = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
    return total;
}

Unstall::Unstall(PtyDevice* dev, int seconds)
    : m_thread([this, dev, seconds] {
          std::unique_lock lock(m_mutex);
          if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_over; }))
              dev->set_reading(true);
      }) {}

Unstall::~Unstall() {
    {
        std::lock_guard lock(m_mutex);
        m_over = true;
    }
    m_done.notify_all();
    m_thread.join();
}
