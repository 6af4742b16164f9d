// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

namespace term {

namespace {

constexpr int min_rows = 5;
constexpr int min_cols = 20;
// libvterm keeps a screen of at most this many columns sensibly; a scrollback line stores
// columns as 16-bit numbers.
constexpr int max_cols = 4096;
constexpr int max_rows = 4096;

// libvterm marks the right half of a wide character with this value in chars[0].
constexpr std::uint32_t wide_tail = 0xFFFFFFFFu;

void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Reads one character of UTF-8 that this unit wrote itself (always well formed).
char32_t get_utf8(const char*& p) {
    const auto b = static_cast<unsigned char>(*p++);
    if (b < 0x80) return b;
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t c = b & (0x3F >> more);
    while (more--)
        c = (c << 6) | (static_cast<unsigned char>(*p++) & 0x3F);
    return c;
}

Color color_of(const VTermColor& c, bool fg) {
    Color out;
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return out;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.kind = Color::Indexed;
        out.index = c.indexed.idx;
    } else {
        out.kind = Color::Rgb;
        out.r = c.rgb.red;
        out.g = c.rgb.green;
        out.b = c.rgb.blue;
    }
    return out;
}

void to_vterm(const Color& c, bool fg, VTermColor& out) {
    switch (c.kind) {
    case Color::Default:
        vterm_color_indexed(&out, fg ? 7 : 0);
        out.type |= fg ? VTERM_COLOR_DEFAULT_FG : VTERM_COLOR_DEFAULT_BG;
        break;
    case Color::Indexed:
        vterm_color_indexed(&out, c.index);
        break;
    case Color::Rgb:
        vterm_color_rgb(&out, c.r, c.g, c.b);
        break;
    }
}

Cell cell_of(const VTermScreenCell& v) {
    Cell c;
    if (v.chars[0] == wide_tail) {
        c.ch = 0;
        c.width = 0;
    } else {
        // Combining characters (chars[1..]) are not kept: a cell shows its base character.
        c.ch = v.chars[0] ? char32_t(v.chars[0]) : U' ';
        c.width = v.width == 2 ? 2 : 1;
    }
    c.style.fg = color_of(v.fg, true);
    c.style.bg = color_of(v.bg, false);
    std::uint16_t f = 0;
    if (v.attrs.bold) f |= Bold;
    if (v.attrs.italic) f |= Italic;
    if (v.attrs.underline == VTERM_UNDERLINE_SINGLE) f |= Underline;
    if (v.attrs.underline >= VTERM_UNDERLINE_DOUBLE) f |= DoubleUnderline;
    if (v.attrs.blink) f |= Blink;
    if (v.attrs.reverse) f |= Reverse;
    if (v.attrs.strike) f |= Strike;
    c.style.flags = f;
    return c;
}

// A blank that shows nothing but the background: dropped at a line's end in the scrollback.
bool invisible_blank(const Cell& c) {
    return c.ch == U' ' && c.width == 1 && c.style.bg.kind == Color::Default &&
           !(c.style.flags & (Reverse | Underline | DoubleUnderline | Strike));
}

// A scrollback line in one allocation: a flags byte, the number of style runs (2 bytes),
// the runs (column: 2 bytes, fg and bg: 4 bytes each, flags: 2 bytes), then one UTF-8
// character per cell up to the last visible one, the right half of a wide character as NUL.
constexpr std::size_t run_size = 12;

void put_color(std::string& out, const Color& c) {
    out += char(c.kind);
    out += char(c.kind == Color::Indexed ? c.index : c.r);
    out += char(c.g);
    out += char(c.b);
}

Color get_color(const unsigned char* p) {
    Color c;
    c.kind = Color::Kind(p[0]);
    if (c.kind == Color::Indexed) {
        c.index = p[1];
    } else if (c.kind == Color::Rgb) {
        c.r = p[1];
        c.g = p[2];
        c.b = p[3];
    }
    return c;
}

std::string pack_line(const std::vector<Cell>& cells, bool continued) {
    std::size_t end = cells.size();
    while (end > 0 && invisible_blank(cells[end - 1]))
        --end;
    // A wide character's right half never ends a stored line without its left half.
    std::string runs;
    std::uint16_t n_runs = 0;
    Style current;
    std::string text;
    text.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        const Cell& c = cells[i];
        if (!(c.style == current)) {
            current = c.style;
            runs += char(i & 0xFF);
            runs += char(i >> 8);
            put_color(runs, current.fg);
            put_color(runs, current.bg);
            runs += char(current.flags & 0xFF);
            runs += char(current.flags >> 8);
            ++n_runs;
        }
        if (c.width == 0)
            text += '\0';
        else
            put_utf8(text, c.ch);
    }
    std::string out;
    out.reserve(3 + runs.size() + text.size());
    out += char(continued ? 1 : 0);
    out += char(n_runs & 0xFF);
    out += char(n_runs >> 8);
    out += runs;
    out += text;
    return out;
}

