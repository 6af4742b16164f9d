// The receive view: shows every received chunk and appends it to the auto-save file.
#pragma once

#include "ansyc.h"
#include "util.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>
#include <memory>
#include <optional>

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

    // The whole text, including chunks not yet painted.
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

Q_SIGNALS:
    void textEnding(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show_chunk(const QByteArray& data, int count);
    void write_pending();

    util::IncrementalDecoder m_decoder;
    QString m_file_encoding;
    // Text of chunks shown since the last paint: a flood is painted a few times a second,
    // not once per chunk.
    QString m_unpainted;
    QTimer m_paint_timer;
    qint64 m_chunks_waiting = 0;
    bool m_hex_wrap = false;
};
