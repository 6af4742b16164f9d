// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The plot's line definitions and the samples taken from received data for them. Plain data,
// shared by the parser of received bytes, the line files and the plot view.
#pragma once
#include <QByteArray>
#include <QString>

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

} // namespace plot
