// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "stall_meter.h"

#include <algorithm>

StallMeter::StallMeter(int period_ms) : m_period(period_ms) {
    m_timer.setInterval(period_ms);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
    m_clock.start();
    m_timer.start();
}

qint64 StallMeter::longest_gap() {
    // Samples once by hand before answering, so a gap still running counts: if the timer last
    // fired 300 ms ago, the result is at least 300.
    turn();
    return m_longest;
}

void StallMeter::turn() {
    const qint64 now = m_clock.elapsed();
    m_longest = std::max(m_longest, now - m_last);
    m_last = now;
}
