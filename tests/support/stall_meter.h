// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// StallMeter: the longest time the GUI thread's event loop went without a turn while the
// meter lived, sampled by a timer every period_ms. Shared by the tests that bound a stall and the benchmarks
// that print one. Made and read on the GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

class StallMeter {
public:
    explicit StallMeter(int period_ms = 5);
    // Longest time between two turns so far in milliseconds (the period included), counting
    // the one under way.
    qint64 longest_gap();
    // The same less the period: how much longer than asked the loop went without a turn.
    qint64 longest_stall() { return std::max<qint64>(0, longest_gap() - m_period); }

private:
    void turn();
    int m_period;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};
