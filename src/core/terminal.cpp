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
// Far beyond any window; a scrollback line stores its style runs' columns in 16 bits.
constexpr int max_cols = 4096;
constexpr int max_rows = 4096;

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

// A blank that shows nothing but the background: dropped at a line's end in the scrollback.
bool invisible_blank(const Cell& c) {
    return c.ch == U' ' && c.width == 1 && c.style.bg.kind == Color::Default &&
           !(c.style.flags & (Reverse | Underline | DoubleUnderline | Strike));
}

// A scrollback line in one allocation: a flags byte, the number of style runs (2 bytes),
// the runs (column: 2 bytes, fg and bg: 4 bytes each, flags: 2 bytes), then one UTF-8
// character per cell up to the last visible one, the right half of a wide character as NUL.
constexpr std::size_t run_size = 12;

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

char* put_utf8(char* out, char32_t c) {
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

char* put_color(char* out, const Color& c) {
    *out++ = char(c.kind);
    *out++ = char(c.kind == Color::Indexed ? c.index : c.r);
    *out++ = char(c.g);
    *out++ = char(c.b);
    return out;
}

bool same_style(const Style& a, const Style& b) {
    static_assert(sizeof(Style) == 12, "Style compared as bytes has no padding");
    return std::memcmp(&a, &b, sizeof(Style)) == 0;
}

// `scratch` is reused from line to line; the result is allocated at its exact size.
std::string pack_line(const std::vector<Cell>& cells, bool continued, std::vector<char>& scratch) {
    std::size_t end = cells.size();
    while (end > 0 && invisible_blank(cells[end - 1]))
        --end;
    // Text first, from a fixed offset; runs after it; then moved into place.
    const std::size_t text_at = 3;
    scratch.resize(text_at + end * 4 + (end + 1) * run_size);
    char* const begin = scratch.data();
    char* text = begin + text_at;
    char* const runs = begin + text_at + end * 4;
    char* run = runs;
    Style current;
    for (std::size_t i = 0; i < end; ++i) {
        const Cell& c = cells[i];
        if (!same_style(c.style, current)) {
            current = c.style;
            *run++ = char(i & 0xFF);
            *run++ = char(i >> 8);
            run = put_color(run, current.fg);
            run = put_color(run, current.bg);
            *run++ = char(current.flags & 0xFF);
            *run++ = char(current.flags >> 8);
        }
        if (c.width == 0)
            *text++ = '\0';
        else if (c.ch < 0x80)
            *text++ = char(c.ch);
        else
            text = put_utf8(text, c.ch);
    }
    const std::size_t n_runs = std::size_t(run - runs) / run_size;
    const std::size_t text_len = std::size_t(text - (begin + text_at));
    std::string out(3 + std::size_t(run - runs) + text_len, '\0');
    out[0] = char(continued ? 1 : 0);
    out[1] = char(n_runs & 0xFF);
    out[2] = char(n_runs >> 8);
    std::memcpy(out.data() + 3, runs, std::size_t(run - runs));
    std::memcpy(out.data() + 3 + std::size_t(run - runs), begin + text_at, text_len);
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

// The length of the well-formed UTF-8 character at s[i] (a lead byte): > 0 when complete,
// 0 when s ends while it is still a valid start, otherwise minus the length of its longest
// valid start (at least 1), which stands for one U+FFFD.
int utf8_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (i + std::size_t(k) >= s.size()) return 0;
        const auto c = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return -k;
    }
    return len;
}

// One screen row: its cells, which of them are protected against selective erase (kept
// only once a protected character was written), and whether it went on into the next row.
struct Row {
    std::vector<Cell> cells;
    std::vector<bool> prot;
    bool wrapped = false;
};

} // namespace

// The screen is kept here on libvterm's state layer (parser, cursor, modes, pen) rather
// than in libvterm's screen layer: a scroll there moves every cell of the screen in memory
// and a scrolled-out line is read out cell by cell, which made a flood of lines several
// times slower than the parser itself. Here a scroll moves rows.
struct Terminal::Impl {
    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    int rows = 0;
    int cols = 0;

