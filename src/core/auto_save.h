// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The auto-save writer: received text goes, appended, to the file the user chose. It is
// written every 1024 characters and at the latest half a second after it came, and the
// file is finished (everything pending written, then closed) before the user is told it
// is saved, at a close of the port, and before anything goes to another file. With a
// rotation size, a file that reaches it is closed and the text goes on in the next file.
#pragma once

#include "logger.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

// Log file names made without a dialog, from a pattern such as "{port}-{date}-{time}.txt".
namespace log_files {
// What a port open starts saving into when no pattern is set.
inline constexpr const char* default_pattern = "{port}-{date}-{time}.txt";
// The device's own name, fit for a file name: "/dev/ttyUSB0" gives "ttyUSB0", "COM3" stays;
// characters that a file name cannot hold on Linux or Windows become "_". Empty: "port".
QString port_name(const QString& device);
// The pattern with {date} (yyyyMMdd), {time} (hhmmss) and {port} filled in; other text,
// unknown braces included, stays as it is. A relative result is taken under `folder`.
QString expand(const QString& pattern, const QString& device, const QDateTime& now, const QString& folder);
// The folder auto-save already uses: autosave_path when it names an existing folder by an
// absolute path (the folder of the last file chosen), else the data directory.
QString folder();
// The n-th file after `path` in a rotation: "log.txt" -> "log-1.txt", "log" -> "log-1".
QString numbered(const QString& path, int n);
} // namespace log_files

class AutoSave : public QObject {
    Q_OBJECT
public:
    explicit AutoSave(QObject* parent = nullptr);

    // The file received text goes to; none: auto-save is off. A new value takes effect with
    // the next text: the file of an earlier target gets what is pending and is closed first.
    std::optional<QString> target;

    // Aims the writer at `path`. A file still open from an earlier target (auto-save switched
    // off in shell mode, or off and on again before its next chunk) is finished first.
    // `rotate_bytes` sets rotate_bytes.
    void arm(const QString& path, qint64 rotate_bytes = 0);

    // Above 0: no file grows beyond this many bytes. The text that would pass it goes on in
    // the next free name of the target (log_files::numbered: an existing file is never
    // written into), cut between two characters, so that the files one after the other hold
    // every byte once. A single character longer than the size gets a file of its own.
    qint64 rotate_bytes = 0;
    // The file text goes to now: the target, or the latest file of its rotation. Empty before
    // the first text after arming.
    const QString& current_path() const { return m_current_path; }

    // What switching auto-save off left behind.
    enum class Outcome {
        NoFile, // there is no file at the target: nothing arrived while armed
        Saved,  // the file is whole and closed
        Failed, // a write to the file failed since it was opened; failure() says why
    };
    Outcome disarm();

    // Appends prefix and shown text; bytes that did not decode (util::undecoded_char in
    // `shown`) go in as the bytes themselves. When the file's encoding cannot hold the text,
    // the prefix goes in as UTF-8 and `raw`, the bytes behind the shown text, as they came.
    // `force` writes everything pending now.
    void append(const QString& prefix, const QString& shown, const QByteArray& raw, bool force = false);
    // Appends text that stands for its UTF-8 bytes.
    void append(const QString& text = {}, bool force = false);
    // Appends received bytes exactly as they came, in no encoding and with no line end made
    // the system's (the terminal display mode: a file a user can replay with cat).
    void append_raw(const QByteArray& bytes, bool force = false);

    // Writes everything pending to the open file and closes it; the target stays as it is,
    // so an armed writer opens the file again (appending) with the next text. False when a
    // write to this file failed since it was opened.
    bool finish();

    // Why the last write to the file failed.
    const QString& failure() const { return m_failure; }
    // The open file; none before the first text after arming and after finish().
    const std::unique_ptr<QFile>& file() const { return m_file; }
    // Characters waiting to be written.
    qsizetype pending_chars() const { return m_pending.size() + m_raw.size(); }

    // The longest time text waits before it is written.
    static constexpr int delay_ms = 500;
    // This much pending text is written at once.
    static constexpr int max_pending_chars = 1024;

Q_SIGNALS:
    // A failure the user should see: the file cannot be opened or written. Under a flood of
    // failures, at most about one a second.
    void failed(const QString& why);
    // The target's file could not be opened: the writer is off, not retrying with every chunk.
    void gave_up();

private:
    QByteArray encode_pending();
    void write_pending();
    // Writes bytes to the open file, moving on to the next file wherever rotate_bytes says.
    bool write_rotating(const QByteArray& bytes);
    // Closes the open file and opens the next free name of the rotation; false (reported)
    // when it cannot be opened, the open file then staying in use.
    bool next_file();
    void report_failure(const QString& why);
    void clear_pending();
    // Opens the target's file for the next text when none is open; false when auto-save is
    // off or the file cannot be opened.
    bool ready();

    std::unique_ptr<QFile> m_file;
    // The target the open file belongs to.
    QString m_open_path;
    // The file of the rotation in use, kept over a finish() so that the next text goes on in
    // it, and the target it belongs to; m_part its number (0: the target itself);
    // m_file_bytes its size.
    QString m_current_path;
    QString m_rotation_of;
    int m_part = 0;
    qint64 m_file_bytes = 0;
    QString m_encoding;
    QString m_pending;
    // m_pending chunk by chunk, with the bytes behind each chunk's text.
    struct Piece {
        QString prefix;
        QString shown;
        QByteArray raw;
    };
    std::vector<Piece> m_pieces;
    // Raw bytes waiting (append_raw); text and raw bytes never wait at the same time, so the
    // file gets both in the order they came.
    QByteArray m_raw;
    QTimer m_timer;
    QString m_failure;
    bool m_failed = false;
    logger::Throttle m_file_throttle;
    logger::Throttle m_encode_throttle;
};
