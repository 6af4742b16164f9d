// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace path {
// The program directory: absolute, links resolved, with a trailing separator.
const QString& current_dir();
// Tests and the fallback for a read-only program directory point data files elsewhere.
void set_current_dir(const QString& dir);
// Directory that holds config.json and the log file: current_dir() unless it cannot be written.
const QString& data_dir();
void set_data_dir(const QString& dir);
QString native_separator();
} // namespace path
