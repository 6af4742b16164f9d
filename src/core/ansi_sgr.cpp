// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ansi_sgr.h"

#include <algorithm>

namespace ansi {

namespace {

constexpr char16_t esc = 0x1b;
constexpr char16_t bel = 0x07;

bool in(char16_t c, char16_t lo, char16_t hi) {
    return c >= lo && c <= hi;
}

// The numbers of an SGR sequence; empty ones count as 0. Large ones are capped: no code or
// colour component needs more, and the cap keeps a long digit run from overflowing.
// Into out, whose room is kept from one sequence to the next: a colour log has a sequence
// or two in every line.
void sgr_numbers(QStringView params, std::vector<int>& out) {
    out.clear();
    int n = 0;
    for (const QChar qc : params) {
        const char16_t c = qc.unicode();
        if (c == u';' || c == u':') {
            out.push_back(n);
            n = 0;
        } else {
            n = std::min(n * 10 + int(c - u'0'), 100000);
        }
    }
    out.push_back(n);
}

} // namespace

std::uint32_t palette_rgb(int index) {
    static constexpr std::uint32_t base[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                               0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                               0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    index = std::clamp(index, 0, 255);
    if (index < 16) return base[index];
    if (index < 232) {
        static constexpr std::uint32_t level[6] = {0, 95, 135, 175, 215, 255};
        const int i = index - 16;
        return level[i / 36] << 16 | level[i / 6 % 6] << 8 | level[i % 6];
    }
    const std::uint32_t g = 8 + 10 * std::uint32_t(index - 232);
    return g << 16 | g << 8 | g;
}

void SgrParser::reset() {
    m_state = State::Text;
    m_held.clear();
    m_style = Style{};
}

void SgrParser::note_style(Output& out) {
    if (!out.runs.empty() && out.runs.back().start == out.text.size()) {
        // Nothing was written in the last style: it is replaced, not kept as an empty run.
        out.runs.back().style = m_style;
        if (out.runs.size() > 1 && out.runs[out.runs.size() - 2].style == m_style) out.runs.pop_back();
        return;
    }
    if (out.runs.empty() || !(out.runs.back().style == m_style))
        out.runs.push_back({out.text.size(), m_style});
}

void SgrParser::give_back(Output& out) {
    out.text += m_held;
    m_held.resize(0); // kept allocated: a colour log holds a sequence or two every line
    m_state = State::Text;
}

void SgrParser::flush(Output& out) {
    if (m_held.isEmpty()) return;
    note_style(out);
    give_back(out);
}

void SgrParser::apply_sgr(QStringView params) {
    sgr_numbers(params, m_numbers);
    const std::vector<int>& p = m_numbers;
    for (size_t i = 0; i < p.size(); ++i) {
        const int code = p[i];
        switch (code) {
        case 0:
            m_style = Style{};
            break;
        case 1:
            m_style.bold = true;
            break;
        case 2:
            m_style.faint = true;
            break;
        case 3:
            m_style.italic = true;
            break;
        case 4:
            m_style.underline = true;
            break;
        case 7:
            m_style.inverse = true;
            break;
        case 22:
            m_style.bold = m_style.faint = false;
            break;
        case 23:
            m_style.italic = false;
            break;
        case 24:
            m_style.underline = false;
            break;
        case 27:
            m_style.inverse = false;
            break;
        case 39:
            m_style.fg = {};
            break;
        case 49:
            m_style.bg = {};
            break;
        case 38:
        case 48: {
            Color& target = code == 38 ? m_style.fg : m_style.bg;
            if (i + 1 >= p.size()) break;
            if (p[i + 1] == 5 && i + 2 < p.size()) {
                if (p[i + 2] <= 255) target = {Color::Kind::Indexed, std::uint32_t(p[i + 2])};
                i += 2;
            } else if (p[i + 1] == 2 && i + 4 < p.size()) {
                if (p[i + 2] <= 255 && p[i + 3] <= 255 && p[i + 4] <= 255)
                    target = {Color::Kind::Rgb, std::uint32_t(p[i + 2]) << 16 | std::uint32_t(p[i + 3]) << 8 |
                                                    std::uint32_t(p[i + 4])};
                i += 4;
            } else {
                // An extended colour this reader does not know: the rest cannot be told apart
                // from its arguments.
                i = p.size();
            }
            break;
        }
        default:
            if (code >= 30 && code <= 37)
                m_style.fg = {Color::Kind::Indexed, std::uint32_t(code - 30)};
            else if (code >= 90 && code <= 97)
                m_style.fg = {Color::Kind::Indexed, std::uint32_t(code - 90 + 8)};
            else if (code >= 40 && code <= 47)
                m_style.bg = {Color::Kind::Indexed, std::uint32_t(code - 40)};
            else if (code >= 100 && code <= 107)
                m_style.bg = {Color::Kind::Indexed, std::uint32_t(code - 100 + 8)};
            break;
        }
    }
}

void SgrParser::feed(QStringView chunk, Output& out) {
    note_style(out);
    const qsizetype n = chunk.size();
    qsizetype i = 0;
    while (i < n) {
        if (m_state == State::Text) {
            qsizetype j = chunk.indexOf(QChar(esc), i);
            if (j < 0) j = n;
            out.text += chunk.mid(i, j - i);
            i = j;
            if (i < n) {
                m_held = QChar(esc);
                m_state = State::Esc;
                ++i;
            }
            continue;
        }
        const char16_t c = chunk[i].unicode();
        bool done = false;  // the sequence is complete and taken out of the text
        bool abort = false; // not a sequence: what is held goes back as text, c is read anew
        switch (m_state) {
        case State::Text:
            break;
        case State::Esc:
            if (c == u'[')
                m_state = State::Csi;
            else if (c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_')
                m_state = State::String;
            else if (in(c, 0x20, 0x2f))
                m_state = State::EscIntermediate;
            else if (in(c, 0x30, 0x7e))
                done = true;
            else
                abort = true;
            break;
        case State::EscIntermediate:
            if (in(c, 0x30, 0x7e))
                done = true;
            else if (!in(c, 0x20, 0x2f))
                abort = true;
            break;
        case State::Csi:
            if (in(c, 0x40, 0x7e)) {
                done = true;
                if (c == u'm') {
                    const QStringView params = QStringView(m_held).mid(2);
                    const bool plain = std::all_of(params.begin(), params.end(), [](QChar p) {
                        return in(p.unicode(), u'0', u'9') || p == u';' || p == u':';
                    });
                    if (plain) {
                        apply_sgr(params);
                        // The style noted where it starts, as text in it may come in a later chunk.
                        note_style(out);
                    }
                }
            } else if (!in(c, 0x20, 0x3f)) {
                abort = true;
            }
            break;
        case State::String:
            if (c == bel)
                done = true;
            else if (c == esc)
                m_state = State::StringEsc;
            break;
        case State::StringEsc:
            if (c == u'\\') {
                done = true;
            } else {
                // An escape inside a string ends it unfinished and starts a sequence of its own.
                m_held = QChar(esc);
                m_state = State::Esc;
                continue;
            }
            break;
        }
        if (abort) {
            give_back(out);
            continue;
        }
        ++i;
        if (done) {
            m_held.resize(0);
            m_state = State::Text;
            continue;
        }
        m_held += QChar(c);
        if (m_held.size() > max_held) give_back(out);
    }
}

} // namespace ansi