bool packed_continued(const std::string& p) {
    return p[0] & 1;
}

// The cells of a stored line at a width of `cols`.
Line unpack_line(const std::string& p, int cols) {
    Line line;
    line.continued = packed_continued(p);
    line.cells.assign(std::size_t(cols), Cell{});
    const auto* u = reinterpret_cast<const unsigned char*>(p.data());
    const std::size_t n_runs = u[1] | (u[2] << 8);
    const unsigned char* run = u + 3;
    const char* t = p.data() + 3 + n_runs * run_size;
    const char* t_end = p.data() + p.size();
    std::size_t next_run = 0;
    Style style;
    int col = 0;
    while (t < t_end && col < cols) {
        while (next_run < n_runs) {
            const unsigned char* r = run + next_run * run_size;
            if ((r[0] | (r[1] << 8)) > col) break;
            style.fg = get_color(r + 2);
            style.bg = get_color(r + 6);
            style.flags = std::uint16_t(r[10] | (r[11] << 8));
            ++next_run;
        }
        Cell& c = line.cells[std::size_t(col)];
        c.style = style;
        if (*t == '\0') {
            ++t;
            c.ch = 0;
            c.width = 0;
        } else {
            c.ch = get_utf8(t);
            c.width = 1;
        }
        ++col;
    }
    // Widths of the left halves: a cell followed by a right half is wide.
    for (int i = 0; i < cols; ++i) {
        Cell& c = line.cells[std::size_t(i)];
        if (c.width != 0) continue;
        if (i > 0 && line.cells[std::size_t(i - 1)].width == 1 && line.cells[std::size_t(i - 1)].ch != 0)
            line.cells[std::size_t(i - 1)].width = 2;
        else
            c = Cell{}; // a right half whose left half is gone
    }
    // A wide character cut at the right edge shows as a blank.
    if (cols > 0 && line.cells.back().width == 2) line.cells.back() = Cell{};
    return line;
}

