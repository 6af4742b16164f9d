// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the status bar says about the port beyond its byte counts: bytes a second each way
// over the last second, and received data the driver lost or found damaged (line errors),
// logged each time they grow. Sampled once a second; the readings come from a replaceable
// source, so that a test can play a driver with counts that a pseudo-terminal never has.
#pragma once

#include "serial_port.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <optional>

class PortStats {
public:
    // One look at the port.
    struct Reading {
        qint64 received = 0; // the byte counters of com()
        qint64 sent = 0;
        // Line errors of the current open; none while closed or when the driver keeps none.
        std::optional<LineErrors> errors;
        // Which open the errors belong to (SerialPort::session()).
        std::uint64_t session = 0;
        QString device;
    };
    using Source = std::function<Reading()>;
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;

    // Reads com() and the steady clock.
    PortStats();
    PortStats(Source source, Clock clock);

    // Takes a reading: the rates over the time since the last one (the first reading only
    // starts the clock), the line errors of the open it belongs to, and a log line at error
    // level naming each count that grew, with the growth.
    void tick();

    double received_per_second() const { return m_received_rate; }
    double sent_per_second() const { return m_sent_rate; }
    // The line errors of the current open, or of the last one while the port is closed; zero
    // after a new open.
    const LineErrors& errors() const { return m_errors; }
    // How much each count grew at the last tick.
    const LineErrors& growth() const { return m_growth; }

    // "0 B/s", "512 B/s", "1.2 KB/s", "3.4 MB/s", "1.0 GB/s" (1 KB = 1024 bytes).
    static QString rate_text(double bytes_per_second);
    // The counts above 0, named in the language of the texts: "overrun 3, framing 1".
    static QString errors_text(const LineErrors& errors);

    Source source;
    Clock clock;

private:
    bool m_started = false;
    qint64 m_at_ms = 0;
    qint64 m_received = 0;
    qint64 m_sent = 0;
    double m_received_rate = 0;
    double m_sent_rate = 0;
    std::uint64_t m_session = 0;
    LineErrors m_errors;
    LineErrors m_growth;
};
