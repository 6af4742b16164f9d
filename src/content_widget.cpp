/*
 * Turns received serial data into text, shows it in batches and appends the same text to the
 * auto-save file. The receive thread's signal queues one update_text task per chunk, which runs
 * show_chunk() and then reports back with chunk_done(). show_chunk() only gathers text for the
 * view; the paint timer later inserts it through flush_view(). update_file() is driven by
 * save_file_path: while it is set, text collects in file_data, and the first call after it is
 * reset writes the remainder and closes the file.
 */
#include "content_widget.h"

#include "com.h"
#include "config.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "main_window.h"
#include "side_bar.h"
#include "tary.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>

namespace {
const logger::Log& log() { return logger::init(QStringLiteral("content_widget")); }
constexpr int paint_interval_ms = 30;
// About half a megabyte of received data on its way to the view at most.
constexpr int max_chunks_in_flight = 512;
} // namespace

ContentWidget::ContentWidget(MainWindow* ctx) : QPlainTextEdit(nullptr), context(ctx) {
    update_text = ansyc::async_task<QByteArray, int>(
        QStringLiteral("update_text"), [this](QByteArray data, int count) -> QCoro::Task<> {
            show_chunk(data, count);
            // update_text is public, so a call that did not come from the signal may find no chunk
            // waiting; the check keeps the count from going negative.
            if (m_chunks_waiting > 0) {
                --m_chunks_waiting;
                com().recv_thread->chunk_done();
            }
            co_return;
        });
    // Program inserts would pile up in the undo history without bound under a flood.
    setUndoRedoEnabled(false);
    m_paint_timer.setSingleShot(true);
    m_paint_timer.setInterval(paint_interval_ms);
    connect(&m_paint_timer, &QTimer::timeout, this, &ContentWidget::flush_view);
    com().recv_thread->set_backlog_limit(max_chunks_in_flight);
    connect(com().recv_thread, &SerialReceiveThread::received, this,
            [this](const QByteArray& data, int count) {
                ++m_chunks_waiting;
                update_text(data, count);
            });
}

ContentWidget::~ContentWidget() { com().recv_thread->set_backlog_limit(0); }

void ContentWidget::show_chunk(const QByteArray& data, int count) {
    bytes_cnt += count;
    const qint64 limit = config::get_int("recv_buffer_max_bytes");
    // A limit of 0 means no limit. With 102400, a count of 102300 and a chunk of 200 gives 102500:
    // the old text goes, the count restarts at 0, and this chunk is still shown below. The
    // auto-save file keeps everything.
    if (limit != 0 && bytes_cnt >= limit) {
        clear_view();
        bytes_cnt = 0;
    }
    QString prefix;
    if (context->side_bar->timestamp->isChecked())
        prefix = QStringLiteral("\n") + util::get_timestamp() + QStringLiteral(": ");
    QString shown;
    const bool hex = context->side_bar->show_hex->isChecked();
    if (hex != m_hex_wrap) {
        // Hex text is one long paragraph; breaking it anywhere lays it out several times faster
        // than looking for word breaks every three characters.
        setWordWrapMode(hex ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_hex_wrap = hex;
    }
    if (hex) {
        // Bytes held back for a split character belong in front of this chunk.
        const QByteArray bytes = m_decoder.pending() + data;
        m_decoder.reset();
        shown.reserve(bytes.size() * 3);
        static const char digits[] = "0123456789ABCDEF";
        for (char ch : bytes) {
            // Where char is signed, a byte such as 0xA5 is negative and would index before the
            // start of digits.
            const auto c = static_cast<unsigned char>(ch);
            shown += QLatin1Char(digits[c >> 4]);
            shown += QLatin1Char(digits[c & 15]);
            shown += QLatin1Char(' ');
        }
    } else {
        const auto r = m_decoder.decode(data, util::encoding_format());
        if (!r.ok)
            KLOG_ERROR(log(), r.error + QStringLiteral(": ") + logger::bytes_repr(r.failed));
        shown = r.text;
    }
    m_unpainted += prefix;
    m_unpainted += shown;
    // Restarting a running timer would postpone the paint with every chunk, and a steady stream
    // would never be shown.
    if (!m_paint_timer.isActive()) m_paint_timer.start();
    // Called even when nothing is being saved, since this is also how a file whose path was reset
    // gets closed.
    update_file(prefix + shown);
}

void ContentWidget::flush_view() {
    m_paint_timer.stop();
    if (m_unpainted.isEmpty()) return;
    QElapsedTimer took;
    // The measured time sets the next wait: a 50 ms paint gives 100 ms, while a 10 ms one stays at
    // the minimum of 30.
    took.start();
    QTextCursor cursor = textCursor();
    cursor.insertText(m_unpainted);
    m_unpainted.clear();
    moveCursor(QTextCursor::End);
    // Under a flood, painting never takes more than about a third of the GUI thread's time.
    m_paint_timer.setInterval(std::max<int>(paint_interval_ms, int(2 * took.elapsed())));
}

QString ContentWidget::view_text() {
    flush_view();
    return toPlainText();
}

// Leaves bytes_cnt alone; show_chunk() resets it itself.
void ContentWidget::clear_view() {
    m_unpainted.clear();
    m_paint_timer.stop();
    clear();
}

void ContentWidget::keyPressEvent(QKeyEvent* event) {
    Q_EMIT textEnding(event->text());
    QPlainTextEdit::keyPressEvent(event);
}

void ContentWidget::write_pending() {
    QString failure;
    try {
        const QByteArray bytes = util::encode(util::to_system_newlines(file_data), m_file_encoding);
        if (save_file->write(bytes) != bytes.size())
            failure = QStringLiteral("cannot write %1: %2").arg(save_file->fileName(), save_file->errorString());
    } catch (const KorvelError& e) {
        failure = e.message();
    }
    if (!failure.isEmpty()) {
        KLOG_ERROR(log(), failure);
        context->tray->show_error_message(language::tr("Tips"), failure);
        // The message also goes into the file, marking where text is missing.
        save_file->write(failure.toUtf8());
    }
    save_file->flush();
    // Dropped after a failure too, so the same text is not tried again and cannot pile up.
    file_data.clear();
    file_data_len = 0;
}

void ContentWidget::update_file(const QString& content, bool force) {
    if (!save_file_path) {
        if (!save_file) return;
        if (!file_data.isEmpty()) write_pending();
        file_data.clear();
        file_data_len = 0;
        save_file->close();
        save_file.reset();
        return;
    }
    if (!save_file) {
        auto f = std::make_unique<QFile>(*save_file_path);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) {
            // Disarmed rather than retried: a flood would repeat the failure for every chunk.
            const QString why = QStringLiteral("cannot open %1: %2").arg(*save_file_path, f->errorString());
            KLOG_ERROR(log(), why);
            context->tray->show_error_message(language::tr("Tips"), why);
            save_file_path.reset();
            context->side_bar->autosave->setChecked(false);
            return;
        }
        save_file = std::move(f);
        // Fixed for as long as the file is open, so a changed setting does not mix encodings
        // within it.
        m_file_encoding = util::encoding_format();
        file_data.clear();
        file_data_len = 0;
    }
    file_data += content;
    file_data_len += content.size();
    // Counts UTF-16 units, not bytes: in hex view without timestamps, 342 received bytes make 1026
    // and trigger a write.
    if (file_data_len >= 1024 || force) write_pending();
}
