// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "content_widget.h"

#include "com.h"
#include "config.h"
#include "errors.h"
#include "highlight_rules.h"
#include "language.h"
#include "logger.h"
#include "terminal_view.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
const logger::Log& log() {
    return logger::init(QStringLiteral("content_widget"));
}
constexpr int paint_interval_ms = 30;
constexpr int replaced_paint_interval_ms = 150;
// About half a megabyte of received data on its way to the view at most.
constexpr int max_chunks_in_flight = 512;
// Text laid out in one turn of the event loop at most: a quarter of a million characters take
// the document some 15 ms, so that a turn stays well under a tenth of a second even when the
// document compacts a full scrollback in it (some 60 ms for 10 MB of short lines).
constexpr qsizetype max_paint_chars = 1 << 18;
// Beyond this much text waiting for the view, the chunks it came in are not given back to the
// receive thread until the view has caught up: reading waits for the view, in steps a turn
// each, rather than text gathering without bound or being laid out all in one turn.
constexpr qsizetype max_waiting_chars = 8 * max_paint_chars;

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
                                                             ++m_chunks_held;
                                                             release_chunks();
                                                         }
                                                         co_return;
                                                     });
    load_display_options();
    m_ansi_on = config::get(config::key::ansi_colors);
    apply_highlight_rules();
    // Program inserts would pile up in the undo history without bound under a flood.
    setUndoRedoEnabled(false);
    set_shell(false);
    m_paint_timer.setSingleShot(true);
    m_paint_timer.setInterval(paint_interval_ms);
    connect(&m_paint_timer, &QTimer::timeout, this, &ContentWidget::paint_step);
    m_step_timer.setSingleShot(true);
    m_step_timer.setInterval(0);
    connect(&m_step_timer, &QTimer::timeout, this, &ContentWidget::paint_step);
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
    if (m_terminal_on) {
        terminal->receive(data);
        auto_save.append_raw(data);
        return;
    }
    bytes_cnt += count;
    const qint64 limit = config::get(config::key::recv_buffer_max_bytes);
    // With scrollback on, the paint drops the oldest lines instead.
    if (limit > 0 && bytes_cnt >= limit && !m_trim) { // 0 or below: no limit, as Settings shows it
        empty_view();
        bytes_cnt = 0;
        m_view_replaced = true;
    }
    const bool hex = hex_on;
    const bool dump = hex && m_hex_dump_option;
    if (dump != m_dump_active) {
        if (m_dump_active) {
            finish_dump();
        } else if (!view_at_line_start()) {
            // Hex lines start at the start of a line.
            m_unpainted += QLatin1Char('\n');
            auto_save.append(QStringLiteral("\n"));
        }
        m_dump_active = dump;
        // Hex lines line up in columns only in a font whose characters are all as wide.
        if (dump) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            if (font().pixelSize() > 0)
                fixed.setPixelSize(font().pixelSize());
            else
                fixed.setPointSizeF(font().pointSizeF());
            setFont(fixed);
        } else {
            setFont(QFont());
        }
    }
    if (dump) {
        if (!m_hex_wrap) {
            setWordWrapMode(QTextOption::WrapAnywhere);
            m_hex_wrap = true;
        }
        const QByteArray raw = m_decoder.pending() + data;
        m_decoder.reset();
        const recv_format::HexDump::Out out =
            m_dump.feed(raw, timestamp_on ? &m_stamper : nullptr, m_text_options.stamp_format);
        take_back(out.drop);
        m_unpainted += out.view;
        if (!m_paint_timer.isActive()) m_paint_timer.start();
        auto_save.append({}, out.save, raw);
        bound_unpainted(limit);
        return;
    }
    QString prefix;
    QString shown;
    // What the file gets, when it differs from what the view shows (`own_save`).
    QString saved;
    bool own_save = false;
    bool formatted = false;
    bool controls_after_colours = false;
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
        }
        // What this chunk's text stands for in bytes, should the file's encoding not hold it:
        // bytes held now belong to a character that comes later.
        raw = before + data;
        raw.chop(m_decoder.pending().size());
        shown = r.text;
        m_text_options.stamp = timestamp_on;
        recv_format::TextOptions options = m_text_options;
        // Colour codes are read first; control symbols apply to what they leave.
        controls_after_colours = m_ansi_on && options.show_controls;
        if (controls_after_colours) options.show_controls = false;
        if (options.per_char()) {
            recv_format::Text t = m_lines.feed(shown, options, m_stamper);
            prefix = std::move(t.prefix);
            shown = std::move(t.view);
            saved = std::move(t.save);
            formatted = own_save = true;
        }
        if (!r.ok) {
            // Bytes that did not decode: the file gets them as they came, the view the
            // character of each byte's code.
            if (!formatted) saved = shown;
            own_save = true;
            util::show_undecoded(shown);
        }
    }
    m_dump.skip(raw.size());
    if (!formatted) {
        if (timestamp_on) prefix = chunk_stamp();
        if (!shown.isEmpty()) m_lines.note(shown.back());
    }
    if (m_ansi_on && !hex) {
        append_styled(prefix, shown, controls_after_colours);
    } else {
        if (m_tail_styled) note_format({});
        m_unpainted += prefix;
        m_unpainted += shown;
    }
    if (!m_paint_timer.isActive()) m_paint_timer.start();
    auto_save.append(prefix, own_save ? saved : shown, raw);
    bound_unpainted(limit);
}

