// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The plot's line definitions and the samples taken from received data for them. Plain data,
// shared by the parser of received bytes, the line files and the plot view.
#pragma once
#include "errors.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plot {

// Where a line's values come from.
enum class Source {
    Byte,      // every received byte, as its value 0..255
    TextField, // a field of each received text line: a CSV column or a name=value / name:value key
    Frame,     // a value at a fixed place inside fixed-size binary frames that begin with a marker
};

// How a frame value is stored.
enum class ValueType { U8, I8, U16, I16, U32, I32, F32 };

struct Line {
    QString name;
    Source source = Source::Byte;
    // TextField: the key when not empty, otherwise the CSV column (0 = the first field).
    QString key;
    int column = 0;
    // Frame: the marker that starts a frame, the frame's whole size in bytes (marker included),
    // and where the value sits, counted from the frame's first byte.
    QByteArray start;
    int frame_size = 0;
    int value_at = 0;
    ValueType type = ValueType::U8;
    bool big_endian = false;
    // The value drawn is value * zoom + offset.
    double zoom = 1.0;
    double offset = 0.0;
    QString color = QStringLiteral("#1f77b4");
    bool visible = true;
    bool operator==(const Line&) const = default;
};

// One value for the line at `line` (index into the definitions), already scaled by zoom and
// offset.
struct Sample {
    int line = 0;
    double value = 0;
    bool operator==(const Sample&) const = default;
};

// Bounds of a definition; a line file or a panel row outside them is refused.
constexpr int max_lines = 64;
constexpr int max_start_size = 16;
constexpr int max_frame_size = 4096;
constexpr int max_column = 255;
// A received text line longer than this is dropped (and counted) rather than held.
constexpr std::size_t max_text_line = 4096;

// The names the line files use: "byte", "text", "frame"; "u8" ... "f32".
QString source_name(Source source);
std::optional<Source> source_from_name(const QString& name);
QString type_name(ValueType type);
std::optional<ValueType> type_from_name(const QString& name);
// Bytes a frame value of this type takes.
int value_size(ValueType type);
// The n-th colour handed to lines that have none of their own ("#rrggbb", lower case): the
// first is the default of Line, and no two of the first several hundred are the same.
QString palette_color(int n);
// A colour a line can be drawn in: util::is_color and 3, 6 or 8 digits (#rgb, #rrggbb,
// #aarrggbb).
bool usable_color(const QString& color);
// Why the line cannot be used (a text for the user), or an empty text when it can: a name,
// a usable colour, a finite zoom other than 0 (a zoom of 0 would draw every value at the
// offset), a finite offset; text fields: a key without blanks, ',', ';', '=' or ':', or a
// column 0..max_column; frames: a start marker of 1..max_start_size bytes, a frame size from
// the marker's size to max_frame_size, and the whole value inside the frame.
QString check_line(const Line& line);

// A line file that cannot be read as line definitions; message() says why, for the user.
class LineFileError : public KorvelError {
public:
    using KorvelError::KorvelError;
};

// A line file: {"lines": [{"name", "source", "key", "column", "start" (hex text "AA 55"),
// "frame_size", "value_at", "type", "big_endian", "zoom", "offset", "color", "visible"}, ...]},
// every member of every line written, one line per definition.
QByteArray to_json(const std::vector<Line>& lines);
// Reads a line file. Only "name" and "source" are required; members left out take the
// defaults of Line, but for "color": each line without one takes the next palette colour
// that no other line of the file has. Throws LineFileError for text that is not JSON,
// unknown or missing members, members of the wrong JSON type, and values check_line refuses.
std::vector<Line> from_json(const QByteArray& json);

// Turns received bytes into samples for the defined lines, chunk by chunk: a text line or a
// frame split across chunks is taken whole once its last byte arrives.
class Parser {
public:
    // New definitions start afresh: held partial text lines and frames and the count of
    // malformed input are dropped.
    void set_lines(std::vector<Line> lines);
    const std::vector<Line>& lines() const { return m_lines; }
    // Appends the samples of n received bytes to out, in the order their last bytes arrived
    // (for one text line or frame, in the order of the definitions).
    void feed(const char* data, std::size_t n, std::vector<Sample>& out);
    // Text lines and frames skipped since the last set_lines or reset: a text line with a
    // column missing or a field that is not a finite number, a line longer than
    // max_text_line, a frame whose f32 value is not finite, and any text line, frame or byte
    // with a value that zoom and offset make non-finite. Text lines without a key a
    // definition looks for, empty lines and bytes between frames are not counted.
    std::uint64_t malformed() const { return m_malformed; }
    // Drops what is held of an unfinished text line or frame, and the count.
    void reset();

private:
    struct FrameGroup {
        QByteArray start;
        int frame_size = 0;
        std::vector<int> lines;
        std::string held; // the frame gathered so far, its marker first
    };
    void text_line(const char* p, std::size_t n, std::vector<Sample>& out);
    void text_byte(char c, std::vector<Sample>& out);
    void frame_byte(FrameGroup& g, char c, std::vector<Sample>& out);
    void frame_done(FrameGroup& g, std::vector<Sample>& out);
    // Appends the line's sample for a value read, scaled; false when the scaled value is not
    // finite, which is skipped.
    bool take(int line, double value, std::vector<Sample>& out) const;

    std::vector<Line> m_lines;
    std::vector<int> m_byte_lines;
    std::vector<int> m_text_lines;
    std::vector<std::string> m_keys; // per text line: its key in UTF-8, empty for a column
    std::vector<FrameGroup> m_frames;
    std::string m_tail;      // the unfinished text line
    bool m_overlong = false; // the unfinished text line passed max_text_line
    std::uint64_t m_malformed = 0;
    // Scratch of text_line, kept to spare allocations: the fields of one line.
    std::vector<std::pair<const char*, std::size_t>> m_fields;
};

} // namespace plot
