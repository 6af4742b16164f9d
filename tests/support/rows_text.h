// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Stored multiple send rows shared by tests (kept out of the moc-processed test sources,
// since moc mis-tokenises raw string literals).
#pragma once

#include <QByteArray>

namespace rows_text {

inline const QByteArray typed_row =
    R"({"uid": "0", "send": true, "hex_send": false, "input": "it's \"x\" #1", )"
    R"("tip": "a'b\"c#d", "newline": true, "verbatim": true})";
inline const QByteArray earlier_saved =
    R"({"uid": "0", "send": true, "hex_send": false, "input": "it\"s \"1", "tip": "\"t\"", )"
    R"("newline": false, "verbatim": true})";
inline const QByteArray verbatim_false_saved =
    R"({"uid": "0", "send": false, "hex_send": false, "input": "\"", "tip": "", )"
    R"("newline": false, "verbatim": true})";
inline const QByteArray verbatim_row =
    R"({"uid": "7", "send": false, "hex_send": true, "input": "#'\"", "tip": "it's", )"
    R"("newline": true, "verbatim": true})";

inline const QByteArray earlier_row =
    R"({"uid": "0", "send": true, "hex_send": false, "input": "it#s #1", "tip": "#t#", "newline": false})";

} // namespace rows_text
