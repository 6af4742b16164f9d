// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal_view.h"

#include "ansi_sgr.h"
#include "config.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "port_writer.h"
#include "send_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Draws a terminal's cell grid in a scroll area and joins it to a serial port in both directions.
// Device bytes enter through receive(), which feeds m_term, sends its answers and schedules a
// repaint. Keys, input-method text and pastes go into m_term too, and the bytes it makes of them
// reach write_out() through typed() or paste_text(). Lines are numbered from m_base, the absolute
// number of the screen's top row, while m_scroll says how many lines the view stands above the
// bottom; painting, selection and find convert through these two.
const logger::Log& log() {
    return logger::init(QStringLiteral("terminal_view"));
}

constexpr int flash_ms = 120;

bool is_utf8(const QString& encoding) {
    return encoding.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0;
}

// The bytes the terminal owes the port, which it makes as UTF-8, in the configured encoding:
// a character that encoding cannot hold is left out rather than sent as something else.
QByteArray encoded(const std::string& utf8, const QString& encoding) {
    const QByteArray bytes(utf8.data(), qsizetype(utf8.size()));
    if (is_utf8(encoding)) return bytes;
    const QString text = QString::fromUtf8(bytes);
    try {
        // The whole text is tried first, and the loop below goes character by character when that
        // throws. For "aЖb" in Latin-1 the whole fails, then a and b are kept while Ж is dropped.
        return util::encode(text, encoding);
    } catch (const KorvelError&) {
    }
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair must reach the encoder as one piece of two units, as neither half is a
        // character alone. A high surrogate at the very end counts as one unit, which keeps the
        // index in range.
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        try {
            out += util::encode(text.mid(i, n), encoding);
        } catch (const KorvelError&) {
        }
        i += n;
    }
    return out;
}

QString to_qstring(char32_t ch) {
    const char32_t one[1] = {ch};
    return QString::fromUcs4(one, 1);
}

term::Backspace backspace_setting() {
    return config::get(config::key::terminal_backspace) == QStringLiteral("bs") ? term::Backspace::Bs
                                                                                : term::Backspace::Del;
}

term::Enter enter_setting() {
    const QString e = config::get(config::key::terminal_enter);
    if (e == QStringLiteral("lf")) return term::Enter::Lf;
    if (e == QStringLiteral("crlf")) return term::Enter::CrLf;
    return term::Enter::Cr;
}

// A fixed-pitch font of the given one's size: the given one when it is fixed-pitch already.
QFont fixed_pitch(const QFont& font) {
    if (QFontInfo(font).fixedPitch()) return font;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A QFont holds its size in pixels or in points, and pixelSize() is -1 when points were used,
    // so the size is copied in the unit it was set in.
    if (font.pixelSize() > 0)
        fixed.setPixelSize(font.pixelSize());
    else
        fixed.setPointSizeF(font.pointSizeF());
    return fixed;
}

} // namespace

// The order matters: set_screen_font() at the end measures the cells and resizes the terminal, so
// m_term and m_header must exist by then. The 24 by 80 grid is just a starting size.
TerminalView::TerminalView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("terminal_view"));
    setAccessibleName(language::tr("Terminal"));
    const int scrollback =
        int(std::clamp<qint64>(config::get(config::key::terminal_scrollback), config::min_terminal_scrollback,
                               config::max_terminal_scrollback));
    m_term = std::make_unique<term::Terminal>(24, 80, scrollback);
    m_term->set_backspace(backspace_setting());
    m_term->set_enter(enter_setting());
    m_local_echo = config::get(config::key::local_echo);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    viewport()->setCursor(Qt::IBeamCursor);
    // paintEvent() fills the whole exposed area itself, so Qt need not clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("terminal_header"));
    m_header->setContentsMargins(4, 1, 4, 1);
    m_repaint.setSingleShot(true);
    connect(&m_repaint, &QTimer::timeout, this, &TerminalView::refresh);
    set_screen_font(QApplication::font());
}

TerminalView::~TerminalView() = default;

void TerminalView::set_screen_font(const QFont& font) {
    m_font = fixed_pitch(font);
    m_font.setKerning(false);
    m_font.setStyleHint(QFont::TypeWriter);
    // The index is a bit mask, 1 for bold and 2 for italic, so m_fonts[3] is both; paint_row()
    // builds the same mask from a cell's flags.
    for (int i = 0; i < 4; ++i) {
        m_fonts[i] = m_font;
        m_fonts[i].setBold(i & 1);
        m_fonts[i].setItalic(i & 2);
    }
    const QFontMetricsF fm(m_font);
    // The width stays fractional while the height is rounded up to whole pixels: at 8.4 px a cell,
    // column 10 starts at 84. Both are at least 1 because fit_size() and place_at() divide by
    // them.
    m_cell_w = std::max<qreal>(1, fm.horizontalAdvance(QLatin1Char('M')));
    m_cell_h = std::max(1, int(std::ceil(fm.height())));
    m_ascent = int(std::ceil(fm.ascent()));
    m_header->setFont(QApplication::font());
    const int header_h = m_header->sizeHint().height();
    setViewportMargins(0, header_h, 0, 0);
    fit_size();
    viewport()->update();
}