void ContentWidget::bound_unpainted(qint64 limit) {
    // Text the limit will drop unseen is dropped now, not kept waiting for the paint; in
    // steps of some megabytes at least, each step moving what is kept.
    if (m_trim && limit > 0 && m_unpainted.size() > std::max<qint64>(2 * limit, 4 * max_paint_chars))
        skip_beyond_limit();
}

void ContentWidget::release_chunks() {
    if (m_chunks_held == 0 || chars_to_paint() > max_waiting_chars) return;
    for (; m_chunks_held > 0; --m_chunks_held)
        com().recv_thread->chunk_done();
}

qsizetype ContentWidget::chars_to_paint() const {
    const qint64 limit = config::get(config::key::recv_buffer_max_bytes);
    // A small limit bounds the text by itself: the view is emptied, or trimmed to the limit,
    // before it grows long.
    if (limit > 0 && limit <= max_paint_chars) return 0;
    return m_trim && limit > 0 ? std::min<qsizetype>(m_unpainted.size(), limit) : m_unpainted.size();
}

QString ContentWidget::chunk_stamp() {
    const qint64 format = m_text_options.stamp_format;
    return QStringLiteral("\n") +
           (format == config::stamp_date_time ? util::get_timestamp() : m_stamper.next(format)) +
           QStringLiteral(": ");
}

bool ContentWidget::view_at_line_start() const {
    if (!m_unpainted.isEmpty()) {
        const char16_t u = m_unpainted.back().unicode();
        return u == u'\n' || u == u'\r' || is_own_break(u);
    }
    return document()->lastBlock().length() <= 1;
}

void ContentWidget::finish_dump() {
    const recv_format::HexDump::Out out = m_dump.finish();
    if (out.view.isEmpty()) return;
    m_unpainted += out.view;
    if (!m_paint_timer.isActive()) m_paint_timer.start();
    auto_save.append(out.save);
}

void ContentWidget::take_back(int chars) {
    if (chars <= 0) return;
    const int from_unpainted = int(std::min<qsizetype>(chars, m_unpainted.size()));
    m_unpainted.chop(from_unpainted);
    chars -= from_unpainted;
    QTextDocument* doc = document();
    // Only what this view painted last is taken back: text typed since stays.
    if (chars <= 0 || doc->characterCount() != m_chars_after_paint) return;
    chars = std::min(chars, doc->lastBlock().length() - 1);
    if (chars <= 0) return;
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, chars);
    cursor.removeSelectedText();
    m_line_len = std::max(0, m_line_len - chars);
    m_chars_after_paint = doc->characterCount();
}

void ContentWidget::note_format(const QTextCharFormat& f, qsizetype at) {
    if (f == m_tail_format) return;
    if (at < 0) at = m_unpainted.size();
    if (!m_unpainted_formats.empty() && m_unpainted_formats.back().first == at)
        m_unpainted_formats.back().second = f;
    else
        m_unpainted_formats.emplace_back(at, f);
    m_tail_format = f;
    m_tail_styled = f != QTextCharFormat();
}

