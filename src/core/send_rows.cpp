// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "send_rows.h"

#include <map>

namespace send_rows {
namespace {

// Turns one row into its JSON object and back, and makes the keys by which rows are matched.
// from_json() reads its required members through small helpers that note a problem and fall back
// to a default, so one bad member does not cost the rest of the row. The verbatim flag that
// to_json() writes decides whether from_json() passes the texts through this replacement.
QString from_earlier_form(QString text) {
    return text.replace(QLatin1Char('#'), QLatin1Char('"'));
}

QString json_text(const config::Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

config::Json to_json(const Row& row) {
    config::Json r = config::Json::object();
    r["uid"] = row.uid.toStdString();
    r["send"] = row.send;
    r["hex_send"] = row.hex_send;
    r["input"] = row.input.toStdString();
    r["tip"] = row.tip.toStdString();
    r["newline"] = row.newline;
    // Without this mark the next from_json() would turn a typed "#" into a double quote.
    r["verbatim"] = true;
    return r;
}

Row from_json(const config::Json& stored, int position, QStringList* notes) {
    const QString pos = QString::number(position);
    // Messages are dropped when the caller passes no list.
    auto note = [notes](const QString& text) {
        if (notes) notes->append(text);
    };
    if (!stored.is_object()) {
        note(QStringLiteral("multiple_send record %1 is %2, not an object; an empty row takes its place")
                 .arg(pos, QString::fromUtf8(stored.type_name())));
        Row empty;
        empty.uid = pos;
        return empty;
    }
    // The pointer returned leads into `stored` itself; null means the problem is already noted and
    // the caller only has to supply the default.
    auto member = [&](const char* key, bool want_string) -> const config::Json* {
        auto it = stored.find(key);
        if (it == stored.end()) {
            note(QStringLiteral("multiple_send record %1 has no member %2; using its default")
                     .arg(pos, QString::fromLatin1(key)));
            return nullptr;
        }
        if (want_string ? !it->is_string() : !it->is_boolean()) {
            note(QStringLiteral("multiple_send record %1: member %2 is %3; using its default")
                     .arg(pos, QString::fromLatin1(key), QString::fromUtf8(it->type_name())));
            return nullptr;
        }
        return &*it;
    };
    auto text = [&](const char* key, const QString& fallback) {
        const config::Json* v = member(key, true);
        return v ? json_text(*v) : fallback;
    };
    auto flag = [&](const char* key) {
        const config::Json* v = member(key, false);
        // The null test comes first, so a missing or mistyped flag reads as false.
        return v && v->get<bool>();
    };
    Row row;
    row.uid = text("uid", pos);
    row.send = flag("send");
    row.hex_send = flag("hex_send");
    row.newline = flag("newline");
    row.input = text("input", QString());
    row.tip = text("tip", QString());
    // Optional: only rows written in the earlier form lack it.
    bool verbatim = false;
    // Absence passes without a note, unlike the members read through member(); a value of the
    // wrong type is noted and leaves the flag false.
    if (auto it = stored.find("verbatim"); it != stored.end()) {
        if (it->is_boolean())
            verbatim = it->get<bool>();
        else
            note(QStringLiteral("multiple_send record %1: member verbatim is %2; reading the earlier form")
                     .arg(pos, QString::fromUtf8(it->type_name())));
    }
    if (!verbatim) {
        // Only input and tip are converted; a "#" in the uid stays.
        row.input = from_earlier_form(row.input);
        row.tip = from_earlier_form(row.tip);
    }
    return row;
}

std::vector<std::string> keys(const config::Json& rows) {
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The index stands in when a record is no object or has no string uid.
        std::string uid = std::to_string(i);
        if (rows[i].is_object())
            if (auto it = rows[i].find("uid"); it != rows[i].end() && it->is_string())
                uid = it->get<std::string>();
        // A count starts at 0 and goes up after use: uids a, b, a give "a\n0", "b\n0" and "a\n1".
        // A uid "2" and a row without one at index 2 share a count, so their keys still differ.
        // Among equal uids the key depends on their order.
        keys.push_back(uid + '\n' + std::to_string(seen[uid]++));
    }
    return keys;
}

} // namespace send_rows
