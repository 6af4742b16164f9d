// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal screen fed anything at all by a device, with the user's actions in between:
// resizes, scrollback limits, keys, pastes, Clear, time passing.
// Properties: every line has as many cells as the screen has columns, a wide character's
// halves stay together, the cursor stays on the screen, the scrollback within its limit,
// the rows of the changes as many as the screen's; answers to the device never exceed the
// budget a second; a key or paste is never dropped; the screen does not depend on how the
// stream was cut into writes.
//
// Input: bytes 0-2 the screen's rows, columns and scrollback limit; byte 3 (mod 32) the
// number of steps; 3 bytes a step (chunk length, action, argument); the rest the stream,
// cut into one chunk a step (each step's action follows its chunk) and the rest.
#include "fuzz_check.h"
#include "terminal.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace term;

struct Step {
    std::string_view chunk;
    std::uint8_t action = 0, arg = 0;
};

void check_line(const Line& l, int cols, int i) {
    KORVEL_FUZZ_CHECK(int(l.cells.size()) == cols,
                      QStringLiteral("line %1 has %2 cells, not %3").arg(i).arg(l.cells.size()).arg(cols));
    for (int c = 0; c < cols; ++c) {
        const Cell& cell = l.cells[std::size_t(c)];
        KORVEL_FUZZ_CHECK(cell.width <= 2,
                          QStringLiteral("line %1 cell %2 of width %3").arg(i).arg(c).arg(cell.width));
        KORVEL_FUZZ_CHECK(cell.ch <= 0x10FFFF && !(cell.ch >= 0xD800 && cell.ch <= 0xDFFF),
                          QStringLiteral("line %1 cell %2 holds no character").arg(i).arg(c));
        if (cell.width == 0)
            KORVEL_FUZZ_CHECK(
                c > 0 && l.cells[std::size_t(c - 1)].width == 2,
                QStringLiteral("line %1: right half at %2 without its character").arg(i).arg(c));
        if (cell.width == 2)
            KORVEL_FUZZ_CHECK(
                c + 1 < cols && l.cells[std::size_t(c + 1)].width == 0,
                QStringLiteral("line %1: wide character at %2 without its right half").arg(i).arg(c));
    }
}

void check_state(const Terminal& t, int limit) {
    const auto cur = t.cursor();
    KORVEL_FUZZ_CHECK(
        cur.row >= 0 && cur.row < t.rows() && cur.col >= 0 && cur.col < t.cols(),
        QStringLiteral("cursor %1,%2 outside %3x%4").arg(cur.row).arg(cur.col).arg(t.rows()).arg(t.cols()));
    KORVEL_FUZZ_CHECK(t.rows() >= 5 && t.cols() >= 20, QStringLiteral("screen below 20x5"));
    KORVEL_FUZZ_CHECK(t.title().size() <= 1024 &&
                          QString::fromStdString(t.title()).toStdString() == t.title(),
                      QStringLiteral("the title is too long or not UTF-8"));
    KORVEL_FUZZ_CHECK(
        t.scrollback_size() >= 0 && t.scrollback_size() <= limit,
        QStringLiteral("%1 scrollback lines over the limit %2").arg(t.scrollback_size()).arg(limit));
}

void check_lines(const Terminal& t) {
    for (int i = -t.scrollback_size(); i < t.rows(); ++i) {
        check_line(t.line(i), t.cols(), i);
        const std::string text = t.text(i);
        KORVEL_FUZZ_CHECK(QString::fromStdString(text).toStdString() == text,
                          QStringLiteral("line %1's text is not UTF-8").arg(i));
        KORVEL_FUZZ_CHECK(text.empty() || text.back() != ' ',
                          QStringLiteral("line %1's text ends in a blank").arg(i));
    }
}

// Everything shown, for comparing two terminals.
std::string picture(const Terminal& t) {
    std::string s;
    for (int i = -t.scrollback_size(); i < t.rows(); ++i) {
        const Line l = t.line(i);
        for (const Cell& c : l.cells) {
            s += std::to_string(std::uint32_t(c.ch)) + '/' + std::to_string(c.width) + '/' +
                 std::to_string(c.style.fg.kind) + '.' + std::to_string(c.style.fg.index) + '.' +
                 std::to_string(c.style.fg.r) + '.' + std::to_string(c.style.fg.g) + '.' +
                 std::to_string(c.style.fg.b) + '/' + std::to_string(c.style.bg.kind) + '.' +
                 std::to_string(c.style.bg.index) + '.' + std::to_string(c.style.bg.r) + '.' +
                 std::to_string(c.style.bg.g) + '.' + std::to_string(c.style.bg.b) + '/' +
                 std::to_string(c.style.flags) + ' ';
        }
        s += l.continued ? "+\n" : "\n";
    }
    const auto c = t.cursor();
    s += "cursor " + std::to_string(c.row) + ',' + std::to_string(c.col) +
         (c.visible ? " shown " : " hidden ") + std::to_string(int(c.shape)) +
         (t.alt_screen() ? " alt" : "") + " title " + t.title();
    return s;
}

