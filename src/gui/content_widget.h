// The receive view: shows every received chunk and appends it to the auto-save file.
#pragma once

#include "ansyc.h"
#include "logger.h"
#include "util.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class MainWindow;

class ContentWidget : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ContentWidget(MainWindow* context);
    ~ContentWidget() override;

    // One task per received chunk; chunks are shown and saved whole, in order of arrival.
    ansyc::TaskHandler<QByteArray, int> update_text;
    // The auto-save writer.
    void update_file(const QString& content = {}, bool force = false);
    // Writes everything pending to the open auto-save file and closes it; the target stays
    // as it is, so an armed writer opens the file again (appending) with the next chunk.
    // False when a write to this file failed since it was opened (the failure was shown).
    bool finish_file();
    // Why the last write to the auto-save file failed.
    const QString& file_failure() const { return m_file_failure; }

    // Shows and saves, one character per byte, the bytes held back for a character that a
    // later chunk would have completed: at a close of the port, a Clear, the program's end.
    void flush_held();
    // The port was closed: nothing received may wait in the view or the writer.
    void port_closed();
    // The port was opened: received text starts afresh.
    void port_opened();

    // The whole text, including chunks not yet painted, as it was received: line breaks the
    // view adds to keep long lines fast are not part of it.
    QString view_text();
    // Empties the view, chunks not yet painted included.
    void clear_view();
    // Paints the chunks gathered since the last paint.
    void flush_view();
    // Chunks received whose display task has not run yet.
    bool update_text_pending() const { return m_chunks_waiting > 0; }

    MainWindow* context;
    qint64 bytes_cnt = 0;
    std::optional<QString> save_file_path;
    std::unique_ptr<QFile> save_file;
    QString file_data;
    qint64 file_data_len = 0;

    // Longest display line the view lays out; longer received lines continue on the next
    // display line.
    static constexpr int soft_line_chars = 3000;
    // The longest time received text waits in the writer before it is written.
    static constexpr int file_delay_ms = 500;

Q_SIGNALS:
    void textEnding(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show_chunk(const QByteArray& data, int count);
    // Appends prefix and shown text to the writer; when the file's encoding cannot hold them,
    // the prefix goes in as UTF-8 and `raw`, the bytes behind the shown text, as they came.
    void save_text(const QString& prefix, const QString& shown, const QByteArray& raw, bool force);
    QByteArray encode_pending();
    void write_pending();
    void report_file_failure(const QString& why);
    void report_left_out();

    util::IncrementalDecoder m_decoder;
    QString m_decode_encoding;
    QString m_file_encoding;
    QString m_open_path;
    // file_data chunk by chunk, with the bytes behind each chunk's text.
    struct Piece {
        QString prefix;
        QString shown;
        QByteArray raw;
    };
    std::vector<Piece> m_pieces;
    QTimer m_file_timer;
    QString m_file_failure;
    bool m_file_failed = false;
    logger::Throttle m_decode_throttle;
    logger::Throttle m_file_throttle;
    logger::Throttle m_encode_throttle;

    // Text of chunks shown since the last paint: a flood is painted a few times a second,
    // not once per chunk.
    QString m_unpainted;
    QTimer m_paint_timer;
    qint64 m_chunks_waiting = 0;
    bool m_hex_wrap = false;
    // Where the view's text stood after the last paint, to go on from there.
    int m_line_len = 0;
    bool m_last_cr = false;
    int m_chars_after_paint = 0;
};
