#include "content_widget.h"

#include "com.h"
#include "config.h"
#include "errors.h"
#include "language.h"
#include "logger.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
const logger::Log& log() {
    return logger::init(QStringLiteral("content_widget"));
}
constexpr int paint_interval_ms = 30;
// About half a megabyte of received data on its way to the view at most.
constexpr int max_chunks_in_flight = 512;

// How a display block begins, kept in its user state so that the text can be given back as
// received. A plain line feed is the default (-1); a break the view added for a long line
// stands for no character; the characters that the text document turns into block breaks
// of their own stand for themselves.
constexpr int soft_break = 1;
bool is_own_break(char16_t u) {
    return u == 0x2029 || u == 0xFDD0 || u == 0xFDD1;
}

qint64 now_ms() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

ContentWidget::ContentWidget() : QPlainTextEdit(nullptr) {
    update_text = ansyc::async_task<QByteArray, int>(this, QStringLiteral("update_text"),
                                                     [this](QByteArray data, int count) -> QCoro::Task<> {
                                                         show_chunk(data, count);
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

ContentWidget::~ContentWidget() {
    com().recv_thread->set_backlog_limit(0);
}

void ContentWidget::show_chunk(const QByteArray& data, int count) {
    bytes_cnt += count;
    const qint64 limit = config::get(config::key::recv_buffer_max_bytes);
    if (limit > 0 && bytes_cnt >= limit) { // 0 or below: no limit, as Settings shows it
        clear_view();
        bytes_cnt = 0;
    }
    QString prefix;
    if (timestamp_on) prefix = QStringLiteral("\n") + util::get_timestamp() + QStringLiteral(": ");
    QString shown;
    const bool hex = hex_on;
    if (hex != m_hex_wrap) {
        // Hex text is one long paragraph; breaking it anywhere lays it out several times faster
        // than looking for word breaks every three characters.
        setWordWrapMode(hex ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_hex_wrap = hex;
    }
    QByteArray raw = data;
    if (hex) {
        // Bytes held back for a split character belong in front of this chunk.
        raw = m_decoder.pending() + data;
        m_decoder.reset();
        shown = util::upper_hex(raw);
    } else {
        const QString encoding = util::encoding_format();
        // Bytes held for another encoding would be read wrongly by this one.
        if (encoding != m_decode_encoding) {
            flush_held();
            m_decode_encoding = encoding;
        }
        const QByteArray before = m_decoder.pending();
        const auto r = m_decoder.decode(data, encoding);
        if (!r.ok) {
            switch (m_decode_throttle.next(now_ms())) {
            case logger::Throttle::Verdict::Log:
                KLOG_ERROR(log(), r.error + QStringLiteral(": ") + logger::bytes_repr(r.failed));
                break;
            case logger::Throttle::Verdict::Count:
                report_left_out();
                break;
            case logger::Throttle::Verdict::Quiet:
                break;
            }
            raw = r.failed;
        } else {
            // What this chunk's text stands for in bytes, should the file's encoding not
            // hold it: bytes held now belong to a character that comes later.
            raw = before + data;
            raw.chop(m_decoder.pending().size());
        }
        shown = r.text;
    }
    m_unpainted += prefix;
    m_unpainted += shown;
    if (!m_paint_timer.isActive()) m_paint_timer.start();
    auto_save.append(prefix, shown, raw);
}

void ContentWidget::report_left_out() {
    const qint64 n = m_decode_throttle.take_left_out();
    if (n > 0)
        KLOG_ERROR(log(), QStringLiteral(
                              "%1 more received chunks could not be decoded in %2 (not logged one by one)")
                              .arg(n)
                              .arg(m_decode_encoding));
}

void ContentWidget::flush_held() {
    if (m_decoder.pending().isEmpty()) return;
    const QByteArray held = m_decoder.pending();
    m_decoder.reset();
    const QString text = util::bytes_as_latin1(held);
    m_unpainted += text;
    if (!m_paint_timer.isActive()) m_paint_timer.start();
    auto_save.append({}, text, held);
}

void ContentWidget::port_closed() {
    flush_held();
    report_left_out();
    auto_save.finish();
}

void ContentWidget::port_opened() {
    flush_held();
    m_decoder.reset();
}

void ContentWidget::mark_line(const QString& what) {
    // Bytes held for a split character came before the mark.
    flush_held();
    const QString line = QStringLiteral("\n--- %1 %2 ---\n").arg(what, util::get_timestamp());
    m_unpainted += line;
    if (!m_paint_timer.isActive()) m_paint_timer.start();
    auto_save.append(line);
}

void ContentWidget::flush_view() {
    m_paint_timer.stop();
    if (m_unpainted.isEmpty()) return;
    QElapsedTimer took;
    took.start();
    QTextDocument* doc = document();
    if (doc->characterCount() != m_chars_after_paint) {
        // The user typed or deleted meanwhile: go on from the view's last line as it is now.
        m_line_len = doc->lastBlock().length() - 1;
        m_last_cr = false;
    }
    // Received text always goes in at the end, wherever the user clicked. Line breaks are
    // made here rather than by the document so that a CR LF split across two chunks is one
    // break, and a line without end is laid out in pieces instead of as one paragraph that
    // grows until every insert takes seconds.
    QString text;
    text.reserve(m_unpainted.size() + m_unpainted.size() / soft_line_chars + 1);
    std::vector<std::pair<int, int>> marks; // (break index, block state)
    int breaks = 0;
    for (const QChar c : std::as_const(m_unpainted)) {
        const char16_t u = c.unicode();
        if (u == u'\n') {
            if (m_last_cr) {
                m_last_cr = false;
                continue;
            }
            text += QLatin1Char('\n');
            ++breaks;
            m_line_len = 0;
            continue;
        }
        m_last_cr = false;
        if (u == u'\r') {
            text += QLatin1Char('\n');
            ++breaks;
            m_line_len = 0;
            m_last_cr = true;
            continue;
        }
        if (is_own_break(u)) {
            text += c;
            marks.emplace_back(breaks++, int(u));
            m_line_len = 0;
            continue;
        }
        if (m_line_len >= soft_line_chars) {
            text += QChar(0x2029);
            marks.emplace_back(breaks++, soft_break);
            m_line_len = 0;
        }
        text += c;
        ++m_line_len;
    }
    m_unpainted.clear();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    const int first = cursor.blockNumber();
    cursor.insertText(text);
    for (const auto& [index, state] : marks)
        doc->findBlockByNumber(first + index + 1).setUserState(state);
    m_chars_after_paint = doc->characterCount();
    moveCursor(QTextCursor::End);
    // Under a flood, painting never takes more than about a third of the GUI thread's time.
    m_paint_timer.setInterval(std::max<int>(paint_interval_ms, int(2 * took.elapsed())));
}

QString ContentWidget::view_text() {
    flush_view();
    const QTextDocument* doc = document();
    QString out;
    out.reserve(doc->characterCount());
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b != doc->begin()) {
            const int state = b.userState();
            if (state == soft_break) {
            } else if (state > 0 && is_own_break(char16_t(state))) {
                out += QChar(char16_t(state));
            } else {
                out += QLatin1Char('\n');
            }
        }
        out += b.text();
    }
    return out;
}

void ContentWidget::clear_view() {
    m_unpainted.clear();
    m_paint_timer.stop();
    clear();
    m_line_len = 0;
    m_last_cr = false;
    m_chars_after_paint = document()->characterCount();
}

void ContentWidget::keyPressEvent(QKeyEvent* event) {
    Q_EMIT textEnding(event->text());
    QPlainTextEdit::keyPressEvent(event);
}

void ContentWidget::update_file(const QString& content, bool force) {
    auto_save.append(content, force);
}
