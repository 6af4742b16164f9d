// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "logger.h"

#include "path.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <charconv>
#include <cstdio>
#include <map>
#include <utility>

namespace logger {
namespace {

// Turns log calls into one formatted line each and sends it to standard error, to the registered
// sinks and, for errors, to an optional file. The Log objects that init() hands out forward to
// write(), which formats first and then takes the mutex that guards the file pointer, the sinks,
// the next sink id and the text of the last file failure. save_file() opens a file before swapping
// it in, and setup() closes it again. bytes_repr() and Throttle stand apart from that state and
// help callers word or limit their messages.
struct State {
    QMutex mutex;
    QFile* file = nullptr;
    std::map<int, Sink> sinks;
    int next_sink = 1;
};

State& state() {
    // Built on the first call, so code that logs from a static initialiser in another unit finds
    // it ready.
    static State s;
    return s;
}

#ifdef Q_OS_WIN
const char* const line_end = "\r\n";
#else
const char* const line_end = "\n";
#endif

QString unit_name(const char* file) {
    QString f = QString::fromUtf8(file);
    qsizetype slash = std::max(f.lastIndexOf(QLatin1Char('/')), f.lastIndexOf(QLatin1Char('\\')));
    f = f.mid(slash + 1);
    qsizetype dot = f.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 is kept as part of the name: "a.b.cpp" gives "a.b", but ".x" stays ".x".
    return dot > 0 ? f.left(dot) : f;
}

} // namespace

void Log::info(const char* file, int line, const QString& msg) const {
    write(Level::Info, file, line, msg);
}
void Log::error(const char* file, int line, const QString& msg) const {
    write(Level::Error, file, line, msg);
}

QString format_line(Level level, const char* file, int line, const QString& msg) {
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz"));
    // The message is filled in last, so a text such as "%1" inside it is not taken for a
    // placeholder.
    return QStringLiteral("[%1] [%2] [%3 %4] %5")
        .arg(level == Level::Error ? QStringLiteral("ERROR") : QStringLiteral("INFO"), now, unit_name(file))
        .arg(line)
        .arg(msg);
}

void write(Level level, const char* file, int line, const QString& msg) {
    const QString text = format_line(level, file, line, msg);
    QByteArray bytes = text.toUtf8();
    bytes.append(line_end);
    State& s = state();
    // One lock around every output keeps lines of different threads whole.
    QMutexLocker lock(&s.mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    if (s.file && level >= Level::Error) {
        s.file->write(bytes);
        s.file->flush();
    }
    // Sinks run with the mutex held, so a sink must not log or call add_sink() or remove_sink():
    // the mutex is not recursive.
    for (auto& [id, sink] : s.sinks)
        sink(level, text);
}

void setup() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    delete s.file;
    s.file = nullptr;
}

QString default_file_name() {
    const double secs = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, secs, std::chars_format::fixed);
    QString num = QString::fromLatin1(buf, int(res.ptr - buf));
    // to_chars writes the shortest exact form, so a whole second such as 1700000000 has no point
    // and gets ".0", while 1700000000.25 stays as it is.
    if (!num.contains(QLatin1Char('.'))) num += QStringLiteral(".0");
    return path::data_dir() + num + QStringLiteral(".txt");
}

static QString& file_failure() {
    static QString why;
    return why;
}

bool save_file(const QString& filename) {
    const QString name = filename.isEmpty() ? default_file_name() : filename;
    auto* f = new QFile(name);
    if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QString why = f->errorString();
        delete f;
        // write() takes the mutex itself, so this must come before the lock below. A file opened
        // earlier stays in use and receives this error.
        write(Level::Error, __FILE__, __LINE__, QStringLiteral("cannot open log file %1: %2").arg(name, why));
        State& s = state();
        QMutexLocker lock(&s.mutex);
        file_failure() = name + QStringLiteral(": ") + why;
        return false;
    }
    State& s = state();
    QMutexLocker lock(&s.mutex);
    file_failure().clear();
    delete s.file;
    s.file = f;
    return true;
}

QString take_file_failure() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return std::exchange(file_failure(), QString());
}

const Log& init(const QString& name) {
    // Never destroyed, map included: a unit may still log during exit, and a destroyed map
    // would leave its loggers unreachable (LeakSanitizer reports each one).
    static QMutex m;
    static auto& logs = *new std::map<QString, Log*>;
    QMutexLocker lock(&m);
    auto it = logs.find(name);
    if (it == logs.end()) it = logs.emplace(name, new Log(name)).first;
    return *it->second;
}

int add_sink(Sink sink) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    // Ids only count up, so removing an old id twice cannot hit a newer sink.
    int id = s.next_sink++;
    s.sinks.emplace(id, std::move(sink));
    return id;
}

void remove_sink(int id) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    // write() holds the same mutex while it calls sinks, so once this returns the sink is no
    // longer running. An unknown id changes nothing.
    s.sinks.erase(id);
}

QString bytes_repr(const QByteArray& bytes) {
    // Double quotes are used only when they spare an escape: it's becomes b"it's", but with both
    // kinds present the single quote is escaped.
    const bool dq = bytes.contains('\'') && !bytes.contains('"');
    const char quote = dq ? '"' : '\'';
    QString out = QStringLiteral("b");
    out += QLatin1Char(quote);
    static const char hex[] = "0123456789abcdef";
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (c == static_cast<unsigned char>(quote) && quote == '\'')
            out += QStringLiteral("\\'");
        else if (c == '\t')
            out += QStringLiteral("\\t");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c < 32 || c >= 127) {
            out += QStringLiteral("\\x");
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        } else
            out += QLatin1Char(char(c));
    }
    out += QLatin1Char(quote);
    return out;
}

Throttle::Verdict Throttle::next(qint64 now_ms) {
    if (m_any && now_ms - m_last_ms < m_interval_ms) {
        ++m_left_out;
        return Verdict::Quiet;
    }
    const bool had_left_out = m_left_out > 0;
    m_any = true;
    m_last_ms = now_ms;
    if (had_left_out) {
        // This failure is counted too, as its own line is not written. With an interval of 1000,
        // failures at 0, 300, 700 and 1200 give Log, Quiet, Quiet and Count with 3. The caller
        // must then use take_left_out(), or the next verdict after the interval is Count again.
        ++m_left_out;
        return Verdict::Count;
    }
    return Verdict::Log;
}

qint64 Throttle::take_left_out() {
    const qint64 n = m_left_out;
    m_left_out = 0;
    return n;
}

} // namespace logger