    std::vector<Row> primary;
    std::vector<Row> alternate;
    std::vector<Row>* buf = &primary;

    Style pen;
    bool reverse_screen = false;

    int sb_limit = 0;
    std::deque<std::string> scrollback; // oldest first
    std::vector<char> scratch;

    std::string held; // the start of a character that the next write finishes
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

    // Wrap detection: libvterm 0.1.4 does not report a line that wrapped. A glyph drawn in
    // a row's last column followed by one in the next row's first column with no cursor
    // movement between them is a wrap (every move by a control or a sequence is reported,
    // the move of a wrap is not). A write that ends at a row's end reports the cursor on
    // its last glyph or just after it: that is no movement.
    int last_glyph_row = -1;
    int last_glyph_col = -1;
    int last_glyph_width = 1;

    Cell blank() const {
        Cell c;
        c.style.bg = pen.bg;
        return c;
    }

    void mark(int from, int to) {
        from = std::max(from, 0);
        to = std::min(to, int(changes.rows.size()));
        for (int r = from; r < to; ++r)
            changes.rows[std::size_t(r)] = true;
    }

    void mark_all() { changes.rows.assign(std::size_t(rows), true); }

    static std::vector<Row> make_rows(int rows, int cols) {
        std::vector<Row> v(static_cast<std::size_t>(rows));
        for (Row& r : v)
            r.cells.assign(std::size_t(cols), Cell{});
        return v;
    }