const char32_t typed_chars[] = {U'a', U'Z', U'@', U'[', U'\\', U']',  U'^',
                                U'_', U' ', U'?', U'1', U'é',  U'中', U'\t'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int rows0 = 5 + data[0] % 40;
    const int cols0 = 20 + data[1] % 100;
    int limit = data[2] % 64;
    const std::size_t n_steps = data[3] % 32;
    if (size < 4 + 3 * n_steps) return 0;
    const char* stream = reinterpret_cast<const char*>(data + 4 + 3 * n_steps);
    const std::size_t stream_size = size - 4 - 3 * n_steps;
    std::vector<Step> steps;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n_steps; ++i) {
        const uint8_t* s = data + 4 + 3 * i;
        const std::size_t len = std::min<std::size_t>(s[0], stream_size - at);
        steps.push_back({std::string_view(stream + at, len), s[1], s[2]});
        at += len;
    }
    steps.push_back({std::string_view(stream + at, stream_size - at), 0, 0});

    // The stream in one write and in the steps' chunks, nothing else done: the same screen.
    {
        Terminal whole(rows0, cols0, limit);
        Terminal cut(rows0, cols0, limit);
        // Time stands still, so the answer budget treats both alike.
        const auto fixed = [] { return std::chrono::steady_clock::time_point{}; };
        whole.set_clock(fixed);
        cut.set_clock(fixed);
        whole.feed(std::string_view(stream, stream_size));
        for (const Step& s : steps)
            cut.feed(s.chunk);
        KORVEL_FUZZ_CHECK(picture(whole) == picture(cut), QStringLiteral("the screen depends on the cuts"));
        KORVEL_FUZZ_CHECK(whole.take_output() == cut.take_output(),
                          QStringLiteral("answers depend on the cuts"));
    }

    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    const auto start = now;
    Terminal t(rows0, cols0, limit);
    t.set_clock([&now] { return now; });
    std::size_t answered = 0;
    for (const Step& s : steps) {
        t.take_output();
        t.feed(s.chunk);
        answered += t.take_output().size();
        const double secs = std::chrono::duration<double>(now - start).count();
        KORVEL_FUZZ_CHECK(double(answered) <= double(Terminal::answer_budget) * (1.0 + secs) + 0.5,
                          QStringLiteral("%1 bytes of answers in %2 s").arg(answered).arg(secs));
        check_state(t, limit);
        const unsigned mods = (s.arg >> 5) & 7;
        switch (s.action % 12) {
        case 0:
            break;
        case 1: {
            t.resize(3 + s.arg % 45, 15 + (s.arg * 7) % 110);
            const Changes c = t.take_changes();
            KORVEL_FUZZ_CHECK(int(c.rows.size()) == t.rows(),
                              QStringLiteral("changes not the screen's size"));
            break;
        }
        case 2:
            limit = s.arg % 50;
            t.set_scrollback_limit(limit);
            break;
        case 3: {
            const Key k = Key(s.arg % (int(Key::KpEqual) + 1));
            t.take_output();
            t.key(k, mods);
            KORVEL_FUZZ_CHECK(k == Key::None || !t.take_output().empty(),
                              QStringLiteral("a key sent nothing"));
            break;
        }
        case 4:
            t.take_output();
            t.text(typed_chars[s.arg % std::size(typed_chars)], mods);
            KORVEL_FUZZ_CHECK(!t.take_output().empty(), QStringLiteral("a typed character sent nothing"));
            break;
        case 5: {
            t.take_output();
            const std::string p = std::string("ab\ncd\r\n") + char(s.arg);
            t.paste(p);
            const std::string out = t.take_output();
            KORVEL_FUZZ_CHECK(out.size() >= 6, QStringLiteral("a paste was cut"));
            break;
        }
        case 6:
            check_lines(t);
            break;
        case 7:
            t.clear();
            KORVEL_FUZZ_CHECK(t.scrollback_size() == 0, QStringLiteral("Clear left scrollback"));
            KORVEL_FUZZ_CHECK(t.cursor().row == 0 && t.cursor().col == 0,
                              QStringLiteral("Clear left the cursor"));
            break;
        case 8:
            now += std::chrono::milliseconds(10 * s.arg);
            break;
        case 9:
            t.set_enter(Enter(s.arg % 3));
            t.set_backspace(Backspace(s.arg % 2));
            break;
        case 10: {
            const Changes c = t.take_changes();
            KORVEL_FUZZ_CHECK(int(c.rows.size()) == t.rows(),
                              QStringLiteral("changes not the screen's size"));
            KORVEL_FUZZ_CHECK(c.pushed >= 0, QStringLiteral("negative pushed lines"));
            break;
        }
        case 11:
            t.bracketed_paste();
            t.title();
            break;
        }
        check_state(t, limit);
    }
    check_lines(t);
    return 0;
}
