// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Logging: one line per record, "[LEVEL] [yyyy-MM-dd hh:mm:ss,zzz] [unit line] message",
// on standard error and, once save_file() ran, ERROR lines also in a log file.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace logger {

enum class Level { Info = 20, Error = 40 };

class Log {
public:
    explicit Log(QString name = {}) : m_name(std::move(name)) {}
    void info(const char* file, int line, const QString& msg) const;
    void error(const char* file, int line, const QString& msg) const;
    const QString& name() const { return m_name; }

private:
    QString m_name;
};

// Applies the console-only configuration. Safe to call again.
void setup();
// Adds the file handler. Without a name the file is data_dir + start time in seconds + ".txt".
// Returns false (and logs why) when the file cannot be opened; the console keeps working.
bool save_file(const QString& filename = {});
// Why the last save_file() failed ("<file>: <reason>"), then forgotten; empty when it did not
// fail. For the window, which exists only after the log file was opened.
QString take_file_failure();
// The logger of a unit, or the root logger for an empty name.
const Log& init(const QString& name = {});

// Lets tests and tools see every record that passes the root level, formatted as written.
using Sink = std::function<void(Level, const QString& line)>;
int add_sink(Sink sink);
void remove_sink(int id);

// Writes one record; used by the macros and by code that logs for another unit.
void write(Level level, const char* file, int line, const QString& msg);
// The line as it is written, without the line end.
QString format_line(Level level, const char* file, int line, const QString& msg);
// The name under which log_file_name() would create a file now.
QString default_file_name();

// b'...' notation of a byte string, as used by log lines and XMODEM messages.
QString bytes_repr(const QByteArray& bytes);

// Keeps a failure that repeats under a flood from filling the disk with log lines: the
// first one is logged whole, then at most one line per interval counts those left out.
class Throttle {
public:
    enum class Verdict { Log, Count, Quiet };
    explicit Throttle(qint64 interval_ms = 1000) : m_interval_ms(interval_ms) {}
    // One more failure at `now_ms` (a monotonic clock). Log: write the whole line.
    // Count: write one line with left_out() instead. Quiet: write nothing.
    Verdict next(qint64 now_ms);
    // Failures not logged so far; reading it starts a new count.
    qint64 take_left_out();
    qint64 left_out() const { return m_left_out; }

private:
    qint64 m_interval_ms;
    qint64 m_last_ms = 0;
    bool m_any = false;
    qint64 m_left_out = 0;
};

} // namespace logger

#define KLOG_INFO(log, msg) (log).info(__FILE__, __LINE__, (msg))
#define KLOG_ERROR(log, msg) (log).error(__FILE__, __LINE__, (msg))