QTextCharFormat ContentWidget::format_of(const ansi::Style& s) const {
    QTextCharFormat f;
    if (s.is_default()) return f;
    auto color = [](const ansi::Color& c) {
        return QColor::fromRgb(c.kind == ansi::Color::Kind::Rgb ? c.value : ansi::palette_rgb(int(c.value)));
    };
    const bool has_fg = s.fg.kind != ansi::Color::Kind::Default;
    const bool has_bg = s.bg.kind != ansi::Color::Kind::Default;
    QColor fg = has_fg ? color(s.fg) : palette().color(QPalette::Text);
    QColor bg = has_bg ? color(s.bg) : palette().color(QPalette::Base);
    if (s.inverse) std::swap(fg, bg);
    if (s.faint) fg.setAlphaF(0.6f);
    if (has_fg || s.inverse || s.faint) f.setForeground(fg);
    if (has_bg || s.inverse) f.setBackground(bg);
    if (s.bold) f.setFontWeight(QFont::Bold);
    if (s.italic) f.setFontItalic(true);
    if (s.underline) f.setFontUnderline(true);
    return f;
}

const QTextCharFormat& ContentWidget::cached_format(const ansi::Style& s) {
    for (const auto& [style, format] : m_format_cache)
        if (style == s) return format;
    // A device that cycles through many colours (a 24-bit gradient) starts the list afresh.
    if (m_format_cache.size() >= 64) m_format_cache.clear();
    m_format_cache.emplace_back(s, format_of(s));
    return m_format_cache.back().second;
}

void ContentWidget::append_styled(const QString& prefix, const QString& shown, bool control_symbols) {
    if (!prefix.isEmpty()) {
        // The stamp is the view's own text, not the device's: never in the device's colours.
        note_format({});
        m_unpainted += prefix;
    }
    const qsizetype from = m_unpainted.size();
    // The parser writes straight into the text waiting for the paint, so its runs start at
    // places in that text; a copy of every chunk would cost a colour log a tenth of its speed.
    m_ansi_out.runs.clear();
    std::swap(m_ansi_out.text, m_unpainted);
    m_ansi.feed(shown, m_ansi_out);
    std::swap(m_ansi_out.text, m_unpainted);
    if (control_symbols) show_control_symbols(from);
    for (const ansi::Run& r : m_ansi_out.runs)
        note_format(cached_format(r.style), r.start);
}

void ContentWidget::show_control_symbols(qsizetype from) {
    // One character for one: the places of the style runs stay as they are. CR and LF are
    // line breaks, as the symbols of the line options leave them.
    char16_t* p = reinterpret_cast<char16_t*>(m_unpainted.data()) + from;
    char16_t* const end = reinterpret_cast<char16_t*>(m_unpainted.data()) + m_unpainted.size();
    for (; p != end; ++p)
        if ((*p < 0x20 && *p != u'\n' && *p != u'\r') || *p == 0x7f)
            *p = recv_format::control_symbol(*p).unicode();
}

void ContentWidget::flush_ansi() {
    if (m_ansi.held().isEmpty()) return;
    m_ansi_out.text.clear();
    m_ansi_out.runs.clear();
    m_ansi.flush(m_ansi_out);
    // Shown only: the file has had these characters since they arrived.
    note_format({});
    const qsizetype from = m_unpainted.size();
    m_unpainted += m_ansi_out.text;
    if (m_text_options.show_controls) show_control_symbols(from);
    if (!m_paint_timer.isActive()) m_paint_timer.start();
}

void ContentWidget::set_ansi_colors(bool on) {
    if (on == m_ansi_on) return;
    m_ansi_on = on;
    if (!on) {
        flush_ansi();
        m_ansi.reset();
    }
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
    flush_ansi();
    if (m_decoder.pending().isEmpty()) return;
    const QByteArray held = m_decoder.pending();
    m_decoder.reset();
    // Undecodable now: the view shows the character of each byte's code, the file the bytes.
    QString saved(held.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < held.size(); ++i)
        saved[i] = util::undecoded_char(held[i]);
    m_dump.skip(held.size());
    if (m_tail_styled) note_format({});
    m_unpainted += util::bytes_as_latin1(held);
    if (!m_paint_timer.isActive()) m_paint_timer.start();
    auto_save.append({}, saved, held);
}