    // A wide character's halves stay together: a half left alone becomes a blank.
    static void fix_row(Row& row) {
        auto& c = row.cells;
        const std::size_t n = c.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (c[i].width == 0 && (i == 0 || c[i - 1].width != 2)) {
                c[i].ch = U' ';
                c[i].width = 1;
            } else if (c[i].width == 2 && (i + 1 >= n || c[i + 1].width != 0)) {
                c[i].ch = U' ';
                c[i].width = 1;
            }
        }
    }

    // Before cells [from, to) of a row are replaced: halves of wide characters outside
    // the range lose their partner.
    static void cut_edges(Row& row, int from, int to) {
        auto& c = row.cells;
        const int n = int(c.size());
        if (from > 0 && from < n && c[std::size_t(from)].width == 0) {
            c[std::size_t(from - 1)].ch = U' ';
            c[std::size_t(from - 1)].width = 1;
        }
        if (to > 0 && to < n && c[std::size_t(to)].width == 0) {
            c[std::size_t(to)].ch = U' ';
            c[std::size_t(to)].width = 1;
        }
    }

    void push_line(const Row& row) {
        if (sb_limit <= 0) return;
        scrollback.push_back(pack_line(row.cells, row.wrapped, scratch));
        ++changes.pushed;
        trim_scrollback();
    }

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
    std::string probe(void (*f)(VTerm*)) {
        std::string got;
        capture = &got;
        f(vt);
        capture = nullptr;
        return got;
    }

    // --- the title (see scan_osc) ---
    enum class Osc : std::uint8_t { Normal, Esc, Body, BodyEsc } osc = Osc::Normal;
    std::string osc_text;
    static constexpr std::size_t max_osc = 1024;

    // The window title, read from the bytes before libvterm sees them: libvterm 0.1.4 loses
    // an OSC string that arrives in more than one piece, as a serial line delivers it.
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
                } else if (osc_text.size() < max_osc && static_cast<unsigned char>(c) >= 0x20) {
                    osc_text += c; // controls inside are no part of a title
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
        if (osc_text.size() >= max_osc) {
            // Cut at the bound: no half character at the end.
            std::size_t start = t.size();
            while (start > 0 && t.size() - start < 4 &&
                   (static_cast<unsigned char>(t[start - 1]) & 0xC0) == 0x80)
                --start;
            if (start > 0 && static_cast<unsigned char>(t[start - 1]) >= 0xC0 && utf8_at(t, start - 1) <= 0)
                t.resize(start - 1);
        }
        if (t != title) {
            title = std::move(t);
            changes.title = true;
        }
    }

    // --- the screen operations libvterm's state asks for ---
    void put(const VTermGlyphInfo& info, VTermPos pos) {
        if (pos.row < 0 || pos.row >= rows || pos.col < 0 || pos.col >= cols) return;
        Row& row = (*buf)[std::size_t(pos.row)];
        const int width = info.width == 2 && pos.col + 1 < cols ? 2 : 1;
        cut_edges(row, pos.col, pos.col + width);
        Cell& c = row.cells[std::size_t(pos.col)];
        // Combining characters (chars[1..]) are not kept: a cell shows its base character.
        c.ch = info.chars[0] ? char32_t(info.chars[0]) : U' ';
        c.width = std::uint8_t(width);
        c.style = pen;
        if (width == 2) {
            Cell& tail = row.cells[std::size_t(pos.col + 1)];
            tail.ch = 0;
            tail.width = 0;
            tail.style = pen;
        }
        const bool protect = info.protected_cell;
        if (protect || !row.prot.empty()) {
            if (row.prot.empty()) row.prot.assign(std::size_t(cols), false);
            for (int i = 0; i < width; ++i)
                row.prot[std::size_t(pos.col + i)] = protect;
        }
        if (pos.row < int(changes.rows.size())) changes.rows[std::size_t(pos.row)] = true;

        if (pos.col == 0 && last_glyph_row >= 0 && pos.row == last_glyph_row + 1)
            (*buf)[std::size_t(last_glyph_row)].wrapped = true;
        last_glyph_row = -1;
        // The last column written again: the row ends here unless a wrap follows.
        if (pos.col + width >= cols) row.wrapped = false;
        // A glyph that leaves no room for a wide one may be followed by a wrap.
        if (pos.col + width >= cols - 1) {
            last_glyph_row = pos.row;
            last_glyph_col = pos.col;
            last_glyph_width = width;
        }
    }

    void erase(VTermRect r, bool selective) {
        r.start_row = std::max(r.start_row, 0);
        r.end_row = std::min(r.end_row, rows);
        r.start_col = std::max(r.start_col, 0);
        r.end_col = std::min(r.end_col, cols);
        if (r.start_col >= r.end_col) return;
        const Cell b = blank();
        for (int i = r.start_row; i < r.end_row; ++i) {
            Row& row = (*buf)[std::size_t(i)];
            cut_edges(row, r.start_col, r.end_col);
            const bool keep = selective && !row.prot.empty();
            for (int c = r.start_col; c < r.end_col; ++c) {
                if (keep && row.prot[std::size_t(c)]) continue;
                row.cells[std::size_t(c)] = b;
                if (!row.prot.empty()) row.prot[std::size_t(c)] = false;
            }
            if (keep) fix_row(row);
            if (r.end_col == cols) row.wrapped = false;
        }
        mark(r.start_row, r.end_row);
    }

    // Cells of rect `src` copied onto `dest` (same size), overlapping or not.
    void move_cells(VTermRect dest, VTermRect src) {
        const int h = src.end_row - src.start_row;
        const int w = src.end_col - src.start_col;
        if (h <= 0 || w <= 0) return;
        std::vector<Row> tmp(static_cast<std::size_t>(h));
        for (int i = 0; i < h; ++i) {
            const Row& from = (*buf)[std::size_t(src.start_row + i)];
            tmp[std::size_t(i)].cells.assign(from.cells.begin() + src.start_col,
                                             from.cells.begin() + src.end_col);
            if (!from.prot.empty())
                tmp[std::size_t(i)].prot.assign(from.prot.begin() + src.start_col,
                                                from.prot.begin() + src.end_col);
        }
        for (int i = 0; i < h; ++i) {
            Row& to = (*buf)[std::size_t(dest.start_row + i)];
            std::copy(tmp[std::size_t(i)].cells.begin(), tmp[std::size_t(i)].cells.end(),
                      to.cells.begin() + dest.start_col);
            if (!tmp[std::size_t(i)].prot.empty() || !to.prot.empty()) {
                if (to.prot.empty()) to.prot.assign(std::size_t(cols), false);
                for (int c = 0; c < w; ++c)
                    to.prot[std::size_t(dest.start_col + c)] =
                        !tmp[std::size_t(i)].prot.empty() && tmp[std::size_t(i)].prot[std::size_t(c)];
            }
            fix_row(to);
        }
        mark(dest.start_row, dest.end_row);
    }

    void scroll(VTermRect r, int down, int right) {
        r.start_row = std::max(r.start_row, 0);
        r.end_row = std::min(r.end_row, rows);
        r.start_col = std::max(r.start_col, 0);
        r.end_col = std::min(r.end_col, cols);
        const int h = r.end_row - r.start_row;
        const int w = r.end_col - r.start_col;
        if (h <= 0 || w <= 0) return;
        down = std::clamp(down, -h, h);
        right = std::clamp(right, -w, w);
        if (right == 0 && r.start_col == 0 && r.end_col == cols) {
            // Whole rows: rotated, their wrap flags with them; lines leaving the top of
            // the main screen go into the scrollback.
            auto first = buf->begin() + r.start_row;
            auto last = buf->begin() + r.end_row;
            if (down > 0) {
                if (r.start_row == 0 && buf == &primary)
                    for (int i = 0; i < down; ++i)
                        push_line((*buf)[std::size_t(i)]);
                std::rotate(first, first + down, last);
            } else if (down < 0) {
                std::rotate(first, last + down, last);
            }
            if (last_glyph_row >= r.start_row && last_glyph_row < r.end_row) {
                last_glyph_row -= down;
                if (last_glyph_row < r.start_row || last_glyph_row >= r.end_row) last_glyph_row = -1;
            }
            const Cell b = blank();
            const int from = down > 0 ? r.end_row - down : r.start_row;
            const int to = down > 0 ? r.end_row : r.start_row - down;
            for (int i = from; i < to; ++i) {
                Row& row = (*buf)[std::size_t(i)];
                std::fill(row.cells.begin(), row.cells.end(), b);
                row.prot.clear();
                row.wrapped = false;
            }
            mark(r.start_row, r.end_row);
            return;
        }
        last_glyph_row = -1;
        VTermRect src = r, dest = r, vacated = r;
        if (down > 0) {
            src.start_row += down;
            dest.end_row -= down;
            vacated.start_row = r.end_row - down;
        } else if (down < 0) {
            src.end_row += down;
            dest.start_row -= down;
            vacated.end_row = r.start_row - down;
        }
        if (right > 0) {
            src.start_col += right;
            dest.end_col -= right;
            vacated.start_col = r.end_col - right;
        } else if (right < 0) {
            src.end_col += right;
            dest.start_col -= right;
            vacated.end_col = r.start_col - right;
        }
        move_cells(dest, src);
        if (down != 0 && right != 0) {
            erase(r, false); // not asked for by libvterm; kept simple
            return;
        }
        erase(vacated, false);
    }

    void set_alt(bool on) {
        if (on == alt) return;
        alt = on;
        buf = on ? &alternate : &primary;
        last_glyph_row = -1;
        changes.alt_screen = true;
        mark_all();
    }

    // libvterm's state moves the cursor by *delta after this.
    void resize_screen(int new_rows, int new_cols, VTermPos* delta) {
        VTermPos cur;
        vterm_state_get_cursorpos(state, &cur);
        const Cell b = Cell{};
        auto fit_cols = [&](std::vector<Row>& v) {
            for (Row& row : v) {
                row.cells.resize(std::size_t(new_cols), b);
                if (!row.prot.empty()) row.prot.resize(std::size_t(new_cols), false);
                fix_row(row);
            }
        };
        if (new_rows < rows) {
            // Rows below the cursor that hold nothing go first; then the top goes into the
            // scrollback, so the cursor's line stays on the screen. Behind the alternate
            // screen the main screen's cursor is not known: its last line that holds
            // something stays (the shell's prompt, where a full-screen program returns).
            if (alt) cur.row = rows - 1;
            int keep = rows;
            while (keep > new_rows && (alt || keep - 1 > cur.row)) {
                const Row& row = primary[std::size_t(keep - 1)];
                if (!std::all_of(row.cells.begin(), row.cells.end(),
                                 [](const Cell& c) { return c.ch == U' '; }))
                    break;
                --keep;
            }
            // Never the cursor's own line: rows below it are cut instead.
            const int out = std::min(keep - new_rows, std::max(cur.row, 0));
            for (int i = 0; i < out; ++i)
                push_line(primary[std::size_t(i)]);
            primary.erase(primary.begin(), primary.begin() + out);
            if (!alt) delta->row -= out;
        }
        primary.resize(std::size_t(new_rows));
        alternate.resize(std::size_t(new_rows));
        for (auto* v : {&primary, &alternate})
            for (Row& row : *v)
                if (row.cells.empty()) row.cells.assign(std::size_t(new_cols), b);
        fit_cols(primary);
        fit_cols(alternate);
        if (!alt && new_rows > rows) {
            // More rows: lines come back from the scrollback above the screen.
            int in = 0;
            const int room = new_rows - rows;
            while (in < room && !scrollback.empty()) {
                Line l = unpack_line(scrollback.back(), new_cols);
                scrollback.pop_back();
                Row row;
                row.cells = std::move(l.cells);
                row.wrapped = l.continued;
                primary.pop_back();
                primary.insert(primary.begin(), std::move(row));
                ++in;
            }
            if (in) changes.scrollback_cut = true;
            delta->row += in;
        }
        rows = new_rows;
        cols = new_cols;
        last_glyph_row = -1;
    }

    // --- libvterm state callbacks ---
    static Impl* self(void* user) { return static_cast<Impl*>(user); }

    static int on_putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        self(user)->put(*info, pos);
        return 1;
    }
    static int on_movecursor(VTermPos pos, VTermPos, int, void* user) {
        auto* d = self(user);
        if (pos.row != d->last_glyph_row ||
            (pos.col != d->last_glyph_col && pos.col != d->last_glyph_col + d->last_glyph_width))
            d->last_glyph_row = -1;
        d->cursor.row = pos.row;
        d->cursor.col = pos.col;
        d->changes.cursor = true;
        return 1;
    }
    static int on_scrollrect(VTermRect r, int down, int right, void* user) {
        self(user)->scroll(r, down, right);
        return 1;
    }
    static int on_moverect(VTermRect dest, VTermRect src, void* user) {
        auto* d = self(user);
        d->last_glyph_row = -1;
        if (dest.start_row < 0 || dest.start_col < 0 || src.start_row < 0 || src.start_col < 0 ||
            std::max(dest.end_row, src.end_row) > d->rows || std::max(dest.end_col, src.end_col) > d->cols)
            return 1;
        d->move_cells(dest, src);
        return 1;
    }
    static int on_erase(VTermRect r, int selective, void* user) {
        self(user)->erase(r, selective != 0);
        return 1;
    }
    static int on_initpen(void* user) {
        self(user)->pen = Style{};
        return 1;
    }
    static int on_setpenattr(VTermAttr attr, VTermValue* val, void* user) {
        Style& p = self(user)->pen;
        auto flag = [&p](std::uint16_t f, bool on) { p.flags = on ? (p.flags | f) : (p.flags & ~f); };
        switch (attr) {
        case VTERM_ATTR_BOLD:
            flag(Bold, val->boolean);
            break;
        case VTERM_ATTR_UNDERLINE:
            flag(Underline, val->number == VTERM_UNDERLINE_SINGLE);
            flag(DoubleUnderline, val->number >= VTERM_UNDERLINE_DOUBLE);
            break;
        case VTERM_ATTR_ITALIC:
            flag(Italic, val->boolean);
            break;
        case VTERM_ATTR_BLINK:
            flag(Blink, val->boolean);
            break;
        case VTERM_ATTR_REVERSE:
            flag(Reverse, val->boolean);
            break;
        case VTERM_ATTR_STRIKE:
            flag(Strike, val->boolean);
            break;
        case VTERM_ATTR_FOREGROUND:
            p.fg = color_of(val->color, true);
            break;
        case VTERM_ATTR_BACKGROUND:
            p.bg = color_of(val->color, false);
            break;
        default:
            break;
        }
        return 1;
    }
    static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* d = self(user);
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
            d->set_alt(val->boolean);
            break;
        case VTERM_PROP_REVERSE:
            if (d->reverse_screen != bool(val->boolean)) {
                d->reverse_screen = val->boolean;
                d->mark_all();
            }
            break;
        default:
            break; // the title is read by scan_osc
        }
        return 1;
    }
    static int on_bell(void* user) {
        self(user)->changes.bell = true;
        return 1;
    }
    static int on_resize(int rows, int cols, VTermPos* delta, void* user) {
        self(user)->resize_screen(rows, cols, delta);
        return 1;
    }
    static int on_setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }

    static void on_output(const char* s, std::size_t len, void* user) {
        auto* d = self(user);
        if (d->capture)
            d->capture->append(s, len);
        else if (d->in_feed)
            d->answer(s, len);
        else
            d->output.append(s, len);
    }

    static constexpr VTermStateCallbacks callbacks = {
        on_putglyph,   on_movecursor,  on_scrollrect, on_moverect, on_erase,       on_initpen,
        on_setpenattr, on_settermprop, on_bell,       on_resize,   on_setlineinfo,
    };
};

