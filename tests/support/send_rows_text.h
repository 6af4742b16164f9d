// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Stored multiple send records for the core test of their form (kept out of the moc-processed
// test source, since moc mis-tokenises raw string literals).
#pragma once

#include <QByteArray>

namespace send_rows_text {

inline const QByteArray unicode_row =
    R"({"uid": "12", "send": true, "hex_send": true, "input": "\u4e2d\u6587 \\ \t \ud83d\ude00", "tip": "", )"
    R"("newline": false, "verbatim": true})";
inline const QByteArray verbatim_false =
    R"({"uid": "1", "send": false, "hex_send": false, "input": "a#b", "tip": "#", "newline": false, )"
    R"("verbatim": false})";
inline const QByteArray verbatim_not_a_flag =
    R"({"uid": "1", "send": true, "hex_send": false, "input": "#", "tip": "", "newline": true, "verbatim": "yes"})";
inline const QByteArray wrong_types = R"({"uid": 7, "send": "yes", "hex_send": 1, "input": 5, "tip": null})";
inline const QByteArray only_input = R"({"input": "x", "verbatim": true})";

inline const QByteArray no_rows = "[]";
inline const QByteArray by_uid = R"([{"uid": "a"}, {"uid": "b"}])";
inline const QByteArray repeated_uid = R"([{"uid": "a"}, {"uid": "a"}, {"uid": "a"}])";
inline const QByteArray without_uid = R"([{"uid": "1"}, {}, 3, {"uid": 4}])";

} // namespace send_rows_text