void ContentWidget::port_closed() {
    flush_held();
    finish_dump();
    report_left_out();
    auto_save.finish();
}

void ContentWidget::port_opened() {
    flush_held();
    m_decoder.reset();
    m_ansi.reset();
    // Hex offsets and times since the open count from this open.
    finish_dump();
    m_dump.reset();
    m_stamper.opened();
}

void ContentWidget::set_terminal_mode(bool on) {
    if (!terminal) on = false;
    if (on == m_terminal_on) return;
    if (on) {
        // What the view holds back for the file (a split character, an incomplete hex line)
        // goes there before the bytes that follow go in as they are.
        flush_held();
        finish_dump();
        terminal->start_input();
    }
    m_terminal_on = on;
    com().recv_thread->first_byte_reads = on;
    // A read under way waits out its chunk gap; woken, it hands out what it has and the next
    // read returns at the first byte.
    if (on && com().is_open() && com().timeout.load() > 0) com().wake_read();
}

void ContentWidget::mark_line(const QString& what) {
    if (m_terminal_on) {
        // On the screen only: the file holds the device's bytes and nothing else.
        terminal->show_text(QStringLiteral("\r\n--- %1 %2 ---\r\n").arg(what, util::get_timestamp()));
        return;
    }
    // Bytes held for a split character came before the mark.
    flush_held();
    // An incomplete hex line ends before the mark, as at a close: it is not completed in place
    // after it (which would take the mark back), and the file gets it before the mark.
    finish_dump();
    // What comes after the mark starts a line of its own, stamped, in the default style.
    m_lines.reset();
    m_ansi.reset();
    if (m_tail_styled) note_format({});
    const QString line = QStringLiteral("\n--- %1 %2 ---\n").arg(what, util::get_timestamp());
    m_unpainted += line;
    if (!m_paint_timer.isActive()) m_paint_timer.start();
    auto_save.append(line);
}

