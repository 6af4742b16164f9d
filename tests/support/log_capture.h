// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// LogCapture: every log line written while it lives, with its level, as the logger writes it
// (from any thread). Tests read it to see what a failure left in the log.
//
//     LogCapture log;
//     ... the code under test logs ...
//     QCOMPARE(log.errors(QStringLiteral("side_bar")).size(), 1);
#pragma once

#include "logger.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <utility>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, in order.
    QStringList lines() const;
    // Lines of one level; with a unit ("side_bar", "ansyc", "com", ...), only those written
    // from that unit.
    QStringList lines(logger::Level level, const QString& unit = {}) const;
    QStringList errors(const QString& unit = {}) const { return lines(logger::Level::Error, unit); }
    QStringList infos(const QString& unit = {}) const { return lines(logger::Level::Info, unit); }
    void clear();

private:
    int m_id = 0;
    mutable QMutex m_mutex;
    QList<std::pair<logger::Level, QString>> m_lines;
};
