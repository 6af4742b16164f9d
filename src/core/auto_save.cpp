// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "auto_save.h"

#include "config.h"
#include "errors.h"
#include "path.h"
#include "util.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>

namespace {
const logger::Log& log() {
    return logger::init(QStringLiteral("auto_save"));
}

qint64 now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bytes of the character that starts at b[i] in the file's encoding. Bytes that do not
// start a character of it (raw bytes saved as they came) count one each.
qsizetype char_length(const QByteArray& b, qsizetype i, bool utf8, bool gbk) {
    const auto c = static_cast<unsigned char>(b[i]);
    qsizetype n = 1;
    if (utf8)
        n = c >= 0xf0 && c < 0xf8 ? 4 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xc0 && c < 0xe0 ? 2 : 1;
    else if (gbk)
        n = c >= 0x81 && c <= 0xfe ? 2 : 1;
    return std::min(n, b.size() - i);
}
} // namespace

namespace log_files {

QString port_name(const QString& device) {
    QString name = device;
    const qsizetype sep = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(sep + 1);
    for (QChar& c : name)
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c)) c = QLatin1Char('_');
    return name.isEmpty() ? QStringLiteral("port") : name;
}

QString expand(const QString& pattern, const QString& device, const QDateTime& now, const QString& folder) {
    QString name = pattern;
    name.replace(QLatin1String("{date}"), now.toString(QStringLiteral("yyyyMMdd")));
    name.replace(QLatin1String("{time}"), now.toString(QStringLiteral("hhmmss")));
    name.replace(QLatin1String("{port}"), port_name(device));
    return QDir::cleanPath(QDir(folder).absoluteFilePath(name));
}

QString folder() {
    const QString chosen = config::get(config::key::autosave_path);
    if (QDir::isAbsolutePath(chosen) && QFileInfo(chosen).isDir()) return chosen;
    return path::data_dir();
}

QString numbered(const QString& path, int n) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    QString name = stem + QLatin1Char('-') + QString::number(n);
    if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
    const QString dir = path.left(path.size() - info.fileName().size());
    return dir + name;
}

} // namespace log_files

AutoSave::AutoSave(QObject* parent) : QObject(parent) {
    // A crash or a kill then loses at most this much of what arrived, not up to 1024
    // characters of a slow device's output.
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay_ms);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_file && (!m_pending.isEmpty() || !m_raw.isEmpty())) write_pending();
    });
}

void AutoSave::arm(const QString& path, qint64 rotate) {
    target.reset();
    finish();
    target = path;
    rotate_bytes = rotate;
    m_current_path.clear();
    m_part = 0;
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
    // Bytes that did not decode go in as they came, whatever the encoding.
    try {
        return util::encode_received(util::to_system_newlines(m_pending), m_encoding);
    } catch (const KorvelError&) {
    }
    // Piece by piece: a chunk the file's encoding cannot hold goes in as the bytes that came
    // from the line, and the rest of the pending text is not lost with it.
    QByteArray out;
    for (const Piece& p : m_pieces) {
        try {
            out += util::encode_received(util::to_system_newlines(p.prefix + p.shown), m_encoding);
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
    m_raw.clear();
}

void AutoSave::write_pending() {
    m_timer.stop();
    const QByteArray bytes = m_raw.isEmpty() ? encode_pending() : m_raw;
    const bool written = write_rotating(bytes);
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

bool AutoSave::write_rotating(const QByteArray& bytes) {
    qsizetype at = 0;
    bool ok = true;
    while (rotate_bytes > 0 && m_file_bytes + (bytes.size() - at) > rotate_bytes) {
        const bool utf8 = m_encoding.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0;
        const bool gbk = m_encoding.compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0;
        // The last character boundary at which the file is not beyond the size.
        const qsizetype end = at + qsizetype(std::max<qint64>(0, rotate_bytes - m_file_bytes));
        qsizetype cut = at;
        while (cut < bytes.size()) {
            const qsizetype n = char_length(bytes, cut, utf8, gbk);
            if (cut + n > end) break;
            cut += n;
        }
        if (cut == at && m_file_bytes == 0) cut += char_length(bytes, at, utf8, gbk);
        if (cut > at) {
            const qint64 k = m_file->write(bytes.constData() + at, cut - at);
            if (k != cut - at) return false;
            m_file_bytes += k;
            at = cut;
        }
        // Could not move on: the rest stays in this file rather than being lost.
        if (!next_file()) break;
    }
    if (at < bytes.size()) {
        const qint64 k = m_file->write(bytes.constData() + at, bytes.size() - at);
        ok = k == bytes.size() - at;
        if (k > 0) m_file_bytes += k;
    }
    return ok;
}

bool AutoSave::next_file() {
    int n = m_part + 1;
    while (QFileInfo::exists(log_files::numbered(m_open_path, n)))
        ++n;
    const QString name = log_files::numbered(m_open_path, n);
    auto f = std::make_unique<QFile>(name);
    // NewOnly: a file that appeared meanwhile is not written into.
    if (!f->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        report_failure(QStringLiteral("cannot open %1: %2").arg(name, f->errorString()));
        return false;
    }
    if (!m_file->flush())
        report_failure(QStringLiteral("cannot write %1: %2").arg(m_file->fileName(), m_file->errorString()));
    m_file->close();
    m_file = std::move(f);
    m_current_path = name;
    m_part = n;
    m_file_bytes = 0;
    return true;
}

bool AutoSave::finish() {
    if (!m_file) return true;
    if (!m_pending.isEmpty() || !m_raw.isEmpty()) write_pending();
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

void AutoSave::append_raw(const QByteArray& bytes, bool force) {
    if (!ready()) return;
    if (!m_pending.isEmpty()) write_pending();
    m_raw += bytes;
    if (m_raw.size() >= max_pending_chars || (force && !m_raw.isEmpty()))
        write_pending();
    else if (!m_raw.isEmpty() && !m_timer.isActive())
        m_timer.start();
}

void AutoSave::append(const QString& prefix, const QString& shown, const QByteArray& raw, bool force) {
    if (!ready()) return;
    if (!m_raw.isEmpty()) write_pending();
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

bool AutoSave::ready() {
    // A file of an earlier target is finished before anything goes to a new one.
    if (m_file && (!target || *target != m_open_path)) {
        finish();
        if (!target) return false;
    }
    if (!target) return false;
    if (!m_file) {
        // After a finish the text goes on in the file of the rotation where it stopped.
        if (m_current_path.isEmpty() || m_rotation_of != *target) {
            m_current_path = *target;
            m_rotation_of = *target;
            m_part = 0;
        }
        auto f = std::make_unique<QFile>(m_current_path);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) {
            // Off rather than retried: a flood would repeat the failure for every chunk.
            const QString why = QStringLiteral("cannot open %1: %2").arg(m_current_path, f->errorString());
            KLOG_ERROR(log(), why);
            target.reset();
            Q_EMIT failed(why);
            Q_EMIT gave_up();
            return false;
        }
        m_file_bytes = f->size();
        m_file = std::move(f);
        m_open_path = *target;
        m_encoding = util::encoding_format();
        m_failed = false;
        m_failure.clear();
        clear_pending();
    }
    return true;
}
