// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_stats.h"

#include "com.h"
#include "language.h"
#include "logger.h"

#include <QStringList>
#include <chrono>
#include <utility>

namespace {

const logger::Log& log() {
    return logger::init(QStringLiteral("port_stats"));
}

qint64 steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

PortStats::Reading read_com() {
    SerialManage& port = com();
    PortStats::Reading r;
    r.received = port.recv_cnt.load();
    r.sent = port.send_cnt.load();
    r.errors = port.line_errors();
    r.session = port.session();
    if (r.errors) r.device = QString::fromStdString(port.port);
    return r;
}

// The counts with their catalogue keys, in the order they are shown and logged.
struct Count {
    const char* key;
    std::uint64_t LineErrors::*field;
};
constexpr Count counts[] = {
    {"overrun", &LineErrors::overrun}, {"buffer overrun", &LineErrors::buffer_overrun},
    {"framing", &LineErrors::framing}, {"parity", &LineErrors::parity},
    {"break", &LineErrors::brk},
};

// Bytes a second from two readings of a counter; a counter set back to 0 meanwhile (Clear
// Recv) counts from there.
double rate(qint64 before, qint64 now, qint64 ms) {
    const qint64 bytes = now >= before ? now - before : now;
    return double(bytes) * 1000.0 / double(ms);
}

} // namespace

PortStats::PortStats() : PortStats(read_com, steady_ms) {}

PortStats::PortStats(Source source, Clock clock) : source(std::move(source)), clock(std::move(clock)) {}

void PortStats::tick() {
    const Reading r = source();
    const qint64 now = clock();
    if (m_started && now > m_at_ms) {
        m_received_rate = rate(m_received, r.received, now - m_at_ms);
        m_sent_rate = rate(m_sent, r.sent, now - m_at_ms);
    }
    if (!m_started || now > m_at_ms) {
        m_started = true;
        m_at_ms = now;
        m_received = r.received;
        m_sent = r.sent;
    }

    m_growth = {};
    if (r.session != m_session) {
        // Counts of the last open are not this open's.
        m_session = r.session;
        m_errors = {};
    }
    if (!r.errors) return;
    QStringList grown;
    for (const Count& c : counts) {
        const std::uint64_t was = m_errors.*c.field;
        const std::uint64_t is = (*r.errors).*c.field;
        if (is > was) {
            m_growth.*c.field = is - was;
            grown << QStringLiteral("%1 +%2 (%3 since the port opened)")
                         .arg(QLatin1String(c.key))
                         .arg(is - was)
                         .arg(is);
        }
    }
    m_errors = *r.errors;
    // Bytes were lost or damaged on the line: the log says so even when nobody looks at the
    // status bar.
    if (!grown.isEmpty())
        KLOG_ERROR(log(),
                   QStringLiteral("line errors on %1: %2").arg(r.device, grown.join(QStringLiteral(", "))));
}

QString PortStats::rate_text(double bps) {
    if (!(bps > 0)) return QStringLiteral("0 B/s");
    if (bps < 1024) return QStringLiteral("%1 B/s").arg(qint64(bps + 0.5));
    static const char* const units[] = {"KB/s", "MB/s", "GB/s"};
    double v = bps / 1024;
    int unit = 0;
    while (v >= 1024 && unit < 2) {
        v /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(v, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString PortStats::errors_text(const LineErrors& errors) {
    QStringList parts;
    for (const Count& c : counts)
        if (errors.*c.field > 0)
            parts << language::tr(c.key) + QLatin1Char(' ') + QString::number(errors.*c.field);
    return parts.join(QStringLiteral(", "));
}
