// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// UI texts in English and Simplified Chinese; the active table is chosen once at start.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace language {

using Table = QHash<QString, QString>;

const Table& EN();
const Table& CN();
// English only for exactly "English"; anything else is Chinese.
void choose(const QString& language);
void choose_from_config();
const Table& lang();
// The active text of a catalogue key. Inside QObject classes always write language::tr:
// a bare tr() there is QObject::tr, which returns the key itself.
QString tr(const char* key);
// The keys of the texts added after the first release, in both tables beside the catalogue's.
QStringList added_keys();

} // namespace language