// Applies the settings to the running terminal without rebuilding it. refresh() follows because a
// smaller scrollback limit may cut lines that m_scroll still counts.
void TerminalView::load_settings() {
    m_term->set_backspace(backspace_setting());
    m_term->set_enter(enter_setting());
    m_term->set_scrollback_limit(
        int(std::clamp<qint64>(config::get(config::key::terminal_scrollback), config::min_terminal_scrollback,
                               config::max_terminal_scrollback)));
    m_local_echo = config::get(config::key::local_echo);
    refresh();
}

// --- the device's side --------------------------------------------------------------

void TerminalView::receive(const QByteArray& bytes) {
    const QString encoding = util::encoding_format();
    if (is_utf8(encoding)) {
        // libvterm reads UTF-8 itself, a character split between two chunks included.
        m_term->feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } else {
        // Other encodings go through a decoder that holds an unfinished character until the next
        // chunk, and the result is fed as UTF-8, the form m_term takes.
        const util::IncrementalDecoder::Result r = m_decoder.decode(bytes, encoding);
        QString text = r.text;
        if (!r.ok) util::show_undecoded(text);
        const QByteArray utf8 = text.toUtf8();
        m_term->feed(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    }
    // The bytes may have asked the terminal something, and its answer would then be waiting as
    // output for the port.
    flush_output();
    schedule_repaint();
}

// Puts text on the screen as though the device had sent it. It skips m_decoder, since a QString is
// decoded already, so bytes held there for a split character stay untouched.
void TerminalView::show_text(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    m_term->feed(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    flush_output();
    schedule_repaint();
}

void TerminalView::flush_output(bool paced) {
    const std::string out = m_term->take_output();
    if (out.empty()) return;
    send_frame::Pacing pacing;
    if (paced) pacing.char_ms = send_frame::pacing_from_config().char_ms;
    write_out(encoded(out, util::encoding_format()), pacing);
}

// The bytes must already be in the port's encoding, which the callers see to with encoded(). An
// empty result, as when no character could be encoded, is dropped before a writer is made.
void TerminalView::write_out(const QByteArray& bytes, send_frame::Pacing pacing) {
    if (bytes.isEmpty()) return;
    // One writer for answers, keys and pastes: the device gets them in the order made, and a
    // device that stops reading holds a worker, never the window.
    if (!m_writer) m_writer = new PortWriter(QStringLiteral("terminal_write"), this);
    // The callback may run after the view is gone, so it holds a guarded pointer and tests it
    // before using the view.
    QPointer<TerminalView> self(this);
    m_writer->write(
        bytes,
        [self](std::exception_ptr failure) {
            if (!failure) {
                // A success rearms the report. In a run of failing writes each SerialError is
                // logged, but failure() is emitted for the first alone until a write goes through.
                if (self) self->m_failure_shown = false;
                return;
            }
            try {
                std::rethrow_exception(failure);
            } catch (const PortNotOpenError&) {
                // Keys typed with the port closed go nowhere, as in shell mode.
            } catch (const SerialError& e) {
                KLOG_ERROR(log(), e.message());
                if (!self || self->m_failure_shown) return;
                self->m_failure_shown = true;
                Q_EMIT self->failure(e.message());
            } catch (...) {
            }
        },
        pacing);
}

void TerminalView::start_input() {
    // Bytes held from an earlier spell of the mode belong to nothing that follows.
    m_decoder.reset();
}

// Clears more than the cells: the selection, the match and the scroll position refer to lines that
// are going away, and a half-decoded character must not join the next bytes.
void TerminalView::clear_screen() {
    m_term->clear();
    m_decoder.reset();
    m_anchor = m_end = {};
    m_has_match = false;
    m_scroll = 0;
    refresh();
    viewport()->update();
}

// --- the user's side ----------------------------------------------------------------

void TerminalView::typed() {
    const std::string out = m_term->take_output();
    if (out.empty()) return;
    // Typing brings the view back to the bottom, where the answer appears.
    if (m_scroll > 0) scroll_lines(-m_scroll);
    write_out(encoded(out, util::encoding_format()));
    if (m_local_echo) {
        // The echo feeds the terminal the UTF-8 bytes from before the port's encoding, as if the
        // device had sent them back. That may produce an answer, so flush_output() comes after it.
        m_term->feed(out);
        flush_output();
        schedule_repaint();
    }
}

// Unlike typed(), this goes through m_term->paste() and applies the configured delay per
// character, so that a long text does not reach a slow device in one burst.
void TerminalView::paste_text(const QString& text) {
    if (text.isEmpty()) return;
    const QByteArray utf8 = text.toUtf8();
    m_term->paste(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (m_scroll > 0) scroll_lines(-m_scroll);
    const std::string out = m_term->take_output();
    send_frame::Pacing pacing;
    pacing.char_ms = send_frame::pacing_from_config().char_ms;
    write_out(encoded(out, util::encoding_format()), pacing);
    if (m_local_echo) {
        m_term->feed(out);
        flush_output();
        schedule_repaint();
    }
}

// Tells the shell at the other end the view's size by typing a command and Enter as the user
// would, for example "stty rows 24 cols 80". It goes through typed(), so it is echoed like other
// keys.
void TerminalView::send_size() {
    const QString command = QStringLiteral("stty rows %1 cols %2").arg(m_term->rows()).arg(m_term->cols());
    for (const QChar c : command)
        m_term->text(char32_t(c.unicode()), term::NoMod);
    m_term->key(term::Key::Enter, term::NoMod);
    typed();
}

void TerminalView::copy_selection() {
    const QString text = selected_text();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TerminalView::paste_clipboard() {
    paste_text(QGuiApplication::clipboard()->text());
}

bool TerminalView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key is the device's while the terminal has the focus: the window's own
        // shortcuts (Ctrl+F, Ctrl+Return...) do not take them. Ctrl+Tab leaves.
        auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Tab is left unaccepted, so a window shortcut on it may win; failing that, it comes
        // back as a key press and handle_key() moves the focus.
        const bool leave = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                           (key->modifiers() & Qt::ControlModifier);
        if (!leave) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Before QWidget's own handling, which would move the focus on Tab.
        auto* key = static_cast<QKeyEvent*>(event);
        // A false return must mean that nothing was given to m_term, because the event then goes
        // on to keyPressEvent(), which calls handle_key() a second time and would send the
        // character twice.
        if (handle_key(key)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TerminalView::focusNextPrevChild(bool) {
    // Tab and Shift+Tab are keys for the device; Ctrl+Tab moves the focus (handle_key).
    return false;
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    if (!handle_key(event)) QAbstractScrollArea::keyPressEvent(event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    bool sent = false;
    for (const char32_t ch : event->commitString().toUcs4()) {
        if (ch < 0x20 || ch == 0x7f) continue;
        m_term->text(ch, term::NoMod);
        sent = true;
    }
    if (sent) typed();
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The input method places its popup by this rectangle. The cursor's screen row is moved down
    // by m_scroll to get its row in the view, then mapped to the widget, as the header shifts the
    // viewport down.
    if (query == Qt::ImCursorRectangle || query == Qt::ImInputItemClipRectangle) {
        const term::Terminal::Cursor c = m_term->cursor();
        const QRect cell(int(c.col * m_cell_w), (c.row + m_scroll) * m_cell_h, int(m_cell_w), m_cell_h);
        return QRect(viewport()->mapTo(this, cell.topLeft()), cell.size());
    }
    if (query == Qt::ImFont) return m_font;
    if (query == Qt::ImEnabled) return true;
    return QAbstractScrollArea::inputMethodQuery(query);
}

// Tries a key in a fixed order: Korvel's own combinations, named keys, Ctrl combinations, then
// plain text. It returns true when the key was used up and false when nothing was sent, so that
// the base class may have it.
bool TerminalView::handle_key(QKeyEvent* event) {
    const Qt::KeyboardModifiers qm = event->modifiers();
    const int k = event->key();
    const bool ctrl = qm & Qt::ControlModifier;
    const bool shift = qm & Qt::ShiftModifier;
    const bool alt = qm & Qt::AltModifier;
    unsigned mods = term::NoMod;
    if (shift) mods |= term::Shift;
    if (alt) mods |= term::Alt;
    if (ctrl) mods |= term::Ctrl;

    // Keys that stay Korvel's: leaving the terminal, copy, paste, find, scrolling back.
    if (ctrl && (k == Qt::Key_Tab || k == Qt::Key_Backtab)) {
        // This class's override just returns false, so the QWidget version is called by name.
        // Shift or Backtab goes backward.
        QWidget::focusNextPrevChild(k == Qt::Key_Tab && !shift);
        return true;
    }
    if (ctrl && shift && !alt) {
        if (k == Qt::Key_C) {
            copy_selection();
            return true;
        }
        if (k == Qt::Key_V) {
            paste_clipboard();
            return true;
        }
        if (k == Qt::Key_F) {
            Q_EMIT find_requested();
            return true;
        }
    }
    if (shift && !ctrl && !alt && (k == Qt::Key_PageUp || k == Qt::Key_PageDown)) {
        // One row less than the view keeps a line of the old page in sight: 24 rows scroll by 23.
        const int page = std::max(1, m_term->rows() - 1);
        scroll_lines(k == Qt::Key_PageUp ? page : -page);
        return true;
    }

    term::Key key = term::Key::None;
    const bool keypad = qm & Qt::KeypadModifier;
    switch (k) {
    case Qt::Key_Return:
        key = term::Key::Enter;
        break;
    case Qt::Key_Enter:
        key = keypad ? term::Key::KpEnter : term::Key::Enter;
        break;
    case Qt::Key_Tab:
        key = term::Key::Tab;
        break;
    case Qt::Key_Backtab:
        // Qt turns Shift+Tab into Key_Backtab, so it is put back together as Tab with Shift.
        key = term::Key::Tab;
        mods |= term::Shift;
        break;
    case Qt::Key_Backspace:
        key = term::Key::Backspace;
        break;
    case Qt::Key_Escape:
        key = term::Key::Escape;
        break;
    case Qt::Key_Up:
        key = term::Key::Up;
        break;
    case Qt::Key_Down:
        key = term::Key::Down;
        break;
    case Qt::Key_Left:
        key = term::Key::Left;
        break;
    case Qt::Key_Right:
        key = term::Key::Right;
        break;
    case Qt::Key_Insert:
        key = term::Key::Insert;
        break;
    case Qt::Key_Delete:
        key = term::Key::Delete;
        break;
    case Qt::Key_Home:
        key = term::Key::Home;
        break;
    case Qt::Key_End:
        key = term::Key::End;
        break;
    case Qt::Key_PageUp:
        key = term::Key::PageUp;
        break;
    case Qt::Key_PageDown:
        key = term::Key::PageDown;
        break;
    default:
        if (k >= Qt::Key_F1 && k <= Qt::Key_F12) {
            // F1 to F12 must be consecutive in term::Key, as they are in Qt: F5 gives F1 + 4. The
            // keypad digits below need the same of Kp0 to Kp9.
            key = term::Key(int(term::Key::F1) + (k - Qt::Key_F1));
        } else if (keypad && !ctrl && !alt) {
            if (k >= Qt::Key_0 && k <= Qt::Key_9)
                key = term::Key(int(term::Key::Kp0) + (k - Qt::Key_0));
            else if (k == Qt::Key_Asterisk)
                key = term::Key::KpMult;
            else if (k == Qt::Key_Plus)
                key = term::Key::KpPlus;
            else if (k == Qt::Key_Comma)
                key = term::Key::KpComma;
            else if (k == Qt::Key_Minus)
                key = term::Key::KpMinus;
            else if (k == Qt::Key_Period)
                key = term::Key::KpPeriod;
            else if (k == Qt::Key_Slash)
                key = term::Key::KpDivide;
            else if (k == Qt::Key_Equal)
                key = term::Key::KpEqual;
        }
    }
    if (key != term::Key::None) {
        m_term->key(key, mods);
        typed();
        return true;
    }
    if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta ||
        k == Qt::Key_AltGr || k == Qt::Key_CapsLock || k == Qt::Key_NumLock)
        return false;

    if (ctrl) {
        // The control keys by the key pressed, not the text (which is the control byte
        // already, or nothing): Ctrl+letter, Ctrl+@ (also Ctrl+2 and Ctrl+Space), Ctrl+[ \ ] ^ _
        // (Ctrl+6 and Ctrl+- as on a PC keyboard).
        char32_t ch = 0;
        unsigned m = mods;
        if (k >= Qt::Key_A && k <= Qt::Key_Z) {
            // Letters go in lower case whatever Shift says, and Shift stays in m for them, unlike
            // the symbols below, where it only served to type the character.
            ch = char32_t(U'a' + (k - Qt::Key_A));
        } else {
            switch (k) {
            case Qt::Key_Space:
                ch = U' ';
                break;
            case Qt::Key_At:
            case Qt::Key_2:
                ch = U'@';
                break;
            case Qt::Key_BracketLeft:
                ch = U'[';
                break;
            case Qt::Key_Backslash:
                ch = U'\\';
                break;
            case Qt::Key_BracketRight:
                ch = U']';
                break;
            case Qt::Key_AsciiCircum:
            case Qt::Key_6:
                ch = U'^';
                break;
            case Qt::Key_Underscore:
            case Qt::Key_Minus:
                ch = U'_';
                break;
            default:
                // Qt's key values equal ASCII in this range, so Ctrl+/ passes '/'. Keys outside it
                // leave ch at 0 and are refused below.
                if (k >= 0x20 && k < 0x7f) ch = char32_t(k);
            }
            // The Shift that typed @ ^ _ is part of the character.
            m &= ~unsigned(term::Shift);
        }
        if (ch == 0) return false;
        m_term->text(ch, m);
        typed();
        return true;
    }

    QString text = event->text();
    // When Alt leaves the event without text, the character is made from the key code: Alt+B
    // yields 'b' and Alt+Shift+B yields 'B'.
    if (text.isEmpty() && alt && k >= 0x20 && k < 0x7f)
        text = QString(QChar(shift ? k : QChar(k).toLower().unicode()));
    if (text.isEmpty()) return false;
    const unsigned m = alt ? unsigned(term::Alt) : unsigned(term::NoMod);
    bool sent = false;
    for (const char32_t ch : text.toUcs4()) {
        if (ch < 0x20 || ch == 0x7f) continue;
        m_term->text(ch, m);
        sent = true;
    }
    if (!sent) return false;
    typed();
    return true;
}

// --- size and scrolling -------------------------------------------------------------

void TerminalView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const int fw = frameWidth();
    m_header->setGeometry(fw, fw, width() - 2 * fw, viewportMargins().top());
    fit_size();
}

// Turns the viewport's pixels into whole cells, with a floor of 20 columns and 5 rows for a very
// small window. At 8.4 by 17 px a cell, 800 by 400 px gives 95 columns and 23 rows.
void TerminalView::fit_size() {
    const QSize area = viewport()->size();
    const int cols = std::max(20, int(area.width() / m_cell_w));
    const int rows = std::max(5, area.height() / m_cell_h);
    if (cols != m_term->cols() || rows != m_term->rows()) {
        m_term->resize(rows, cols);
        // A new size can move text to other lines and columns, so stored places may no longer name
        // the same cells.
        m_anchor = m_end = {};
        m_has_match = false;
        refresh();
    }
    // Done even when the grid is unchanged, as the header's width decides where its text is
    // elided.
    set_title(QString::fromStdString(m_term->title()));
}

void TerminalView::set_title(const QString& title) {
    const QString size = QStringLiteral("%1×%2").arg(m_term->cols()).arg(m_term->rows());
    const QString text = title.isEmpty() ? size : title + QStringLiteral("   ") + size;
    m_header->setText(
        m_header->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(40, m_header->width() - 8)));
    m_header->setToolTip(title);
}

// The bar counts from the oldest line while m_scroll counts from the bottom: with 500 lines of
// history, m_scroll 0 is bar value 500 and m_scroll 20 is 480.
void TerminalView::update_scrollbar() {
    QScrollBar* bar = verticalScrollBar();
    const int back = m_term->scrollback_size();
    // Signals are blocked so that moving the bar from here does not come back through
    // scrollContentsBy().
    const QSignalBlocker quiet(bar);
    bar->setRange(0, back);
    bar->setPageStep(m_term->rows());
    bar->setSingleStep(1);
    bar->setValue(back - m_scroll);
}

// Runs when the user moves the bar. The deltas are ignored: m_scroll is worked out from the bar's
// value, the reverse of update_scrollbar(), and the view is redrawn rather than shifted.
void TerminalView::scrollContentsBy(int, int) {
    m_scroll =
        std::clamp(m_term->scrollback_size() - verticalScrollBar()->value(), 0, m_term->scrollback_size());
    viewport()->update();
}

void TerminalView::scroll_lines(int up) {
    const int to = std::clamp(m_scroll + up, 0, m_term->scrollback_size());
    if (to == m_scroll) return;
    m_scroll = to;
    update_scrollbar();
    viewport()->update();
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 40; // three lines a notch
    if (steps != 0) scroll_lines(steps);
    event->accept();
}

// Limits how often a busy device makes the view redraw. While the timer runs, further changes wait
// for it; otherwise it starts with what is left of the interval, which is 0 on the first call or
// after a quiet spell.
void TerminalView::schedule_repaint() {
    if (m_repaint.isActive()) return;
    const qint64 since = m_since_refresh.isValid() ? m_since_refresh.elapsed() : repaint_interval_ms;
    m_repaint.start(int(std::max<qint64>(0, repaint_interval_ms - since)));
}

void TerminalView::refresh() {
    m_repaint.stop();
    m_since_refresh.start();
    take_changes();
}

void TerminalView::take_changes() {
    const term::Changes ch = m_term->take_changes();
    bool all = ch.alt_screen || ch.scrollback_cut;
    if (ch.pushed > 0) {
        // Pushed lines move the screen's top on by as many, so a line keeps its absolute number:
        // with m_base 100, the top row becomes index -3 after 3 pushes, and 103 - 3 is still 100.
        m_base += ch.pushed;
        // A user who scrolled back keeps reading the same lines; at the bottom the view follows.
        if (m_scroll > 0) m_scroll += ch.pushed;
        all = true;
    }
    // History may be full or have been cut, so the position is brought back to lines that exist.
    m_scroll = std::clamp(m_scroll, 0, m_term->scrollback_size());
    update_scrollbar();
    if (ch.title) set_title(QString::fromStdString(m_term->title()));
    if (ch.bell) flash();
    if (all || m_flash) {
        viewport()->update();
        return;
    }
    QRegion region;
    const int w = viewport()->width();
    const int rows = int(ch.rows.size());
    for (int r = 0; r < rows; ++r)
        if (ch.rows[r] && r + m_scroll < m_term->rows())
            region += QRect(0, (r + m_scroll) * m_cell_h, w, m_cell_h);
    if (ch.cursor) {
        // Where the cursor was drawn and where it is now.
        const auto row_rect = [&](int r) { return QRect(0, r * m_cell_h, w, m_cell_h); };
        // Repainting just the new row would leave the old cursor standing where it was last drawn.
        if (m_cursor_drawn >= 0) region += row_rect(m_cursor_drawn);
        region += row_rect(m_term->cursor().row + m_scroll);
    }
    if (!region.isEmpty()) viewport()->update(region);
}

void TerminalView::flash() {
    m_flash = true;
    viewport()->update();
    // The timer is bound to this object, so it does not fire once the view is destroyed.
    QTimer::singleShot(flash_ms, this, [this] {
        m_flash = false;
        viewport()->update();
    });
}

// --- painting -----------------------------------------------------------------------

QColor TerminalView::color_of(const term::Color& c, bool foreground) const {
    switch (c.kind) {
    case term::Color::Rgb:
        return QColor(c.r, c.g, c.b);
    case term::Color::Indexed:
        return QColor::fromRgb(ansi::palette_rgb(c.index));
    case term::Color::Default:
        break;
    }
    // The caller says which default it needs; paintEvent() sets m_fg and m_bg before it draws a
    // row.
    return foreground ? m_fg : m_bg;
}

void TerminalView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    // The theme's colours for the default ones, as the receive view shows text.
    m_fg = palette().color(QPalette::Text);
    m_bg = palette().color(QPalette::Base);
    const QRect area = event->rect();
    p.fillRect(area, m_bg);
    const int rows = m_term->rows();
    // Just the rows that the exposed area touches are drawn: with 17 px cells, an area from y 34
    // to 67 covers rows 2 and 3.
    const int first = std::max(0, area.top() / m_cell_h);
    const int last = std::min(rows - 1, area.bottom() / m_cell_h);
    const term::Terminal::Cursor cursor = m_term->cursor();
    m_cursor_drawn = cursor.row + m_scroll;
    for (int r = first; r <= last; ++r) {
        // Index 0 is the screen's top row and negative ones reach into history: with m_scroll 3,
        // view row 0 shows line -3.
        const int i = r - m_scroll;
        const bool cursor_row = m_scroll + cursor.row == r && cursor.visible;
        paint_row(p, r, m_term->line(i), cursor_row ? cursor.col : -1);
    }
    if (m_flash) p.fillRect(viewport()->rect(), QColor(128, 128, 128, 110));
}

// Draws one row in runs of cells that look alike, then the cursor unless it is a filled block,
// which the colour swap in look_of() has made already. The caller must have filled the row with
// m_bg, and passes -1 as cursor_col for a row without a visible cursor.
void TerminalView::paint_row(QPainter& p, int row, const term::Line& line, int cursor_col) {
    const int y = row * m_cell_h;
    const qint64 abs_line = m_base + (row - m_scroll);
    const term::Terminal::Cursor cursor = m_term->cursor();
    const bool block_cursor = cursor_col >= 0 && cursor.shape == term::Terminal::Cursor::Block && m_focused;
    struct Look {
        QColor fg, bg;
        std::uint16_t flags = 0;
        bool operator==(const Look&) const = default;
    };
    const auto look_of = [&](int col, const term::Cell& c) {
        Look l{color_of(c.style.fg, true), color_of(c.style.bg, false), c.style.flags};
        // The order counts. Conceal comes after Reverse and makes both colours equal, so the later
        // swaps cannot reveal the text. A selected cell under the block cursor is swapped twice
        // and so shows its unselected colours.
        if (c.style.flags & term::Reverse) std::swap(l.fg, l.bg);
        if (c.style.flags & term::Conceal) l.fg = l.bg;
        const bool sel = selected(abs_line, col);
        if (sel) std::swap(l.fg, l.bg);
        if (block_cursor && col == cursor_col) std::swap(l.fg, l.bg);
        return l;
    };
    const int n = int(line.cells.size());
    int col = 0;
    while (col < n) {
        const term::Cell& c = line.cells[col];
        // A width of 0 marks a cell covered by the wide character to its left, which was drawn
        // across it.
        if (c.width == 0) {
            ++col;
            continue;
        }
        const Look look = look_of(col, c);
        // A run: narrow ASCII cells of one look, drawn as one string at the cell grid's start.
        int end = col;
        QString text;
        const bool simple = c.width == 1 && c.ch < 0x80;
        if (simple) {
            // The first pass compares the cell with itself, so the run gets at least one cell and
            // the outer loop moves on. Characters outside ASCII are drawn singly, since a fallback
            // font may give them a width unlike the cell's.
            while (end < n) {
                const term::Cell& d = line.cells[end];
                if (d.width != 1 || d.ch >= 0x80 || !(look_of(end, d) == look)) break;
                text += QChar(char16_t(d.ch == 0 ? U' ' : d.ch));
                ++end;
            }
        } else {
            text = to_qstring(c.ch == 0 ? U' ' : c.ch);
            end = col + std::max<int>(1, c.width);
        }
        const qreal x = col * m_cell_w;
        const qreal w = (end - col) * m_cell_w;
        const QRectF box(x, y, w, m_cell_h);
        if (look.bg != m_bg) p.fillRect(box, look.bg);
        // Blank runs skip the text but not the lines below, so underlined spaces still show their
        // underline.
        const bool blank = text.trimmed().isEmpty();
        if (!blank) {
            p.setFont(m_fonts[((look.flags & term::Bold) ? 1 : 0) | ((look.flags & term::Italic) ? 2 : 0)]);
            p.setPen(look.fg);
            if (simple)
                p.drawText(QPointF(x, y + m_ascent), text);
            else
                p.drawText(box, Qt::AlignCenter, text);
        }
        if (look.flags & (term::Underline | term::DoubleUnderline | term::Strike)) {
            p.setPen(QPen(look.fg, 1));
            const qreal under = y + m_ascent + 2;
            if (look.flags & (term::Underline | term::DoubleUnderline))
                p.drawLine(QPointF(x, under), QPointF(x + w, under));
            if (look.flags & term::DoubleUnderline)
                p.drawLine(QPointF(x, under + 2), QPointF(x + w, under + 2));
            if (look.flags & term::Strike) {
                const qreal mid = y + m_cell_h / 2.0;
                p.drawLine(QPointF(x, mid), QPointF(x + w, mid));
            }
        }
        col = end;
    }
    if (cursor_col >= 0 && !block_cursor) {
        const qreal x = cursor_col * m_cell_w;
        const QColor color = m_fg;
        switch (cursor.shape) {
        case term::Terminal::Cursor::Block:
            // Without the focus: an outline, so that the user sees the keys would not go there.
            p.setPen(QPen(color, 1));
            p.setBrush(Qt::NoBrush);
            // The half-pixel inset keeps the 1 px outline within the cell.
            p.drawRect(QRectF(x + 0.5, y + 0.5, m_cell_w - 1, m_cell_h - 1));
            break;
        case term::Terminal::Cursor::Underline:
            p.fillRect(QRectF(x, y + m_cell_h - 2, m_cell_w, 2), color);
            break;
        case term::Terminal::Cursor::Bar:
            p.fillRect(QRectF(x, y, 2, m_cell_h), color);
            break;
        }
    }
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    m_focused = true;
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    m_focused = false;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

// --- selection, copy and find -------------------------------------------------------

qint64 TerminalView::first_line() const {
    // The oldest line still held. Together with end_line(), which is exclusive, it bounds the
    // valid numbers: m_base 500, 200 lines of history and 24 rows give 300 up to 523.
    return m_base - m_term->scrollback_size();
}

qint64 TerminalView::end_line() const {
    return m_base + m_term->rows();
}

TerminalView::Place TerminalView::place_at(const QPoint& pos) const {
    const int row = std::clamp(pos.y() / m_cell_h, 0, m_term->rows() - 1);
    const int col = std::clamp(int(pos.x() / m_cell_w), 0, m_term->cols() - 1);
    return {m_base + row - m_scroll, col};
}

// The match is half-open and the selection takes in both ends: from column 4 to 7, a match covers
// 4, 5 and 6 while a selection covers 7 too. Equal anchor and end mean no selection.
bool TerminalView::selected(qint64 line, int col) const {
    const Place at{line, col};
    if (m_has_match && at >= m_match_from && at < m_match_to) return true;
    if (m_anchor == m_end) return false;
    const Place from = std::min(m_anchor, m_end), to = std::max(m_anchor, m_end);
    return at >= from && at <= to;
}

// Returns one line's text and, if asked, the cell column of each UTF-16 unit, as the two differ
// after wide characters: an a, a double-width character of one unit and a b give columns 0, 1 and
// 3. A line outside the held range gives empty text.
QString TerminalView::line_text(qint64 line, std::vector<int>* cols) const {
    QString out;
    if (cols) cols->clear();
    if (line < first_line() || line >= end_line()) return out;
    const term::Line l = m_term->line(int(line - m_base));
    for (int c = 0; c < int(l.cells.size()); ++c) {
        const term::Cell& cell = l.cells[c];
        if (cell.width == 0) continue;
        const QString s = to_qstring(cell.ch == 0 ? U' ' : cell.ch);
        out += s;
        if (cols)
            for (qsizetype k = 0; k < s.size(); ++k)
                cols->push_back(c);
    }
    return out;
}

QString TerminalView::selected_text() const {
    if (m_anchor == m_end) return {};
    const Place from = std::min(m_anchor, m_end), to = std::max(m_anchor, m_end);
    QString out;
    std::vector<int> cols;
    // Lines that have dropped out of history since the selection was made are passed over.
    for (qint64 line = std::max(from.line, first_line()); line <= to.line && line < end_line(); ++line) {
        const QString text = line_text(line, &cols);
        QString piece;
        for (qsizetype k = 0; k < text.size(); ++k) {
            const Place at{line, cols[std::size_t(k)]};
            if (at >= from && at <= to) piece += text.at(k);
        }
        // Blanks at a line's end are the screen's, not the device's text.
        while (piece.endsWith(QLatin1Char(' ')))
            piece.chop(1);
        out += piece;
        // A line flagged as continued is joined to the next without a newline, so a long wrapped
        // line is copied as one.
        const bool continued = m_term->line(int(line - m_base)).continued;
        if (line < to.line && !continued) out += QLatin1Char('\n');
    }
    return out;
}

QString TerminalView::all_text() const {
    QStringList lines;
    for (int i = -m_term->scrollback_size(); i < m_term->rows(); ++i)
        lines << QString::fromStdString(m_term->text(i));
    // The empty rows below the last written one are not part of the text.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Anchor and end start equal, which counts as no selection, so a plain click clears the
        // old one.
        m_anchor = m_end = place_at(event->position().toPoint());
        m_selecting = true;
        m_has_match = false;
        viewport()->update();
    } else if (event->button() == Qt::MiddleButton) {
        // The X11 primary selection, pasted as xterm does.
        QClipboard* board = QGuiApplication::clipboard();
        if (board->supportsSelection()) paste_text(board->text(QClipboard::Selection));
    }
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting) return;
    const QPoint pos = event->position().toPoint();
    // Dragging past the top or bottom scrolls on.
    if (pos.y() < 0)
        scroll_lines(1);
    else if (pos.y() > viewport()->height())
        scroll_lines(-1);
    // Worked out after any scrolling, as place_at() depends on m_scroll; the anchor is an absolute
    // line and stays on its text.
    m_end = place_at(pos);
    viewport()->update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_selecting) return;
    m_selecting = false;
    QClipboard* board = QGuiApplication::clipboard();
    const QString text = selected_text();
    if (!text.isEmpty() && board->supportsSelection()) board->setText(text, QClipboard::Selection);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The word under the pointer.
    const Place at = place_at(event->position().toPoint());
    std::vector<int> cols;
    const QString text = line_text(at.line, &cols);
    qsizetype k = 0;
    while (k < text.size() && cols[std::size_t(k)] < at.col)
        ++k;
    if (k >= text.size() || text.at(k).isSpace()) return;
    // The word is widened both ways to the nearest blanks: in "ls -la /tmp" a double click on
    // column 4 gives a = 3 and b = 5, which is "-la".
    qsizetype a = k, b = k;
    while (a > 0 && !text.at(a - 1).isSpace())
        --a;
    while (b + 1 < text.size() && !text.at(b + 1).isSpace())
        ++b;
    m_anchor = {at.line, cols[std::size_t(a)]};
    m_end = {at.line, cols[std::size_t(b)]};
    m_selecting = false;
    viewport()->update();
    QClipboard* board = QGuiApplication::clipboard();
    if (board->supportsSelection()) board->setText(selected_text(), QClipboard::Selection);
}

