// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Patterns coloured in the receive view as text arrives, and the expressions that the view's
// search and its highlight rules look for.
#pragma once

#include "config.h"

#include <QRegularExpression>
#include <QString>
#include <vector>

namespace highlight {

struct Rule {
    QString pattern;
    // A colour name or #rrggbb.
    QString color;
    bool regex = false;
    bool case_sensitive = false;
    bool operator==(const Rule&) const = default;
};

// What a pattern looks for: the text itself, or a regular expression. Invalid when the
// expression does not compile (errorString() says why) or the pattern is empty.
QRegularExpression expression(const QString& pattern, bool regex, bool case_sensitive);
// Why the rule's pattern cannot be applied (empty, or an invalid expression); empty when it
// can. The colour is the window's to check.
QString problem(const Rule& rule);

// The rules in their stored form, an array of {"pattern", "color", "regex", "case"} records;
// records of another form are left out.
std::vector<Rule> from_json(const config::Json& rules);
config::Json to_json(const std::vector<Rule>& rules);

} // namespace highlight