// The text of a stored line as line() shows it at a width of `cols`.
std::string packed_text(const std::string& p, int cols) {
    const auto* u = reinterpret_cast<const unsigned char*>(p.data());
    const std::size_t n_runs = u[1] | (u[2] << 8);
    const char* t = p.data() + 3 + n_runs * run_size;
    const char* end = p.data() + p.size();
    std::string out;
    int col = 0;
    while (t < end && col < cols) {
        const char* start = t;
        if (*t == '\0') {
            ++t;
        } else {
            get_utf8(t);
            // A wide character whose right half is cut off shows as a blank.
            if (col == cols - 1 && t < end && *t == '\0')
                out += ' ';
            else
                out.append(start, std::size_t(t - start));
        }
        ++col;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

struct Terminal::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    int rows = 0;
    int cols = 0;

    int sb_limit = 0;
    std::deque<std::string> scrollback; // oldest first
    std::vector<bool> wrapped;          // per screen row: it went on into the next one

    std::string output;
    std::string* capture = nullptr; // probes of libvterm's modes write here instead
    bool in_feed = false;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    double tokens = double(answer_budget);
    std::chrono::steady_clock::time_point refilled{};
    bool clock_started = false;
    std::uint64_t dropped = 0;

    Backspace backspace = Backspace::Del;
    Enter enter = Enter::Cr;

    Cursor cursor;
    bool alt = false;
    std::string title;

    Changes changes;

    // Wrap detection: libvterm 0.1.4 does not report a line that wrapped. A glyph drawn at
    // a row's last column followed by a glyph at the next row's first column with no
    // cursor movement between them is a wrap (each cursor movement by a control or a
    // sequence is reported, the move of a wrap is not).
    int last_glyph_row = -1;

    // The window title, read from the bytes before libvterm sees them: libvterm 0.1.4 loses
    // an OSC string that arrives in more than one piece, as a serial line delivers it.
    enum class Osc : std::uint8_t { Normal, Esc, Body, BodyEsc } osc = Osc::Normal;
    std::string osc_text;
    static constexpr std::size_t max_osc = 1024;

    void scan_osc(std::string_view s) {
        std::size_t i = 0;
        const std::size_t n = s.size();
        while (i < n) {
            switch (osc) {
            case Osc::Normal: {
                const void* e = std::memchr(s.data() + i, 0x1B, n - i);
                if (!e) return;
                i = std::size_t(static_cast<const char*>(e) - s.data()) + 1;
                osc = Osc::Esc;
                break;
            }
            case Osc::Esc: {
                const char c = s[i++];
                if (c == ']') {
                    osc = Osc::Body;
                    osc_text.clear();
                } else if (c != '\x1b') {
                    osc = Osc::Normal;
                }
                break;
            }
            case Osc::Body: {
                const char c = s[i++];
                if (c == '\x07') {
                    osc_done();
                    osc = Osc::Normal;
                } else if (c == '\x1b') {
                    osc = Osc::BodyEsc;
                } else if (c == '\x18' || c == '\x1a') {
                    osc = Osc::Normal; // cancelled
                } else if (osc_text.size() < max_osc) {
                    osc_text += c;
                }
                break;
            }
            case Osc::BodyEsc: {
                const char c = s[i++];
                if (c == '\\') {
                    osc_done();
                    osc = Osc::Normal;
                } else if (c == ']') {
                    osc = Osc::Body;
                    osc_text.clear();
                } else {
                    osc = c == '\x1b' ? Osc::Esc : Osc::Normal;
                }
                break;
            }
            }
        }
    }

    void osc_done() {
        if (osc_text.size() < 2 || (osc_text[0] != '0' && osc_text[0] != '2') || osc_text[1] != ';') return;
        std::string t = osc_text.substr(2);
        if (t != title) {
            title = std::move(t);
            changes.title = true;
        }
    }

    // Lines given back to the screen during a resize, in order (for their wrap flags).
    bool in_resize = false;
    std::vector<bool> popped;

    void mark(int from, int to) {
        from = std::max(from, 0);
        to = std::min(to, int(changes.rows.size()));
        for (int r = from; r < to; ++r)
            changes.rows[std::size_t(r)] = true;
    }

    void mark_all() { changes.rows.assign(std::size_t(rows), true); }

    void trim_scrollback() {
        if (int(scrollback.size()) > sb_limit) {
            scrollback.erase(scrollback.begin(),
                             scrollback.begin() + (std::ptrdiff_t(scrollback.size()) - sb_limit));
            changes.scrollback_cut = true;
        }
    }

    void answer(const char* s, std::size_t len) {
        const auto t = now();
        if (!clock_started) {
            clock_started = true;
            refilled = t;
        } else if (t > refilled) {
            const double secs = std::chrono::duration<double>(t - refilled).count();
            tokens = std::min(double(answer_budget), tokens + secs * double(answer_budget));
            refilled = t;
        }
        if (double(len) > tokens) {
            ++dropped;
            return;
        }
        tokens -= double(len);
        output.append(s, len);
    }

    // What libvterm would send for a key right now (its modes decide), without sending it.
    std::string probe(void (*f)(VTerm*, int), int arg) {
        std::string got;
        capture = &got;
        f(vt, arg);
        capture = nullptr;
        return got;
    }

    // --- libvterm callbacks ---
    static int on_damage(VTermRect r, void* user) {
        auto* d = static_cast<Impl*>(user);
        d->mark(r.start_row, r.end_row);
        if (r.end_row == r.start_row + 1 && r.start_col == 0 && r.end_col <= 2 && d->last_glyph_row >= 0 &&
            r.start_row == d->last_glyph_row + 1) {
            d->wrapped[std::size_t(d->last_glyph_row)] = true;
            d->last_glyph_row = -1;
        }
        if (r.end_col >= d->cols) {
            // The last column written or erased again: the row ends here unless a wrap follows.
            const int end = std::min(r.end_row, int(d->wrapped.size()));
            for (int row = std::max(r.start_row, 0); row < end; ++row)
                d->wrapped[std::size_t(row)] = false;
            if (r.end_row == r.start_row + 1 && r.start_col >= d->cols - 2 && r.start_row >= 0 &&
                r.start_row < int(d->wrapped.size()))
                d->last_glyph_row = r.start_row;
        }
        return 1;
    }

    static int on_moverect(VTermRect dest, VTermRect src, void* user) {
        auto* d = static_cast<Impl*>(user);
        d->mark(dest.start_row, dest.end_row);
        if (src.start_col == 0 && src.end_col >= d->cols) {
            // Whole rows moved: their wrap flags go with them.
            const int n = src.end_row - src.start_row;
            const int size = int(d->wrapped.size());
            std::vector<bool> moved;
            for (int i = 0; i < n; ++i) {
                const int s = src.start_row + i;
                moved.push_back(s >= 0 && s < size ? bool(d->wrapped[std::size_t(s)]) : false);
            }
            // Rows left behind by the move are erased by libvterm.
            for (int i = 0; i < n; ++i) {
                const int s = src.start_row + i;
                if (s >= 0 && s < size) d->wrapped[std::size_t(s)] = false;
            }
            for (int i = 0; i < n; ++i) {
                const int t = dest.start_row + i;
                if (t >= 0 && t < size) d->wrapped[std::size_t(t)] = moved[std::size_t(i)];
            }
            if (d->last_glyph_row >= src.start_row && d->last_glyph_row < src.end_row) {
                d->last_glyph_row += dest.start_row - src.start_row;
            } else {
                d->last_glyph_row = -1;
            }
        } else {
            d->last_glyph_row = -1;
        }
        return 1;
    }

    static int on_movecursor(VTermPos pos, VTermPos, int visible, void* user) {
        auto* d = static_cast<Impl*>(user);
        d->last_glyph_row = -1;
        d->cursor.row = pos.row;
        d->cursor.col = pos.col;
        d->changes.cursor = true;
        return 1;
    }

    static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* d = static_cast<Impl*>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            if (d->cursor.visible != bool(val->boolean)) d->changes.cursor = true;
            d->cursor.visible = val->boolean;
            break;
        case VTERM_PROP_CURSORSHAPE: {
            const Cursor::Shape s = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? Cursor::Underline
                                    : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? Cursor::Bar
                                                                                     : Cursor::Block;
            if (s != d->cursor.shape) d->changes.cursor = true;
            d->cursor.shape = s;
            break;
        }
        case VTERM_PROP_ALTSCREEN:
            if (d->alt != bool(val->boolean)) {
                d->alt = val->boolean;
                d->changes.alt_screen = true;
                d->mark_all();
            }
            break;
        default:
            break;
        }
        return 1;
    }

    static int on_bell(void* user) {
        static_cast<Impl*>(user)->changes.bell = true;
        return 1;
    }

    static int on_resize(int, int, void*) { return 1; }

    static int on_pushline(int ncols, const VTermScreenCell* cells, void* user) {
        auto* d = static_cast<Impl*>(user);
        const bool cont = !d->wrapped.empty() && d->wrapped[0];
        if (d->sb_limit <= 0) return 1;
        std::vector<Cell> line;
        line.reserve(std::size_t(ncols));
        for (int i = 0; i < ncols; ++i)
            line.push_back(cell_of(cells[i]));
        d->scrollback.push_back(pack_line(line, cont));
        ++d->changes.pushed;
        d->trim_scrollback();
        return 1;
    }

    static int on_popline(int ncols, VTermScreenCell* cells, void* user) {
        auto* d = static_cast<Impl*>(user);
        if (d->scrollback.empty()) return 0;
        const Line line = unpack_line(d->scrollback.back(), ncols);
        d->popped.push_back(line.continued);
        d->scrollback.pop_back();
        for (int i = 0; i < ncols; ++i) {
            const Cell& c = line.cells[std::size_t(i)];
            VTermScreenCell& v = cells[i];
            std::memset(&v, 0, sizeof v);
            v.chars[0] = c.width == 0 ? wide_tail : std::uint32_t(c.ch);
            v.width = c.width == 2 && i + 1 < ncols ? 2 : 1;
            to_vterm(c.style.fg, true, v.fg);
            to_vterm(c.style.bg, false, v.bg);
            v.attrs.bold = (c.style.flags & Bold) != 0;
            v.attrs.italic = (c.style.flags & Italic) != 0;
            v.attrs.underline = (c.style.flags & DoubleUnderline) ? VTERM_UNDERLINE_DOUBLE
                                : (c.style.flags & Underline)     ? VTERM_UNDERLINE_SINGLE
                                                                  : VTERM_UNDERLINE_OFF;
            v.attrs.blink = (c.style.flags & Blink) != 0;
            v.attrs.reverse = (c.style.flags & Reverse) != 0;
            v.attrs.strike = (c.style.flags & Strike) != 0;
        }
        return 1;
    }

    static void on_output(const char* s, std::size_t len, void* user) {
        auto* d = static_cast<Impl*>(user);
        if (d->capture)
            d->capture->append(s, len);
        else if (d->in_feed)
            d->answer(s, len);
        else
            d->output.append(s, len);
    }

    static constexpr VTermScreenCallbacks callbacks = {
        on_damage, on_moverect, on_movecursor, on_settermprop, on_bell, on_resize, on_pushline, on_popline,
    };
};

