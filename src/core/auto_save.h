// The auto-save writer: received text goes, appended, to the file the user chose. It is
// written every 1024 characters and at the latest half a second after it came, and the
// file is finished (everything pending written, then closed) before the user is told it
// is saved, at a close of the port, and before anything goes to another file.
#pragma once

#include "logger.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class AutoSave : public QObject {
    Q_OBJECT
public:
    explicit AutoSave(QObject* parent = nullptr);

    // The file received text goes to; none: auto-save is off. A new value takes effect with
    // the next text: the file of an earlier target gets what is pending and is closed first.
    std::optional<QString> target;

    // Aims the writer at `path`. A file still open from an earlier target (auto-save switched
    // off in shell mode, or off and on again before its next chunk) is finished first.
    void arm(const QString& path);

    // What switching auto-save off left behind.
    enum class Outcome {
        NoFile, // there is no file at the target: nothing arrived while armed
        Saved,  // the file is whole and closed
        Failed, // a write to the file failed since it was opened; failure() says why
    };
    Outcome disarm();

    // Appends prefix and shown text; when the file's encoding cannot hold them, the prefix
    // goes in as UTF-8 and `raw`, the bytes behind the shown text, as they came. `force`
    // writes everything pending now.
    void append(const QString& prefix, const QString& shown, const QByteArray& raw, bool force = false);
    // Appends text that stands for its UTF-8 bytes.
    void append(const QString& text = {}, bool force = false);

    // Writes everything pending to the open file and closes it; the target stays as it is,
    // so an armed writer opens the file again (appending) with the next text. False when a
    // write to this file failed since it was opened.
    bool finish();

    // Why the last write to the file failed.
    const QString& failure() const { return m_failure; }
    // The open file; none before the first text after arming and after finish().
    const std::unique_ptr<QFile>& file() const { return m_file; }
    // Characters waiting to be written.
    qsizetype pending_chars() const { return m_pending.size(); }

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
    void report_failure(const QString& why);
    void clear_pending();

    std::unique_ptr<QFile> m_file;
    QString m_open_path;
    QString m_encoding;
    QString m_pending;
    // m_pending chunk by chunk, with the bytes behind each chunk's text.
    struct Piece {
        QString prefix;
        QString shown;
        QByteArray raw;
    };
    std::vector<Piece> m_pieces;
    QTimer m_timer;
    QString m_failure;
    bool m_failed = false;
    logger::Throttle m_file_throttle;
    logger::Throttle m_encode_throttle;
};
