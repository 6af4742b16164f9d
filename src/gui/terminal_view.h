// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal display mode's screen: draws a term::Terminal (runs of cells of one style per
// row, in a fixed-pitch form of the user's font), sizes it from the font metrics, scrolls its
// scrollback, selects and copies, and turns every key pressed while it has the focus into the
// bytes an xterm sends, which go to the port in the order typed together with the terminal's
// answers to the device's queries.
#pragma once

#include "ansyc.h"
#include "send_frame.h"
#include "terminal.h"
#include "util.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

class PortWriter;
class QLabel;
class QMenu;

class TerminalView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TerminalView(QWidget* parent = nullptr);
    ~TerminalView() override;

    // The emulator behind the screen (tests and the benchmark read its cells).
    term::Terminal& terminal() { return *m_term; }

    // Bytes received from the device, in the configured encoding: decoded to UTF-8 where that
    // is not UTF-8 already, fed to the emulator; its answers go to the port. The screen is
    // repainted on a timer, not per chunk.
    void receive(const QByteArray& bytes);
    // Korvel's own text on the screen as if the device had sent it (a "--- Device lost ---"
    // mark); not written anywhere.
    void show_text(const QString& text);
    // The mode was switched on: received bytes start afresh.
    void start_input();
    // The Clear button: screen and scrollback empty, the cursor home.
    void clear_screen();
    // The scrollback and the screen as text, one line each (Save Data).
    QString all_text() const;
    // Reads the terminal settings (Backspace, Enter, scrollback, local echo) again.
    void load_settings();
    // Types "stty rows R cols C" and Enter (as the Enter setting sends it) to the port.
    void send_size();
    // Sends pasted text (bracketed when the device asked), paced by the character delay.
    void paste_text(const QString& text);
    // The selection as text; empty when nothing is selected.
    QString selected_text() const;
    void copy_selection();
    void paste_clipboard();
    // The font the screen is drawn in, and the size of one cell.
    void set_screen_font(const QFont& font);
    QSizeF cell_size() const { return {m_cell_w, qreal(m_cell_h)}; }
    // Lines scrolled back from the bottom (0: the view follows new output).
    int scrolled_back() const { return m_scroll; }
    void scroll_lines(int up);
    // The screen drawn now from what changed (the repaint timer's work), for tests that look
    // at once.
    void refresh();

    // Find: every match of re in the scrollback and the screen, the count, and the next
    // (previous) one after (before) the current match, selected and scrolled into sight.
    // Gives the 1-based index of the match found, 0 when there is none.
    qsizetype count_matches(const QRegularExpression& re) const;
    qsizetype find(const QRegularExpression& re, bool backward);
    void forget_match();

    // The right-click menu: copy, paste, find; the window adds the display options (with the
    // mode's switch and "Send terminal size") through menu_requested.
    QMenu* create_context_menu();

    // At most this often the screen is repainted under a flood; after a quiet spell at once.
    static constexpr int repaint_interval_ms = 16;

Q_SIGNALS:
    // A write to the port failed (shown once per spell of failures).
    void failure(const QString& message);
    void find_requested();
    // The right-click menu is about to show (the window adds its entries).
    void menu_requested(QMenu* menu);

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Text composed in an input method (Chinese, Japanese...) goes out as typed text.
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A place on the screen or in the scrollback: lines counted since the start (`m_base`
    // plus the terminal's line index), so that it stays on its line as lines scroll away.
    struct Place {
        qint64 line = 0;
        int col = 0;
        bool operator==(const Place&) const = default;
        auto operator<=>(const Place&) const = default;
    };
    // Writes what the terminal owes the port, in order; with `pacing` (a paste) paced by the
    // character delay.
    void flush_output(bool paced = false);
    void write_out(const QByteArray& bytes, send_frame::Pacing pacing = {});
    // A key typed: to the terminal, its bytes to the port, shown too with local echo.
    void typed();
    bool handle_key(QKeyEvent* event);
    void fit_size();
    void update_scrollbar();
    void take_changes();
    void schedule_repaint();
    void paint_row(QPainter& p, int row, const term::Line& line, int cursor_col);
    QColor color_of(const term::Color& c, bool foreground) const;
    Place place_at(const QPoint& pos) const;
    bool selected(qint64 line, int col) const;
    QString line_text(qint64 line, std::vector<int>* cols = nullptr) const;
    qint64 first_line() const;
    qint64 end_line() const;
    void set_title(const QString& title);
    void flash();

    std::unique_ptr<term::Terminal> m_term;
    QLabel* m_header = nullptr;
    QFont m_font;
    QFont m_fonts[4]; // regular, bold, italic, bold italic
    qreal m_cell_w = 8;
    int m_cell_h = 16;
    int m_ascent = 12;
    QColor m_fg, m_bg;
    // Lines that went into the scrollback since the start, and lines scrolled back.
    qint64 m_base = 0;
    int m_scroll = 0;
    QTimer m_repaint;
    // Since the last repaint: an echo after a quiet spell is drawn at the loop's next turn,
    // a flood at most every repaint_interval_ms.
    QElapsedTimer m_since_refresh;
    bool m_flash = false;
    // The view row the cursor was last drawn in (-1: none yet).
    int m_cursor_drawn = -1;
    bool m_focused = false;
    // Selection: anchor and the other end; none while they are equal.
    Place m_anchor, m_end;
    bool m_selecting = false;
    // The current find match, a selection of its own.
    bool m_has_match = false;
    Place m_match_from, m_match_to;
    bool m_local_echo = false;
    util::IncrementalDecoder m_decoder;
    PortWriter* m_writer = nullptr;
    bool m_failure_shown = false;
};
