// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "timed_send.h"

#include <utility>

TimedSend::TimedSend(int default_period_ms, std::function<bool()> port_open, std::function<bool()> busy,
                     QObject* parent)
    : QObject(parent), m_default_period(default_period_ms), m_port_open(std::move(port_open)),
      m_busy(std::move(busy)), m_timer(this) {
    connect(&m_timer, &QTimer::timeout, this, &TimedSend::tick);
}

std::optional<int> TimedSend::period_of(const QString& text) {
    bool ok = false;
    const int ms = text.toInt(&ok);
    if (!ok || ms <= 0) return std::nullopt;
    return ms;
}

QString TimedSend::switch_to(bool on, const QString& text) {
    if (!on) {
        stop(false);
        return {};
    }
    const QString period = text.isEmpty() ? QString::number(m_default_period) : text;
    if (const auto ms = period_of(period)) m_timer.start(*ms);
    return period;
}

bool TimedSend::period_edited(const QString& text, bool on) {
    const auto ms = period_of(text);
    if (!ms) return false;
    if (on) m_timer.setInterval(*ms);
    return true;
}

void TimedSend::stop(bool ticked) {
    const bool was_on = m_timer.isActive() || ticked;
    m_timer.stop();
    if (was_on) Q_EMIT stopped();
}

void TimedSend::tick() {
    if (!m_port_open()) {
        Q_EMIT port_gone();
        return;
    }
    // A device that does not keep up must not collect one more send per tick: the tick
    // passes while the last one is still on its way.
    if (m_tick_pending || m_busy()) {
        if (!m_skip_told) {
            m_skip_told = true;
            Q_EMIT skipped();
        }
        return;
    }
    m_skip_told = false;
    m_tick_pending = true;
    Q_EMIT send();
}
