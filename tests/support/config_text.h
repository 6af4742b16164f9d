// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of config.json shared by tests (kept out of the moc-processed test sources, since
// moc mis-tokenises raw string literals).
#pragma once

#include <QByteArray>

inline const QByteArray default_config_line =
    R"({"language": "\u7b80\u4f53\u4e2d\u6587", "theme": "", "logger": false, "autosave_path": ".", )"
    R"("data_save_path": ".", "com_baud": "9600", "multiple_send_nums": 4, "multiple_send": [], )"
    R"("file_send_path": ".", "stand_send_text": "", "stand_send_hex": false, "encoding_format": "utf-8", )"
    R"("recv_buffer_max_bytes": 102400, "font": "", "font_size": 0, "close_action": 1})";

inline const QByteArray escaped_send_text =
    R"("stand_send_text": "\u4e2d\u6587 \"q\" \\ \t\n\ud83d\ude00 ~\u007f")";
inline const QByteArray broken_missing_types =
    R"({"extra": 1, "language": "English", "font_size": "12", "close_action": true})";
inline const QByteArray broken_missing_types_rewritten =
    R"({"extra": 1, "language": "English", "font_size": 0, "close_action": 1, "theme": "")";