Terminal::Terminal(int rows, int cols, int scrollback_limit) : d(std::make_unique<Impl>()) {
    d->rows = std::clamp(rows, min_rows, max_rows);
    d->cols = std::clamp(cols, min_cols, max_cols);
    d->sb_limit = std::max(scrollback_limit, 0);
    d->vt = vterm_new(d->rows, d->cols);
    vterm_set_utf8(d->vt, 1);
    vterm_output_set_callback(d->vt, &Impl::on_output, d.get());
    d->screen = vterm_obtain_screen(d->vt);
    d->state = vterm_obtain_state(d->vt);
    vterm_screen_set_callbacks(d->screen, &Impl::callbacks, d.get());
    // Cell damage keeps the order of glyphs and scrolls that the wrap detection reads.
    vterm_screen_set_damage_merge(d->screen, VTERM_DAMAGE_CELL);
    vterm_screen_enable_altscreen(d->screen, 1);
    vterm_screen_reset(d->screen, 1);
    d->wrapped.assign(std::size_t(d->rows), false);
    d->mark_all();
    d->cursor = Cursor{};
}

Terminal::~Terminal() {
    if (d->vt) vterm_free(d->vt);
}

void Terminal::feed(std::string_view utf8) {
    if (utf8.empty()) return;
    d->scan_osc(utf8);
    d->in_feed = true;
    vterm_input_write(d->vt, utf8.data(), utf8.size());
    vterm_screen_flush_damage(d->screen);
    d->in_feed = false;
}