// Searches history and screen line by line, so a match cannot span two lines. Empty matches are
// skipped as in find(), which keeps this total in step with the number find() returns.
qsizetype TerminalView::count_matches(const QRegularExpression& re) const {
    if (!re.isValid() || re.pattern().isEmpty()) return 0;
    qsizetype n = 0;
    for (qint64 line = first_line(); line < end_line(); ++line) {
        const QString text = line_text(line);
        QRegularExpressionMatchIterator it = re.globalMatch(text);
        while (it.hasNext())
            if (it.next().capturedLength() > 0) ++n;
    }
    return n;
}

// Moves to the next match, or to the previous one with backward set, and wraps at the ends. It
// returns the match's number, counted from 1 at the oldest line, or 0 when nothing matches or the
// pattern is empty or invalid. The lines are searched afresh on each call, since they may have
// changed.
qsizetype TerminalView::find(const QRegularExpression& re, bool backward) {
    if (!re.isValid() || re.pattern().isEmpty()) return 0;
    // Every match as (from, to) places, in order; a view's worth of lines is small enough.
    struct Match {
        Place from, to;
    };
    std::vector<Match> all;
    std::vector<int> cols;
    for (qint64 line = first_line(); line < end_line(); ++line) {
        const QString text = line_text(line, &cols);
        QRegularExpressionMatchIterator it = re.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedLength() <= 0) continue;
            const qsizetype s = m.capturedStart(), e = m.capturedEnd();
            // The end is exclusive: "err" on columns 4 to 6 ends at 7. A match that reaches the
            // end of the text has no next unit to take a column from, so the grid's width is used.
            const int end_col = e < text.size() ? cols[std::size_t(e)] : m_term->cols();
            all.push_back({{line, cols[std::size_t(s)]}, {line, end_col}});
        }
    }
    if (all.empty()) {
        forget_match();
        return 0;
    }
    // From the current match, or from the bottom of the view when there is none.
    const Place here = m_has_match ? m_match_from : Place{backward ? end_line() : first_line() - 1, 0};
    std::size_t pick;
    if (backward) {
        auto it = std::find_if(all.rbegin(), all.rend(), [&](const Match& m) { return m.from < here; });
        // Turns the reverse iterator into a forward index. Of 5 matches with index 2 current, it
        // stands on index 1, so rend() - it is 2 and pick is 1. With nothing earlier, the last
        // match is taken.
        pick = it == all.rend() ? all.size() - 1 : std::size_t(all.rend() - it - 1);
    } else {
        auto it = std::find_if(all.begin(), all.end(), [&](const Match& m) { return m.from > here; });
        pick = it == all.end() ? 0 : std::size_t(it - all.begin());
    }
    m_has_match = true;
    m_match_from = all[pick].from;
    m_match_to = all[pick].to;
    // Into sight: the match's line in the middle of the view when it is outside it.
    const int i = int(m_match_from.line - m_base);
    if (i < -m_scroll || i >= m_term->rows() - m_scroll) {
        // A match at index -100 in a view of 24 rows gives 12 + 100 = 112, which puts it on view
        // row 12. Near either end of the history the clamp wins and the match sits off centre.
        m_scroll = std::clamp(m_term->rows() / 2 - i, 0, m_term->scrollback_size());
        update_scrollbar();
    }
    viewport()->update();
    return qsizetype(pick) + 1;
}

void TerminalView::forget_match() {
    if (!m_has_match) return;
    m_has_match = false;
    viewport()->update();
}

QMenu* TerminalView::create_context_menu() {
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(language::tr("Terminal copy"));
    copy->setEnabled(!selected_text().isEmpty());
    connect(copy, &QAction::triggered, this, &TerminalView::copy_selection);
    connect(menu->addAction(language::tr("Terminal paste")), &QAction::triggered, this,
            &TerminalView::paste_clipboard);
    connect(menu->addAction(language::tr("Terminal find")), &QAction::triggered, this,
            &TerminalView::find_requested);
    menu->addSeparator();
    // Emitted before the menu is returned, so a directly connected receiver can add its own
    // entries below the separator.
    Q_EMIT menu_requested(menu);
    return menu;
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = create_context_menu();
    // popup() returns at once, so the menu has to outlive this method. It deletes itself when
    // closed, or used menus would pile up as children of the view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
