// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The stored form of the multiple send rows: each row an object in config.json's
// "multiple_send" array with the members uid, send, hex_send, input, tip, newline and verbatim.
#pragma once

#include "config.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace send_rows {

// One row as the panel shows it.
struct Row {
    QString uid;
    bool send = false;
    bool hex_send = false;
    QString input;
    QString tip;
    bool newline = false;

    bool operator==(const Row&) const = default;
};

// The stored form of a row, its texts as typed (verbatim: true).
config::Json to_json(const Row& row);
// The row a stored record at `position` in the array stands for. Never throws: a record that
// is not an object is an empty row labelled with its position; a member that is missing or of
// another type takes its default (uid: the position), the rest of the record still counts;
// each of these adds a line to `notes` for the log. A record of the earlier form (no verbatim member) had
// every quote and apostrophe stored as "#": each "#" reads back as a double quote.
Row from_json(const config::Json& stored, int position, QStringList* notes = nullptr);

// What a row is known by when two lists of rows are merged: its uid (its position when it has
// none, which is also the label it is built with), told apart by its occurrence when a uid
// occurs more than once. One key per row, in order.
std::vector<std::string> keys(const config::Json& rows);

} // namespace send_rows