bool ContentWidget::following() const {
    // The view follows new text while the user is at its end, a selection made there or not:
    // one who scrolled up to read keeps the place.
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

bool ContentWidget::trim_due() const {
    const qint64 limit = config::get(config::key::recv_buffer_max_bytes);
    return m_trim && limit > 0 && document()->characterCount() - 1 > limit;
}

void ContentWidget::flush_view() {
    m_paint_timer.stop();
    m_step_timer.stop();
    paint(m_unpainted.size());
    if (trim_due()) trim_scrollback();
    release_chunks();
}

void ContentWidget::paint_step() {
    m_paint_timer.stop();
    m_step_timer.stop();
    // One change of the document a turn: a cut at the top can set the document compacting its
    // whole text, which on top of a paint would stall the window twice as long.
    if (trim_due())
        trim_scrollback();
    else if (chars_to_paint() == 0)
        paint(m_unpainted.size()); // a small limit keeps it short
    else
        paint(max_paint_chars);
    if (!m_unpainted.isEmpty() || trim_due()) m_step_timer.start();
    release_chunks();
}

void ContentWidget::paint(qsizetype at_most) {
    if (m_unpainted.isEmpty()) return;
    QElapsedTimer took;
    took.start();
    QTextDocument* doc = document();
    if (doc->characterCount() != m_chars_after_paint) {
        // The user typed or deleted meanwhile: go on from the view's last line as it is now.
        m_line_len = doc->lastBlock().length() - 1;
        m_last_cr = false;
    }
    if (m_trim) skip_beyond_limit();
    const bool replaced = std::exchange(m_view_replaced, false);
    // Received text always goes in at the end, wherever the user clicked. Line breaks are
    // made here rather than by the document so that a CR LF split across two chunks is one
    // break, and a line without end is laid out in pieces instead of as one paragraph that
    // grows until every insert takes seconds.
    const qsizetype take = std::min(m_unpainted.size(), at_most);
    QString text;
    text.reserve(take + take / soft_line_chars + 1);
    std::vector<std::pair<int, int>> marks; // (break index, block state)
    int breaks = 0;
    const auto add = [&](QStringView part) {
        for (const QChar c : part) {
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
    };
    // Where, in text, the format changes (from the colour codes of the device).
    std::vector<std::pair<qsizetype, QTextCharFormat>> cuts;
    if (m_unpainted_formats.empty()) {
        add(QStringView(m_unpainted).first(take));
    } else {
        qsizetype from = 0;
        auto next = m_unpainted_formats.begin();
        for (; next != m_unpainted_formats.end() && next->first < take; ++next) {
            add(QStringView(m_unpainted).mid(from, next->first - from));
            from = next->first;
            cuts.emplace_back(text.size(), next->second);
        }
        add(QStringView(m_unpainted).mid(from, take - from));
        // The changes in what is left for the next turn now count from its start.
        m_unpainted_formats.erase(m_unpainted_formats.begin(), next);
        for (auto& f : m_unpainted_formats)
            f.first -= take;
    }
    if (take == m_unpainted.size())
        m_unpainted.resize(0);
    else
        m_unpainted.remove(0, take);
    const bool follow = following();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    const int first = cursor.blockNumber();
    if (cuts.empty() && m_painted_format == QTextCharFormat()) {
        cursor.insertText(text);
    } else {
        qsizetype from = 0;
        QTextCharFormat format = m_painted_format;
        // One change for the document to lay out and tell its listeners about, however many
        // pieces of colour this paint holds.
        cursor.beginEditBlock();
        for (const auto& [at, next] : cuts) {
            if (at > from) cursor.insertText(text.mid(from, at - from), format);
            from = at;
            format = next;
        }
        if (text.size() > from) cursor.insertText(text.mid(from), format);
        cursor.endEditBlock();
        m_painted_format = format;
    }
    for (const auto& [index, state] : marks)
        doc->findBlockByNumber(first + index + 1).setUserState(state);
    m_chars_after_paint = doc->characterCount();
    if (follow) {
        // A selection made to copy stays; only the view moves on.
        if (!textCursor().hasSelection()) moveCursor(QTextCursor::End);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    // Under a flood, painting never takes more than about a third of the GUI thread's time.
    // A paint that replaced the whole view under a flood shows text nobody can read before the
    // next: a few such paints a second show as much.
    m_paint_timer.setInterval(
        std::max<int>(replaced ? replaced_paint_interval_ms : paint_interval_ms, int(2 * took.elapsed())));
}

void ContentWidget::skip_beyond_limit() {
    const qint64 limit = config::get(config::key::recv_buffer_max_bytes);
    const qsizetype n = m_unpainted.size();
    if (limit <= 0 || n <= limit) return;
    // Whole lines are kept: from just after the first line break past the cut.
    qsizetype cut = n - qsizetype(limit);
    qsizetype i = cut;
    while (i < n) {
        const char16_t u = m_unpainted.at(i).unicode();
        if (u == u'\n' || u == u'\r' || is_own_break(u)) break;
        ++i;
    }
    if (i < n) {
        cut = i + 1;
        if (m_unpainted.at(i) == u'\r' && cut < n && m_unpainted.at(cut) == u'\n') ++cut;
    } else if (hex_on && !m_dump_active) {
        // One long run of hex: whole bytes are kept.
        cut += (n - cut) % 3;
    }
    QTextCharFormat start = m_painted_format;
    std::vector<std::pair<qsizetype, QTextCharFormat>> rest;
    for (auto& [at, format] : m_unpainted_formats) {
        if (at <= cut)
            start = std::move(format);
        else
            rest.emplace_back(at - cut, std::move(format));
    }
    m_unpainted_formats = std::move(rest);
    m_painted_format = start;
    m_last_cr = m_unpainted.at(cut - 1) == u'\r';
    m_unpainted.remove(0, cut);
    m_line_len = 0;
    if (!document()->isEmpty()) clear();
    m_view_replaced = true;
}

void ContentWidget::trim_scrollback() {
    if (!trim_due()) return;
    const qint64 limit = config::get(config::key::recv_buffer_max_bytes);
    QTextDocument* doc = document();
    QScrollBar* bar = verticalScrollBar();
    const bool follow = following();
    const int top = bar->value();
    // A fortieth below the limit, so that a flood cuts now and then rather than at every
    // paint; each cut costs about as much as the lines it takes.
    const int gone = drop_oldest(limit - limit / 40);
    m_chars_after_paint = doc->characterCount();
    // A user scrolled up to read keeps the same line at the top while the lines above it go.
    bar->setValue(follow ? bar->maximum() : std::max(0, top - gone));
}

int ContentWidget::drop_oldest(qint64 limit) {
    QTextDocument* doc = document();
    const qint64 excess = doc->characterCount() - 1 - limit;
    if (limit <= 0 || excess <= 0) return 0;
    // Whole display lines go, so that no line is left cut at its start.
    QTextBlock keep = doc->findBlock(int(excess));
    if (keep.position() < excess) keep = keep.next();
    // The view scrolls by laid-out lines: the dropped blocks' lines, wrapped ones included.
    const int gone = keep.isValid() ? keep.firstLineNumber() : doc->lineCount();
    QTextCursor cut(doc);
    if (keep.isValid())
        cut.setPosition(keep.position(), QTextCursor::KeepAnchor);
    else
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    return gone;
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
    // An incomplete hex line goes to the file before the view forgets it.
    finish_dump();
    m_dump.reset();
    m_lines.reset();
    empty_view();
}

void ContentWidget::empty_view() {
    m_unpainted.clear();
    m_unpainted_formats.clear();
    m_painted_format = m_tail_format = QTextCharFormat();
    m_tail_styled = false;
    m_paint_timer.stop();
    m_step_timer.stop();
    clear();
    m_line_len = 0;
    m_last_cr = false;
    m_chars_after_paint = document()->characterCount();
    release_chunks();
}

void ContentWidget::set_shell(bool on) {
    setReadOnly(!on);
    setTabChangesFocus(!on);
    if (!on) setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void ContentWidget::keyPressEvent(QKeyEvent* event) {
    Q_EMIT textEnding(event->text());
    QPlainTextEdit::keyPressEvent(event);
}

void ContentWidget::add_colour_and_search_entries(QMenu* menu) {
    menu->addSeparator();
    // Device colours
    QAction* ansi = menu->addAction(language::tr("ANSI colours"));
    ansi->setObjectName(QStringLiteral("ansi_colors"));
    ansi->setCheckable(true);
    ansi->setChecked(m_ansi_on);
    connect(ansi, &QAction::toggled, this, [this](bool on) {
        set_ansi_colors(on);
        config::set(config::key::ansi_colors, on);
    });
    // Search and highlight rules
    QAction* find = menu->addAction(language::tr("Find..."));
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, &ContentWidget::find_requested);
    connect(menu->addAction(language::tr("Highlight rules...")), &QAction::triggered, this,
            [this] { edit_highlight_rules(); });
}

void ContentWidget::apply_highlight_rules() {
    const std::vector<highlight::Rule> rules =
        highlight::from_json(config::get(config::key::highlight_rules));
    m_highlighter.reset();
    if (rules.empty()) return;
    m_highlighter = std::make_unique<RuleHighlighter>(document(), rules);
    if (m_highlighter->empty()) {
        m_highlighter.reset();
        return;
    }
    // Told from the loop: a rule may be turned off while the view is still being built,
    // before anyone listens.
    const auto tell = [this](const QString& pattern) {
        KLOG_INFO(
            log(),
            QStringLiteral("highlight rule %1 turned off: too slow for the received text").arg(pattern));
        QMetaObject::invokeMethod(
            this, [this, pattern] { Q_EMIT notice(language::tr("Highlight rule too slow").arg(pattern)); },
            Qt::QueuedConnection);
    };
    for (const QString& pattern : m_highlighter->too_slow())
        tell(pattern);
    connect(m_highlighter.get(), &RuleHighlighter::rule_too_slow, this, tell);
}

HighlightRulesDialog* ContentWidget::edit_highlight_rules() {
    auto* dialog =
        new HighlightRulesDialog(highlight::from_json(config::get(config::key::highlight_rules)), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        config::set(config::key::highlight_rules, highlight::to_json(dialog->rules()));
        apply_highlight_rules();
    });
    dialog->open();
    return dialog;
}

void ContentWidget::update_file(const QString& content, bool force) {
    // Written out now: the incomplete hex line too.
    if (force) finish_dump();
    auto_save.append(content, force);
}

void ContentWidget::load_display_options() {
    m_hex_dump_option = config::get(config::key::hex_dump);
    m_text_options.stamp_lines = config::get(config::key::stamp_lines);
    m_text_options.stamp_format = config::get(config::key::stamp_format);
    m_text_options.line_endings = config::get(config::key::line_endings);
    m_text_options.show_controls = config::get(config::key::show_controls);
    m_trim = config::get(config::key::scrollback_trim);
}

QMenu* ContentWidget::create_context_menu() {
    QMenu* menu = createStandardContextMenu();
    menu->addSeparator();
    add_display_options(menu);
    add_colour_and_search_entries(menu);
    return menu;
}

void ContentWidget::fill_view_menu(QMenu* menu) {
    // Built afresh at each opening from the settings, as the right-click menu is, so that
    // the two always show the same state.
    const QList<QMenu*> old_menus = menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
    menu->clear();
    qDeleteAll(old_menus);
    add_display_options(menu);
    add_colour_and_search_entries(menu);
    // The window's own Ctrl+F stays the one: a second shortcut of the same keys in a menu
    // that lives on would make the keys ambiguous and do nothing.
    for (QAction* a : menu->actions())
        if (!a->shortcut().isEmpty()) a->setShortcutContext(Qt::WidgetShortcut);
}

void ContentWidget::add_display_options(QMenu* menu) {
    const auto option = [this, menu](const char* name, const char* text, config::Key<bool> key) {
        QAction* a = menu->addAction(language::tr(text));
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        a->setChecked(config::get(key));
        connect(a, &QAction::toggled, this, [this, key](bool on) {
            config::set(key, on);
            load_display_options();
        });
    };
    option("hex_dump", "Hex with text", config::key::hex_dump);
    option("stamp_lines", "Stamp each line", config::key::stamp_lines);
    QMenu* formats = menu->addMenu(language::tr("Stamp format"));
    formats->setObjectName(QStringLiteral("stamp_format"));
    auto* group = new QActionGroup(formats);
    const std::pair<config::StampFormat, const char*> forms[] = {
        {config::stamp_date_time, "Stamp date and time"},
        {config::stamp_time_of_day, "Stamp time of day"},
        {config::stamp_since_open, "Stamp since open"},
        {config::stamp_since_previous, "Stamp since previous"},
    };
    for (const auto& [form, text] : forms) {
        QAction* a = formats->addAction(language::tr(text));
        a->setObjectName(QStringLiteral("stamp_format_%1").arg(qint64(form)));
        a->setCheckable(true);
        a->setChecked(config::get(config::key::stamp_format) == form);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, form = form] {
            config::set(config::key::stamp_format, qint64(form));
            load_display_options();
        });
    }
    option("line_endings", "Line endings", config::key::line_endings);
    option("show_controls", "Show controls", config::key::show_controls);
    option("scrollback_trim", "Keep last lines", config::key::scrollback_trim);
    menu->addSeparator();
    // The terminal display mode, in which the screen is the display and the options above
    // do not apply, and the size it would tell the device.
    QAction* term_mode = menu->addAction(language::tr("Terminal"));
    term_mode->setObjectName(QStringLiteral("terminal_mode"));
    term_mode->setToolTip(language::tr("Terminal tip"));
    term_mode->setCheckable(true);
    term_mode->setChecked(m_terminal_on);
    connect(term_mode, &QAction::toggled, this, &ContentWidget::terminal_toggled);
    if (terminal) {
        QAction* size = menu->addAction(language::tr("Send terminal size"));
        size->setObjectName(QStringLiteral("send_terminal_size"));
        size->setToolTip(language::tr("Send terminal size tip"));
        size->setEnabled(m_terminal_on);
        connect(size, &QAction::triggered, terminal, &TerminalView::send_size);
    }
}

void ContentWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = create_context_menu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
