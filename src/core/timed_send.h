// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Timed sending of a send panel: a period taken from the text of a field, a timer that asks
// for one send per tick, and the rules for ticks that find the port closed or the previous
// send still under way. The panel keeps the box and the field; this object keeps the rest.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class TimedSend : public QObject {
    Q_OBJECT
public:
    // default_period_ms: the period a ticked box starts with when its field is empty.
    // port_open and busy are asked at each tick: a closed port ends timed sending, and a tick
    // that finds busy() (the previous send still on its way) passes without a send.
    TimedSend(int default_period_ms, std::function<bool()> port_open, std::function<bool()> busy,
              QObject* parent = nullptr);

    // The period a field's text names. The field's validator lets "-", negative numbers and 0
    // through; none of them is a period a timer can run with, so they name none.
    static std::optional<int> period_of(const QString& text);

    // The user ticked (on) or unticked the box with `text` in the period field. On: an empty
    // field takes the default period, and ticking starts when the text names a period. Off:
    // timed sending stops (see stop()) and the field empties. Returns the field's text from
    // now on; whether the box stays ticked is active().
    QString switch_to(bool on, const QString& text);
    // The period field now holds text, with the box ticked (on) or not. A period goes to the
    // running timer at once; false when the text names none (the caller then stops).
    bool period_edited(const QString& text, bool on);
    // Ends timed sending: no further tick. When it was on (ticking, or `ticked`: the box still
    // shows it on), stopped() tells the panel to give up what its ticks started.
    void stop(bool ticked);
    bool active() const { return m_timer.isActive(); }
    // The send a tick asked for has started: the next tick may ask again.
    void tick_started() { m_tick_pending = false; }
    bool tick_pending() const { return m_tick_pending; }
    // The timer itself, for a look at its state.
    QTimer* timer() { return &m_timer; }

Q_SIGNALS:
    // A tick: send once now. The send counts as pending until tick_started().
    void send();
    // A tick passed because the previous send is still on its way; once per spell of them.
    void skipped();
    // A tick found the port closed. Nothing has stopped yet: the panel ends timed sending.
    void port_gone();
    // Timed sending ended while it was on (stop()).
    void stopped();

private:
    void tick();

    const int m_default_period;
    std::function<bool()> m_port_open;
    std::function<bool()> m_busy;
    QTimer m_timer;
    bool m_tick_pending = false; // a tick's send is asked for but has not started
    bool m_skip_told = false;    // this spell of skipped ticks is told
};
