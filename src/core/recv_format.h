// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// How received data are laid out for the receive view and the auto-save file when one of the
// view's display options is on: stamps in a chosen form, a stamp at the start of each line,
// CR, LF and CR LF as one line end, control characters as visible symbols, and hex with the
// printable characters beside it. Chunks are fed in order of arrival; a line, a CR LF or a
// hex line cut between two chunks comes out as if it had come in one.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace recv_format {

// Milliseconds since the epoch, the wall clock unless a test gives another.
using Clock = std::function<qint64()>;

// Stamp texts in one of the forms of config::StampFormat.
class Stamper {
public:
    explicit Stamper(Clock clock = {});
    // The port opened: times since the open and since the previous stamp count from now.
    void opened();
    // The stamp for now, in `format`; it becomes the previous stamp.
    QString next(qint64 format);
    // The same, appended to out: a flood stamps every line, and a string made for each
    // stamp costs more than the rest of the line's way to the view.
    void append_next(QString& out, qint64 format);

private:
    qint64 now() const;
    Clock m_clock;
    qint64 m_opened_ms;
    qint64 m_previous_ms;
    QString m_cached;
    qint64 m_cached_ms = -1;
    bool m_cached_of_day = false;
};

// What one chunk adds: `prefix` and `view` go to the view, `prefix` and `save` to the
// auto-save file. `save` may differ from `view`: control symbols are for the eye only.
struct Text {
    QString prefix;
    QString view;
    QString save;
};

struct TextOptions {
    bool stamp = false;       // the Time Stamp box
    bool stamp_lines = false; // a stamp at each line's start instead of in front of each chunk
    qint64 stamp_format = 0;
    bool line_endings = false; // CR, LF and CR LF each end a line, saved as one LF
    bool show_controls = false;
    // Anything beyond a stamp in front of each chunk needs a pass over the text.
    bool per_char() const { return (stamp && stamp_lines) || line_endings || show_controls; }
};

// Decoded text, chunk by chunk.
class TextLines {
public:
    // Lays out one chunk's decoded text.
    Text feed(const QString& text, const TextOptions& options, Stamper& stamper);
    // A chunk laid out elsewhere, as it was received: keeps in step where lines end, at the
    // cost of a look at its last character.
    void note(QChar last) {
        m_at_line_start = last == QLatin1Char('\n');
        m_pending_cr = last == QLatin1Char('\r');
    }
    // The view was emptied or the port opened: the next character starts a line.
    void reset() {
        m_at_line_start = true;
        m_pending_cr = false;
    }

private:
    bool m_at_line_start = true;
    // The last chunk ended with a CR that has ended its line; an LF right after it belongs to it.
    bool m_pending_cr = false;
};

// Bytes as `hexdump -C` shows them: a line of 16 bytes is the offset in eight lowercase hex
// digits, two spaces, the hex pairs with one more space after the eighth, two spaces and the
// printable characters between bars ('.' for the others). Lines are never folded into '*':
// every received line is shown.
class HexDump {
public:
    struct Out {
        // Characters at the view's end to take back first: the incomplete line shown before,
        // which this chunk continues.
        int drop = 0;
        QString view;
        // Whole lines only, each once.
        QString save;
    };
    // The next bytes; with a stamper, each line starts with a stamp of when its first byte came.
    Out feed(const QByteArray& bytes, Stamper* stamper = nullptr, qint64 stamp_format = 0);
    // Bytes shown otherwise: offsets go on counting them.
    void skip(qint64 count) { m_offset += count; }
    // Ends the incomplete line where it is: the view gets its line end, the file the line.
    Out finish();
    // Offsets start again at 0 (the port opened, the view was cleared); an incomplete line is
    // left as shown.
    void reset();
    // The length of the incomplete line at the view's end; 0 when there is none.
    int shown_partial() const { return m_partial_len; }

    // One line of up to 16 bytes starting at `offset`, without its line end.
    static QString line(qint64 offset, const char* bytes, int count);

private:
    qint64 m_offset = 0;
    qint64 m_line_offset = 0;
    QByteArray m_part;
    QString m_stamp;
    int m_partial_len = 0;
};

// Control characters as visible symbols: U+2400 plus the code, U+2421 for DEL. CR and LF stay,
// the view takes them as line breaks.
QChar control_symbol(char16_t u);

} // namespace recv_format
