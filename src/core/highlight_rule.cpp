// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "highlight_rule.h"

namespace highlight {

QRegularExpression expression(const QString& pattern, bool regex, bool case_sensitive) {
    // Escaping makes a plain pattern match literally: "a.b" finds only those three characters, not
    // "axb".
    QRegularExpression re(regex ? pattern : QRegularExpression::escape(pattern),
                          case_sensitive ? QRegularExpression::NoPatternOption
                                         : QRegularExpression::CaseInsensitiveOption);
    // An empty expression is valid and matches at every position; the unclosed group cannot
    // compile, so callers see isValid() false instead.
    if (pattern.isEmpty()) re.setPattern(QStringLiteral("("));
    return re;
}

QString problem(const Rule& rule) {
    // Tested before compiling, or the error reported would be about the "(" that expression() puts
    // in.
    if (rule.pattern.isEmpty()) return QStringLiteral("empty pattern");
    const QRegularExpression re = expression(rule.pattern, rule.regex, rule.case_sensitive);
    if (!re.isValid()) return re.errorString();
    return {};
}

std::vector<Rule> from_json(const config::Json& rules) {
    std::vector<Rule> out;
    if (!rules.is_array()) return out;
    for (const config::Json& r : rules) {
        if (!r.is_object()) continue;
        const auto pattern = r.find("pattern");
        const auto color = r.find("color");
        // Both types are checked first because get<std::string>() throws on a value of another
        // type.
        if (pattern == r.end() || !pattern->is_string() || color == r.end() || !color->is_string()) continue;
        Rule rule;
        rule.pattern = QString::fromStdString(pattern->get<std::string>());
        rule.color = QString::fromStdString(color->get<std::string>());
        // A missing or non-boolean flag keeps the default of false, and the record still counts.
        if (const auto it = r.find("regex"); it != r.end() && it->is_boolean()) rule.regex = it->get<bool>();
        if (const auto it = r.find("case"); it != r.end() && it->is_boolean())
            rule.case_sensitive = it->get<bool>();
        // Patterns are not compiled here, so an empty or invalid one is kept; problem() detects
        // it.
        out.push_back(rule);
    }
    return out;
}

config::Json to_json(const std::vector<Rule>& rules) {
    // Starting from an explicit array stores no rules as [] rather than null.
    config::Json out = config::Json::array();
    for (const Rule& r : rules)
        out.push_back({{"pattern", r.pattern.toStdString()},
                       {"color", r.color.toStdString()},
                       {"regex", r.regex},
                       {"case", r.case_sensitive}});
    return out;
}

} // namespace highlight
