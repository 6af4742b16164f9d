// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_capture.h"

// Collects log lines through a sink that is registered with the logger for as long as the object
// lives. The sink, the readers and clear() share one mutex, so lines may arrive from other threads
// while a test reads. The sink captures this, so the destructor has to remove it.
LogCapture::LogCapture() {
    m_id = logger::add_sink([this](logger::Level level, const QString& line) {
        QMutexLocker lock(&m_mutex);
        m_lines.append({level, line});
    });
}

LogCapture::~LogCapture() {
    logger::remove_sink(m_id);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const auto& [level, line] : m_lines)
        out << line;
    return out;
}

QStringList LogCapture::lines(logger::Level level, const QString& unit) const {
    // For side_bar the tag is "] [side_bar "; the space at its end keeps a unit named side_bar2
    // out.
    QMutexLocker lock(&m_mutex);
    // A line names its unit as "[unit line]" right after the time stamp.
    const QString tag = QStringLiteral("] [%1 ").arg(unit);
    QStringList out;
    for (const auto& [l, line] : m_lines)
        if (l == level && (unit.isEmpty() || line.contains(tag))) out << line;
    return out;
}

void LogCapture::clear() {
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}