std::uint64_t Terminal::answers_dropped() const {
    return d->dropped;
}

void Terminal::set_clock(std::function<std::chrono::steady_clock::time_point()> now) {
    d->now = std::move(now);
    d->clock_started = false;
    d->tokens = double(answer_budget);
}

std::string Terminal::take_output() {
    return std::exchange(d->output, std::string());
}

void Terminal::key(Key k, unsigned mods) {
    mods &= (Shift | Alt | Ctrl);
    const auto vmod = VTermModifier(mods);
    const std::string esc = (mods & Alt) ? "\x1b" : "";
    switch (k) {
    case Key::None:
        return;
    case Key::Enter:
        d->output += esc;
        d->output += d->enter == Enter::Cr ? "\r" : d->enter == Enter::Lf ? "\n" : "\r\n";
        return;
    case Key::Backspace: {
        // Ctrl gives the other one, as in xterm-like terminals.
        const bool del = (d->backspace == Backspace::Del) != bool(mods & Ctrl);
        d->output += esc;
        d->output += del ? '\x7f' : '\b';
        return;
    }
    case Key::Tab:
        d->output += esc;
        d->output += (mods & Shift) ? "\x1b[Z" : "\t";
        return;
    case Key::Escape:
        d->output += esc;
        d->output += '\x1b';
        return;
    case Key::KpEnter: {
        // In the keypad application mode libvterm sends ESC O M; otherwise it is Enter.
        const std::string app =
            d->probe([](VTerm* vt, int) { vterm_keyboard_key(vt, VTERM_KEY_KP_ENTER, VTERM_MOD_NONE); }, 0);
        if (app.size() > 1 && app[0] == '\x1b') {
            vterm_keyboard_key(d->vt, VTERM_KEY_KP_ENTER, vmod);
        } else {
            key(Key::Enter, mods);
        }
        return;
    }
    default:
        break;
    }
    VTermKey vk = VTERM_KEY_NONE;
    switch (k) {
    case Key::Up:
        vk = VTERM_KEY_UP;
        break;
    case Key::Down:
        vk = VTERM_KEY_DOWN;
        break;
    case Key::Left:
        vk = VTERM_KEY_LEFT;
        break;
    case Key::Right:
        vk = VTERM_KEY_RIGHT;
        break;
    case Key::Insert:
        vk = VTERM_KEY_INS;
        break;
    case Key::Delete:
        vk = VTERM_KEY_DEL;
        break;
    case Key::Home:
        vk = VTERM_KEY_HOME;
        break;
    case Key::End:
        vk = VTERM_KEY_END;
        break;
    case Key::PageUp:
        vk = VTERM_KEY_PAGEUP;
        break;
    case Key::PageDown:
        vk = VTERM_KEY_PAGEDOWN;
        break;
    default:
        if (k >= Key::F1 && k <= Key::F12)
            vk = VTermKey(VTERM_KEY_FUNCTION(1 + int(k) - int(Key::F1)));
        else if (k >= Key::Kp0 && k <= Key::KpEqual)
            vk = VTermKey(VTERM_KEY_KP_0 + (int(k) - int(Key::Kp0)));
        break;
    }
    if (vk != VTERM_KEY_NONE) vterm_keyboard_key(d->vt, vk, vmod);
}

