// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Colour and style codes of a terminal stream (SGR escape sequences), read from decoded text
// chunk by chunk: what remains is plain text and the style each part of it is in. Every other
// escape sequence is taken out of the text. Knows nothing about widgets.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace ansi {

struct Color {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    // Indexed: 0..255 of the 256-colour palette; Rgb: 0xRRGGBB.
    std::uint32_t value = 0;
    bool operator==(const Color&) const = default;
};

struct Style {
    Color fg;
    Color bg;
    bool bold = false;
    bool faint = false;
    bool italic = false;
    bool underline = false;
    bool inverse = false;
    bool operator==(const Style&) const = default;
    bool is_default() const { return *this == Style{}; }
};

// The style the text has from `start` (an index into Output::text) up to the next run.
struct Run {
    qsizetype start = 0;
    Style style;
};

struct Output {
    QString text;
    // Ordered by start, no two at the same start, each style different from the one before.
    std::vector<Run> runs;
};

// 0xRRGGBB of an entry of the xterm 256-colour palette.
std::uint32_t palette_rgb(int index);

class SgrParser {
public:
    // An unfinished escape sequence longer than this is given back as text: a stream that
    // never finishes one cannot keep the text after it hidden.
    static constexpr int max_held = 64;

    // Appends the chunk's plain text to out.text, and a run wherever the style changes; the
    // first run of a call gives the style in effect where its text starts (when out.runs is
    // empty or ends in another style). An escape sequence the chunk ends inside is held for
    // the next chunk.
    void feed(QStringView chunk, Output& out);
    // Gives back a held unfinished sequence as text (the port closed: nothing is to come).
    void flush(Output& out);
    // The style back to the default, nothing held.
    void reset();

    const Style& style() const { return m_style; }
    const QString& held() const { return m_held; }

private:
    enum class State : std::uint8_t { Text, Esc, EscIntermediate, Csi, String, StringEsc };
    void give_back(Output& out);
    void note_style(Output& out);
    void apply_sgr(QStringView params);
    std::vector<int> m_numbers;

    State m_state = State::Text;
    QString m_held;
    Style m_style;
};

} // namespace ansi
