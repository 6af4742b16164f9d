#include "auto_save.h"

#include "errors.h"
#include "util.h"

#include <QFileInfo>
#include <chrono>

namespace {
const logger::Log& log() {
    return logger::init(QStringLiteral("auto_save"));
}

qint64 now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

AutoSave::AutoSave(QObject* parent) : QObject(parent) {
    // A crash or a kill then loses at most this much of what arrived, not up to 1024
    // characters of a slow device's output.
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay_ms);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_file && !m_pending.isEmpty()) write_pending();
    });
}

void AutoSave::arm(const QString& path) {
    target.reset();
    finish();
    target = path;
}

AutoSave::Outcome AutoSave::disarm() {
    const bool made = target && QFileInfo::exists(*target);
    target.reset();
    if (!made) return Outcome::NoFile;
    // The file is whole and closed before the user is told it is saved.
    return finish() ? Outcome::Saved : Outcome::Failed;
}

void AutoSave::report_failure(const QString& why) {
    m_failed = true;
    m_failure = why;
    switch (m_file_throttle.next(now_ms())) {
    case logger::Throttle::Verdict::Log:
        KLOG_ERROR(log(), why);
        Q_EMIT failed(why);
        break;
    case logger::Throttle::Verdict::Count:
        KLOG_ERROR(log(), QStringLiteral("%1 more writes to the auto-save file failed; the last: %2")
                              .arg(m_file_throttle.take_left_out())
                              .arg(why));
        Q_EMIT failed(why);
        break;
    case logger::Throttle::Verdict::Quiet:
        break;
    }
}

QByteArray AutoSave::encode_pending() {
    try {
        return util::encode(util::to_system_newlines(m_pending), m_encoding);
    } catch (const KorvelError&) {
    }
    // Piece by piece: a chunk the file's encoding cannot hold goes in as the bytes that came
    // from the line, and the rest of the pending text is not lost with it.
    QByteArray out;
    for (const Piece& p : m_pieces) {
        try {
            out += util::encode(util::to_system_newlines(p.prefix + p.shown), m_encoding);
        } catch (const KorvelError& e) {
            out += util::encode(util::to_system_newlines(p.prefix), QStringLiteral("utf-8"));
            out += p.raw;
            switch (m_encode_throttle.next(now_ms())) {
            case logger::Throttle::Verdict::Log:
                KLOG_ERROR(log(),
                           e.message() + QStringLiteral(": the received bytes are saved as they came"));
                break;
            case logger::Throttle::Verdict::Count:
                KLOG_ERROR(log(), QStringLiteral("%1 more received chunks saved as they came: %2")
                                      .arg(m_encode_throttle.take_left_out())
                                      .arg(e.message()));
                break;
            case logger::Throttle::Verdict::Quiet:
                break;
            }
        }
    }
    return out;
}

void AutoSave::clear_pending() {
    m_pending.clear();
    m_pieces.clear();
}

void AutoSave::write_pending() {
    m_timer.stop();
    const QByteArray bytes = encode_pending();
    const bool written = m_file->write(bytes) == bytes.size();
    if (!written) {
        const QString why =
            QStringLiteral("cannot write %1: %2").arg(m_file->fileName(), m_file->errorString());
        report_failure(why);
        m_file->write(why.toUtf8());
    }
    // A failure that shows only when the buffered text goes out is reported here, once.
    if (!m_file->flush() && written)
        report_failure(QStringLiteral("cannot write %1: %2").arg(m_file->fileName(), m_file->errorString()));
    clear_pending();
}

bool AutoSave::finish() {
    if (!m_file) return true;
    if (!m_pending.isEmpty()) write_pending();
    clear_pending();
    m_timer.stop();
    m_file->close();
    m_file.reset();
    m_open_path.clear();
    return !m_failed;
}

void AutoSave::append(const QString& text, bool force) {
    append({}, text, text.toUtf8(), force);
}

void AutoSave::append(const QString& prefix, const QString& shown, const QByteArray& raw, bool force) {
    // A file of an earlier target is finished before anything goes to a new one.
    if (m_file && (!target || *target != m_open_path)) {
        finish();
        if (!target) return;
    }
    if (!target) return;
    if (!m_file) {
        auto f = std::make_unique<QFile>(*target);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) {
            // Off rather than retried: a flood would repeat the failure for every chunk.
            const QString why = QStringLiteral("cannot open %1: %2").arg(*target, f->errorString());
            KLOG_ERROR(log(), why);
            target.reset();
            Q_EMIT failed(why);
            Q_EMIT gave_up();
            return;
        }
        m_file = std::move(f);
        m_open_path = *target;
        m_encoding = util::encoding_format();
        m_failed = false;
        m_failure.clear();
        clear_pending();
    }
    if (!prefix.isEmpty() || !shown.isEmpty()) {
        m_pieces.push_back({prefix, shown, raw});
        m_pending += prefix;
        m_pending += shown;
    }
    if (m_pending.size() >= max_pending_chars || (force && !m_pending.isEmpty()))
        write_pending();
    else if (!m_pending.isEmpty() && !m_timer.isActive())
        m_timer.start();
}