void Terminal::text(char32_t ch, unsigned mods) {
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return;
    std::string& out = d->output;
    if (mods & Ctrl) {
        int ctrl = -1;
        if (ch >= U'a' && ch <= U'z')
            ctrl = int(ch - U'a' + 1);
        else if (ch >= U'A' && ch <= U'Z')
            ctrl = int(ch - U'A' + 1);
        else if (ch == U'@' || ch == U' ' || ch == U'2')
            ctrl = 0;
        else if (ch == U'[' || ch == U'3')
            ctrl = 0x1B;
        else if (ch == U'\\' || ch == U'4')
            ctrl = 0x1C;
        else if (ch == U']' || ch == U'5')
            ctrl = 0x1D;
        else if (ch == U'^' || ch == U'6' || ch == U'~')
            ctrl = 0x1E;
        else if (ch == U'_' || ch == U'7' || ch == U'/')
            ctrl = 0x1F;
        else if (ch == U'?' || ch == U'8')
            ctrl = 0x7F;
        if (ctrl >= 0) {
            if (mods & Alt) out += '\x1b';
            out += char(ctrl);
            return;
        }
        // Other characters with Ctrl go as typed, as xterm sends them by default.
    }
    if (mods & Alt) out += '\x1b';
    put_utf8(out, ch);
}

void Terminal::paste(std::string_view utf8) {
    const bool bracketed = bracketed_paste();
    const std::string_view nl = d->enter == Enter::Cr ? "\r" : d->enter == Enter::Lf ? "\n" : "\r\n";
    std::string& out = d->output;
    if (bracketed) out += "\x1b[200~";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\r') {
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
            out += nl;
        } else if (c == '\n') {
            out += nl;
        } else {
            out += c;
        }
    }
    if (bracketed) out += "\x1b[201~";
}

void Terminal::set_backspace(Backspace b) {
    d->backspace = b;
}

void Terminal::set_enter(Enter e) {
    d->enter = e;
}

bool Terminal::bracketed_paste() const {
    // libvterm tracks the mode (DECSET 2004) and writes the start marker only when it is on.
    return !d->probe([](VTerm* vt, int) { vterm_keyboard_start_paste(vt); }, 0).empty();
}