Terminal::Terminal(int rows, int cols, int scrollback_limit) : d(std::make_unique<Impl>()) {
    d->rows = std::clamp(rows, min_rows, max_rows);
    d->cols = std::clamp(cols, min_cols, max_cols);
    d->sb_limit = std::max(scrollback_limit, 0);
    d->primary = Impl::make_rows(d->rows, d->cols);
    d->alternate = Impl::make_rows(d->rows, d->cols);
    d->vt = vterm_new(d->rows, d->cols);
    vterm_set_utf8(d->vt, 1);
    vterm_output_set_callback(d->vt, &Impl::on_output, d.get());
    d->state = vterm_obtain_state(d->vt);
    vterm_state_set_callbacks(d->state, &Impl::callbacks, d.get());
    vterm_state_reset(d->state, 1);
    d->mark_all();
    d->cursor = Cursor{};
    d->changes.cursor = true;
}

Terminal::~Terminal() {
    if (d->vt) vterm_free(d->vt);
}

void Terminal::feed(std::string_view utf8) {
    if (utf8.empty()) return;
    // libvterm 0.1.4 reads bytes that are not UTF-8 differently depending on where two
    // writes cut them (a character cut by a write, one cut by a control). They are made
    // U+FFFD here, one for each longest valid start as the Unicode standard advises, and
    // an unfinished character at the end waits for the next write: libvterm sees only
    // whole, valid characters, and the screen does not depend on where the line cut the
    // stream.
    std::string joined;
    if (!d->held.empty()) {
        joined = d->held;
        joined.append(utf8);
        d->held.clear();
        utf8 = joined;
    }
    std::string fixed;
    bool changed = false;
    std::size_t copied = 0; // bytes of utf8 already in `fixed`
    std::size_t end = utf8.size();
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        // ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, utf8.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            continue;
        }
        const int len = utf8_at(utf8, i);
        if (len > 0) {
            i += std::size_t(len);
        } else if (len == 0) {
            end = i;
            break;
        } else {
            fixed.append(utf8.substr(copied, i - copied));
            fixed += "\xEF\xBF\xBD";
            i += std::size_t(-len);
            copied = i;
            changed = true;
        }
    }
    d->held.assign(utf8.substr(end));
    if (changed) {
        fixed.append(utf8.substr(copied, end - copied));
        utf8 = fixed;
    } else {
        utf8 = utf8.substr(0, end);
    }
    d->scan_osc(utf8);
    d->in_feed = true;
    // libvterm 0.1.4 decodes a run of text by its first byte: ASCII after a UTF-8
    // character in the same run is not put through the character set in use (DEC line
    // drawing), while the same ASCII at the start of a write is. Each run of ASCII after
    // other characters starts a write of its own, so it always is, as in xterm.
    const std::size_t m = utf8.size();
    std::size_t start = 0, j = 0;
    while (j < m) {
        while (j + 8 <= m) {
            std::uint64_t w;
            std::memcpy(&w, utf8.data() + j, 8);
            if (w & 0x8080808080808080ull) break;
            j += 8;
        }
        if (j >= m) break;
        if (static_cast<unsigned char>(utf8[j]) < 0x80) {
            ++j;
            continue;
        }
        while (j < m && static_cast<unsigned char>(utf8[j]) >= 0x80)
            ++j;
        if (j < m) {
            vterm_input_write(d->vt, utf8.data() + start, j - start);
            start = j;
        }
    }
    vterm_input_write(d->vt, utf8.data() + start, m - start);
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
    default:
        break;
    }
    if (k >= Key::Kp0 && k <= Key::KpEqual) {
        // In the keypad application mode libvterm sends ESC O and a letter. Otherwise a
        // keypad key is its character (libvterm would send Ctrl or Shift with it in a CSI u
        // form) and keypad Enter is Enter.
        const std::string app =
            d->probe([](VTerm* vt) { vterm_keyboard_key(vt, VTERM_KEY_KP_ENTER, VTERM_MOD_NONE); });
        if (app.size() > 1 && app[0] == '\x1b') {
            vterm_keyboard_key(d->vt, VTermKey(VTERM_KEY_KP_0 + (int(k) - int(Key::Kp0))), vmod);
        } else if (k == Key::KpEnter) {
            key(Key::Enter, mods);
        } else {
            static constexpr char keypad[] = "0123456789*+,-./\r=";
            d->output += esc;
            d->output += keypad[int(k) - int(Key::Kp0)];
        }
        return;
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
        if (k >= Key::F1 && k <= Key::F12) vk = VTermKey(VTERM_KEY_FUNCTION(1 + int(k) - int(Key::F1)));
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
    static constexpr std::string_view end_marker = "\x1b[201~";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (bracketed && c == '\x1b' && utf8.substr(i, end_marker.size()) == end_marker) {
            // Pasted text cannot end the paste early and have the rest run as typed.
            i += end_marker.size() - 1;
        } else if (c == '\r') {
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
    return !d->probe([](VTerm* vt) { vterm_keyboard_start_paste(vt); }).empty();
}

void Terminal::resize(int rows, int cols) {
    rows = std::clamp(rows, min_rows, max_rows);
    cols = std::clamp(cols, min_cols, max_cols);
    if (rows == d->rows && cols == d->cols) return;
    vterm_set_size(d->vt, rows, cols);
    d->rows = rows;
    d->cols = cols;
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
    if (i >= d->rows) {
        line.cells.resize(std::size_t(d->cols));
        return line;
    }
    const Row& row = (*d->buf)[std::size_t(i)];
    line.cells = row.cells;
    line.continued = row.wrapped;
    if (d->reverse_screen)
        for (Cell& c : line.cells)
            c.style.flags ^= Reverse;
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
    d->in_feed = was;
    d->last_glyph_row = -1;
    if (!d->scrollback.empty()) d->changes.scrollback_cut = true;
    d->scrollback.clear();
    d->changes.cursor = true;
    d->mark_all();
}

} // namespace term
