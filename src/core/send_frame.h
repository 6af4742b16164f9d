// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What a send puts on the line around the user's bytes: the line ending that a new line stands
// for, the check appended to every frame, the pauses between characters and lines for slow
// devices, and the standard send input's history. Nothing here touches a widget or the port.
#pragma once

#include "config.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace send_frame {

// The bytes that a new line stands for; a value that is no ending gives CR LF, the default.
QByteArray line_ending(qint64 ending);

// The models a check can be appended by: the check utility's byte sum and its CRC presets,
// under the names the check utility shows.
const QStringList& check_models();
// The check of `model` over `data`, in `low_first` byte order (true: least significant byte
// first). A CRC takes its width rounded up to whole bytes (CRC_16_MODBUS: two); the byte sum
// is taken modulo 256, one byte, as additive checksums in frames are. An empty or unknown model
// gives no bytes.
QByteArray check_bytes(const QString& model, const QByteArray& data, bool low_first);

// How a frame is completed.
struct Completion {
    QByteArray ending; // appended when a new line is asked for
    QString check;     // model name; empty: none
    bool low_first = false;
};
// The settings of this moment.
Completion completion_from_config();

// The user's bytes, then the ending when `newline` is on, then the check over everything before
// it. The check comes last and covers the ending: a binary protocol (Modbus RTU) runs with the
// ending off, so its frame is data + CRC; a text protocol that ends its lines before the check
// gets the ending covered too.
QByteArray complete(QByteArray bytes, bool newline, const Completion& how);

// Pauses between the bytes of one send, in milliseconds; both 0: one write, no pause.
struct Pacing {
    qint64 char_ms = 0;
    qint64 line_ms = 0;
    bool paced() const { return char_ms > 0 || line_ms > 0; }
};
Pacing pacing_from_config();

// One write of a paced send and the pause after it.
struct Step {
    QByteArray bytes;
    qint64 pause_ms = 0;
    bool operator==(const Step&) const = default;
};
// `bytes` cut for `pacing`: with a character pause every byte is a step of its own, else every
// line is. A line ends at LF, or at a CR that no LF follows; the pause after a line's end is
// the line pause, added to the character pause. The last step keeps its pause too, so that the
// next send (the next row of a pass, the next tick) waits for it as well; a send ending in no
// line end ends at once. Without pacing the whole is one step.
QList<Step> steps(const QByteArray& bytes, const Pacing& pacing);

// Earlier sent texts, newest last, walked like a shell's history.
class History {
public:
    static constexpr qsizetype kept = config::send_history_kept;

    // From the stored array (strings only; the newest `kept` of them).
    void load(const config::Json& stored);
    config::Json to_json() const;
    const QStringList& entries() const { return m_entries; }

    // A sent text: appended unless empty or equal to the newest; the oldest drop beyond `kept`.
    // Ends a walk.
    void add(const QString& text);
    // One step back (older); `typed` is the input's text, kept when the walk starts so that
    // down() can give it back. Returns false at the oldest entry or with no history.
    bool up(const QString& typed, QString* shown);
    // One step forward (newer); past the newest gives the kept typed text back. Returns false
    // when no walk is under way.
    bool down(QString* shown);
    // The user edited the input: the next up() starts from the newest again.
    void reset_walk() { m_pos = -1; }
    bool walking() const { return m_pos >= 0; }

private:
    QStringList m_entries;
    qsizetype m_pos = -1; // the entry shown, or -1: not walking
    QString m_typed;
};

} // namespace send_frame
