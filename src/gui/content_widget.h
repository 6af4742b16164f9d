// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The receive view: shows every received chunk and appends it to the auto-save file.
#pragma once

#include "ansi_sgr.h"
#include "ansyc.h"
#include "auto_save.h"
#include "logger.h"
#include "recv_format.h"
#include "util.h"

#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class HighlightRulesDialog;
class TerminalView;
class QMenu;
class RuleHighlighter;

class ContentWidget : public QPlainTextEdit {
    Q_OBJECT
public:
    ContentWidget();
    ~ContentWidget() override;

    // One task per received chunk; chunks are shown and saved whole, in order of arrival.
    ansyc::TaskHandler<QByteArray, int> update_text;
    // Hands text to the auto-save writer; `force` writes everything pending now.
    void update_file(const QString& content = {}, bool force = false);

    // Shows and saves, one character per byte, the bytes held back for a character that a
    // later chunk would have completed: at a close of the port, a Clear, the program's end.
    void flush_held();
    // The port was closed: nothing received may wait in the view or the writer.
    void port_closed();
    // The port was opened: received text starts afresh.
    void port_opened();
    // A line of its own, "--- what time ---", in the view and the auto-save file: marks where
    // the device went away and where it came back.
    void mark_line(const QString& what);
    // Ends an incomplete hex line where it stands, in the view and in the file, so that a file
    // about to be finished gets it.
    void finish_pending_line() { finish_dump(); }

    // The right-click menu: the standard entries, then the display options, which apply to
    // the chunks that follow and are kept in the settings. The caller owns the menu.
    QMenu* create_context_menu();
    // Its display options, checkable entries that read the settings when added.
    void add_display_options(QMenu* menu);
    // Its entries for device colours, find and highlight rules.
    void add_colour_and_search_entries(QMenu* menu);
    // Fills the View button's menu, emptied first, with the same entries as the right-click
    // menu's after its standard ones.
    void fill_view_menu(QMenu* menu);
    // Reads the display options from the settings again.
    void load_display_options();

    // The whole text, including chunks not yet painted, as it was received: line breaks the
    // view adds to keep long lines fast are not part of it.
    QString view_text();
    // Empties the view, chunks not yet painted included; hex offsets start again at 0 and the
    // next character starts a line.
    void clear_view();
    // Paints all the chunks gathered since the last paint, and trims the view to the limit
    // when scrollback is on, at once.
    void flush_view();
    // Outside shell mode the view only shows and lets the user select and copy, and Tab moves
    // on to the next control; in shell mode keys go to the device, Tab included.
    void set_shell(bool on);
    // The terminal display mode: received chunks go, in the same order, to the terminal
    // screen instead of the view, and the auto-save file gets their bytes exactly as they came.
    // Reads then return at the first byte, whatever the chunk gap. The window sets `terminal`.
    TerminalView* terminal = nullptr;
    bool terminal_on() const { return m_terminal_on; }
    void set_terminal_mode(bool on);
    // Chunks received whose display task has not run yet.
    bool update_text_pending() const { return m_chunks_waiting > 0; }

    // How chunks are shown: as hex, with a timestamp in front. The window keeps them in step
    // with the side bar's boxes.
    bool hex_on = false;
    bool timestamp_on = false;
    // Colour and style codes from the device shown as colours in text mode, other escape
    // sequences kept out of the view; off: every character shown as decoded. The file keeps
    // the text as received either way.
    bool ansi_colors_on() const { return m_ansi_on; }
    void set_ansi_colors(bool on);
    qint64 bytes_cnt = 0;
    // What the view shows goes to the auto-save file through it.
    AutoSave auto_save;
    // The writer's target and open file.
    std::optional<QString>& save_file_path = auto_save.target;
    const std::unique_ptr<QFile>& save_file = auto_save.file();

    // Longest display line the view lays out; longer received lines continue on the next
    // display line.
    static constexpr int soft_line_chars = 3000;