void Terminal::resize(int rows, int cols) {
    rows = std::clamp(rows, min_rows, max_rows);
    cols = std::clamp(cols, min_cols, max_cols);
    if (rows == d->rows && cols == d->cols) return;
    d->wrapped.resize(std::size_t(std::max(rows, d->rows)), false);
    d->popped.clear();
    d->in_resize = true;
    d->changes.rows.assign(std::size_t(std::max(rows, d->rows)), false);
    d->cols = std::min(cols, d->cols); // the wrap detection reads the narrower width meanwhile
    vterm_set_size(d->vt, rows, cols);
    vterm_screen_flush_damage(d->screen);
    d->in_resize = false;
    d->rows = rows;
    d->cols = cols;
    d->wrapped.resize(std::size_t(rows), false);
    // Lines given back from the scrollback: the last one given is the top row.
    const int n = std::min<int>(int(d->popped.size()), rows);
    for (int i = 0; i < n; ++i)
        d->wrapped[std::size_t(n - 1 - i)] = d->popped[std::size_t(i)];
    if (!d->popped.empty()) d->changes.scrollback_cut = true;
    d->popped.clear();
    d->last_glyph_row = -1;
    VTermPos pos;
    vterm_state_get_cursorpos(d->state, &pos);
    d->cursor.row = pos.row;
    d->cursor.col = pos.col;
    d->changes.cursor = true;
    d->mark_all();
}

int Terminal::rows() const {
    return d->rows;
}

int Terminal::cols() const {
    return d->cols;
}

void Terminal::set_scrollback_limit(int lines) {
    d->sb_limit = std::max(lines, 0);
    d->trim_scrollback();
}

int Terminal::scrollback_size() const {
    return int(d->scrollback.size());
}

Line Terminal::line(int i) const {
    if (i < 0) {
        const int n = int(d->scrollback.size());
        if (-i > n) return Line{std::vector<Cell>(std::size_t(d->cols)), false};
        return unpack_line(d->scrollback[std::size_t(n + i)], d->cols);
    }
    Line line;
    line.cells.resize(std::size_t(d->cols));
    if (i >= d->rows) return line;
    line.continued = d->wrapped[std::size_t(i)];
    VTermScreenCell v;
    for (int c = 0; c < d->cols; ++c) {
        if (vterm_screen_get_cell(d->screen, VTermPos{i, c}, &v)) line.cells[std::size_t(c)] = cell_of(v);
    }
    // A wide character at the right edge (possible after a resize) has no right half.
    if (line.cells.back().width == 2) line.cells.back() = Cell{};
    return line;
}

std::string Terminal::text(int i) const {
    if (i < 0) {
        const int n = int(d->scrollback.size());
        if (-i > n) return {};
        return packed_text(d->scrollback[std::size_t(n + i)], d->cols);
    }
    const Line l = line(i);
    std::string out;
    for (const Cell& c : l.cells)
        if (c.width != 0) put_utf8(out, c.ch);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

Terminal::Cursor Terminal::cursor() const {
    return d->cursor;
}

bool Terminal::alt_screen() const {
    return d->alt;
}

const std::string& Terminal::title() const {
    return d->title;
}

Changes Terminal::take_changes() {
    Changes c = std::move(d->changes);
    d->changes = Changes{};
    d->changes.rows.assign(std::size_t(d->rows), false);
    c.rows.resize(std::size_t(d->rows), true);
    return c;
}

void Terminal::clear() {
    // Blanked by the emulator itself, so the device's modes and pen stay as they were.
    const bool was = d->in_feed;
    d->in_feed = false;
    static constexpr char blank[] = "\x1b[H\x1b[2J";
    vterm_input_write(d->vt, blank, sizeof blank - 1);
    vterm_screen_flush_damage(d->screen);
    d->in_feed = was;
    d->wrapped.assign(std::size_t(d->rows), false);
    d->last_glyph_row = -1;
    if (!d->scrollback.empty()) d->changes.scrollback_cut = true;
    d->scrollback.clear();
    d->changes.cursor = true;
    d->mark_all();
}

} // namespace term
