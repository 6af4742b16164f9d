// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Patterns coloured in the receive view as text arrives, and the expressions that the view's
// search and its highlight rules look for.
#pragma once

#include "config.h"

#include <QRegularExpression>
#include <QString>
#include <QtGlobal>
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

// Keeps matching on the GUI thread bounded. A backtracking expression such as (a+)+b spends
// tens of milliseconds on each line before the engine's own limit stops it; over a view of
// thousands of lines that froze the window for seconds. The matching of one pass is added up
// here, and a pass that has used its budget while getting through fewer than
// min_chars_per_ms characters a millisecond is too slow: its expression is given up. A usable
// expression goes through text a hundred times faster than that or more.
class Pace {
public:
    static constexpr qint64 budget_ms = 20;
    static constexpr qint64 min_chars_per_ms = 500;

    // A new pass.
    void restart() {
        m_ns = 0;
        m_chars = 0;
    }
    // One more piece of matching: how long it took, over how many characters (a line's
    // break counted as one, so that a view of short lines is not taken for a slow one).
    void add(qint64 ns, qsizetype chars) {
        m_ns += ns;
        m_chars += chars;
    }
    // The pass has used its budget; a fast one stops here and goes on later.
    bool over_budget() const { return m_ns > budget_ms * 1000000; }
    bool too_slow() const { return over_budget() && m_chars * 1000000 < m_ns * min_chars_per_ms; }

private:
    qint64 m_ns = 0;
    qint64 m_chars = 0;
};

// The rules in their stored form, an array of {"pattern", "color", "regex", "case"} records;
// records of another form are left out.
std::vector<Rule> from_json(const config::Json& rules);
config::Json to_json(const std::vector<Rule>& rules);

} // namespace highlight
