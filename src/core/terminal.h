// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal screen of the terminal display mode: libvterm fed with what the device sends,
// its screen and a bounded scrollback in a compact form, the keys a user presses encoded as
// an xterm sends them, and the bytes owed to the device (answers to its queries, keys, pastes).
// No widgets and no system calls: the window draws it and writes its output to the port.
// Used from one thread at a time (the GUI thread in the program).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// A cell colour: the terminal's default, one of the 256 indexed colours (0-15 are the
// ANSI colours, bright ones 8-15), or a 24-bit colour.
struct Color {
    enum Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Default;
    std::uint8_t index = 0;
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Color&) const = default;
};

enum StyleFlag : std::uint16_t {
    Bold = 1 << 0,
    Italic = 1 << 1,
    Underline = 1 << 2,       // single
    DoubleUnderline = 1 << 3, // also curly: drawn double
    Blink = 1 << 4,
    Reverse = 1 << 5,
    Strike = 1 << 6,
    Conceal = 1 << 7,
};

struct Style {
    Color fg;
    Color bg;
    std::uint16_t flags = 0;
    bool operator==(const Style&) const = default;
};

// One column of a line. A wide character fills its cell and the next; the next holds
// ch == 0 and width == 0. A blank cell holds U' '.
struct Cell {
    char32_t ch = U' ';
    std::uint8_t width = 1;
    Style style;
    bool operator==(const Cell&) const = default;
};

// A screen row or a scrollback line, as many cells as the screen has columns (a scrollback
// line of an older, narrower screen is padded with blanks; a wider one is cut).
struct Line {
    std::vector<Cell> cells;
    bool continued = false; // the line wrapped on into the next one (no line end between)
};

enum class Key : std::uint8_t {
    None,
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    // keypad keys (sent in the keypad application mode when the device sets it)
    Kp0,
    Kp1,
    Kp2,
    Kp3,
    Kp4,
    Kp5,
    Kp6,
    Kp7,
    Kp8,
    Kp9,
    KpMult,
    KpPlus,
    KpComma,
    KpMinus,
    KpPeriod,
    KpDivide,
    KpEnter,
    KpEqual,
};

enum Mod : std::uint8_t { NoMod = 0, Shift = 1, Alt = 2, Ctrl = 4 };

enum class Backspace : std::uint8_t { Del, Bs };  // 0x7F or 0x08
enum class Enter : std::uint8_t { Cr, Lf, CrLf }; // what Enter sends

// What changed since the last take_changes(), for the widget's repaint.
struct Changes {
    std::vector<bool> rows;      // screen rows to repaint (size rows()); all true after a resize
    int pushed = 0;              // lines that went into the scrollback (the view may follow)
    bool cursor = false;         // moved, shown/hidden, or its shape changed
    bool bell = false;           // at least one BEL
    bool title = false;          // title() changed
    bool alt_screen = false;     // alt_screen() changed
    bool scrollback_cut = false; // scrollback lost lines at its limit or was cleared
};

class Terminal {
public:
    // rows >= 5 and cols >= 20 (smaller sizes are raised to these); scrollback_limit lines
    // (at least 0) are kept above the screen, the oldest dropped first.
    Terminal(int rows, int cols, int scrollback_limit);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // --- the device's side -----------------------------------------------------------
    // Text the device sent, as UTF-8, in any cuts (a sequence or character split between
    // two calls is held). Answers to queries (device attributes, cursor position report,
    // ...) are queued for take_output(), at most answer_budget bytes a second; beyond it
    // answers are dropped and counted.
    void feed(std::string_view utf8);
    static constexpr std::size_t answer_budget = 4096;
    std::uint64_t answers_dropped() const;
    // The clock the answer budget runs on; replaceable for tests.
    void set_clock(std::function<std::chrono::steady_clock::time_point()> now);

    // Bytes to write to the port: answers, then keys and pastes in the order they came.
    // Taking them empties the queue.
    std::string take_output();

    // --- the user's side -------------------------------------------------------------
    // A key with modifiers, as xterm sends it (cursor and keypad application modes as the
    // device set them). Ctrl+@ and Ctrl+Space send 0x00, Ctrl+[ 0x1B, Ctrl+I/J/M
    // 0x09/0x0A/0x0D, Ctrl+letter its control byte, Ctrl+\ ] ^ _ 0x1C-0x1F; Alt puts ESC in
    // front. Backspace and Enter as set below.
    void key(Key k, unsigned mods);
    // A character typed (with the modifiers held), e.g. 'a', U'é', 'c' with Ctrl.
    void text(char32_t ch, unsigned mods);
    // Pasted text (UTF-8), in bracketed-paste markers when the device asked for them; line
    // ends become what Enter sends.
    void paste(std::string_view utf8);
    void set_backspace(Backspace b);
    void set_enter(Enter e);
    bool bracketed_paste() const;

    // --- the screen ------------------------------------------------------------------
    void resize(int rows, int cols);
    int rows() const;
    int cols() const;
    void set_scrollback_limit(int lines);
    int scrollback_size() const; // lines kept above the screen now
    // Line i: 0..rows()-1 are the screen's rows; -1 is the newest scrollback line,
    // -scrollback_size() the oldest.
    Line line(int i) const;
    // A line's text (trailing blanks dropped) as UTF-8, for find, copy and Save Data.
    std::string text(int i) const;
    struct Cursor {
        int row = 0, col = 0;
        bool visible = true;
        enum Shape : std::uint8_t { Block, Underline, Bar } shape = Block;
    };
    Cursor cursor() const;
    bool alt_screen() const;
    const std::string& title() const; // UTF-8, from OSC 0/2
    Changes take_changes();
    // The Clear button: the screen blanked, the cursor home, the scrollback emptied.
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace term