    // Colours the patterns of the stored highlight rules; no highlighter at all while there
    // are none.
    void apply_highlight_rules();
    bool highlighting() const { return m_highlighter != nullptr; }
    const RuleHighlighter* highlighter() const { return m_highlighter.get(); }
    // Opens the rules editor; OK stores the rules and applies them.
    HighlightRulesDialog* edit_highlight_rules();

Q_SIGNALS:
    void textEnding(const QString& text);
    // The user asked to search the view.
    void find_requested();
    // The Terminal entry of the display options was switched.
    void terminal_toggled(bool on);
    // Something the user should know that needs no answer (a highlight rule turned off).
    void notice(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void show_chunk(const QByteArray& data, int count);
    void report_left_out();
    // Drops whole lines from the start until the view holds at most limit characters; gives
    // the number of laid-out lines that went.
    int drop_oldest(qint64 limit);
    // Scrollback at the buffer limit: the oldest lines go, the view staying where it was.
    void trim_scrollback();
    // Scrollback: when the text waiting for a paint alone is over the limit, everything older
    // would go at once after it, so the view is emptied and only the newest whole lines of
    // that text are laid out: a flood costs what the limit keeps, not what arrives.
    void skip_beyond_limit();
    // Scrollback with a small limit: text waiting that the limit would drop goes at once.
    void bound_unpainted(qint64 limit);
    // How much of the text waiting the view will lay out (with scrollback, no more than the
    // limit; nothing counted when a small limit bounds it anyway).
    qsizetype chars_to_paint() const;
    // Gives the chunks held back to the receive thread once the view has caught up.
    void release_chunks();
    // The view holds more than the limit while scrollback is on.
    bool trim_due() const;
    // Whether the view is at its end, so that new text scrolls it along.
    bool following() const;
    // One turn's share of the work: a trim, or a paint of a bounded part of the text waiting.
    void paint_step();
    // Lays out at most at_most characters of the text waiting.
    void paint(qsizetype at_most);
    void empty_view();
    QString chunk_stamp();
    // Ends an incomplete hex line where it stands, in the view and in the file.
    void finish_dump();
    // Takes back the incomplete hex line at the view's end, painted or not.
    void take_back(int chars);
    bool view_at_line_start() const;
    // Text of a chunk in the view with its colour codes read: plain text and style changes;
    // control characters left by the codes as symbols when `control_symbols`.
    void append_styled(const QString& prefix, const QString& shown, bool control_symbols = false);
    // Control characters of m_unpainted from `from` on as their symbols (CR and LF stay).
    void show_control_symbols(qsizetype from);
    // Gives back, as text, an escape sequence held for a chunk that will not come.
    void flush_ansi();
    // The text of m_unpainted from `at` (its end when negative) on is in format f; formats are
    // noted in the order of their places.
    void note_format(const QTextCharFormat& f, qsizetype at = -1);
    QTextCharFormat format_of(const ansi::Style& s) const;
    // format_of, remembered for the few styles a device uses: a log changes style twice a
    // line, and formats made once compare equal at once.
    const QTextCharFormat& cached_format(const ansi::Style& s);

    util::IncrementalDecoder m_decoder;
    QString m_decode_encoding;
    logger::Throttle m_decode_throttle;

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
    // Scrollback: at the buffer limit the oldest lines go rather than the whole view.
    bool m_trim = false;
    // The next step of a paint or a trim, in a turn of its own.
    QTimer m_step_timer;
    // Chunks shown but not yet given back to the receive thread, while the view catches up.
    qint64 m_chunks_held = 0;
    // The view was emptied for newer text since the last paint.
    bool m_view_replaced = false;

    // Display options beyond the side bar's boxes, as the menu last set them.
    recv_format::TextOptions m_text_options;
    bool m_hex_dump_option = false;
    bool m_dump_active = false;
    recv_format::Stamper m_stamper;
    recv_format::TextLines m_lines;
    recv_format::HexDump m_dump;

    bool m_terminal_on = false;
    bool m_ansi_on = false;
    ansi::SgrParser m_ansi;
    ansi::Output m_ansi_out;
    std::vector<std::pair<ansi::Style, QTextCharFormat>> m_format_cache;
    // Where, in m_unpainted, the format changes; empty while everything is in the default one.
    std::vector<std::pair<qsizetype, QTextCharFormat>> m_unpainted_formats;
    // The format of the last text painted, and of the last text in m_unpainted.
    QTextCharFormat m_painted_format;
    QTextCharFormat m_tail_format;
    bool m_tail_styled = false;

    std::unique_ptr<RuleHighlighter> m_highlighter;
};
