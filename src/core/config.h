// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The live configuration map and its file, config.json, in the data directory
// (the program directory unless that cannot be written; then the per-user configuration
// directory, and a config.json left in the program directory is read until the program
// has written its own).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <tuple>

namespace config {

using Json = nlohmann::ordered_json;

const Json& config_default();
// The font sizes, in pixels, that the settings accept; a stored size outside them takes the
// default (0: the application font's own size).
constexpr int min_font_size = 6;
constexpr int max_font_size = 72;
// The most multiple send rows, highlight rules, remembered network ports and send history
// entries a stored file may hold, and the longest pause (a Break, the pause after a character
// or a line) in milliseconds.
constexpr qint64 max_send_rows = 1000;
constexpr qint64 max_highlight_rules = 64;
constexpr qint64 remote_ports_kept = 8;
constexpr qint64 send_history_kept = 50;
constexpr qint64 max_pause_ms = 60000;
// The terminal's scrollback in lines.
constexpr qint64 min_terminal_scrollback = 100;
constexpr qint64 max_terminal_scrollback = 1000000;
Json& cfg();
QString config_file();

// Reads config.json or creates it from the defaults. Never throws: a broken file (not JSON,
// nested too deep, too large, not a regular file) is kept aside under another name and the
// defaults are used; keys that are missing, of the wrong type or out of their range take their
// default (an entry of a list beyond its bound goes), each logged.
void load();
// The keys whose stored values the last load() did not take whole (of the wrong type, out of
// range, or a list cut to its bound), in the order of the file; empty when it took every one.
QStringList ignored_keys();
// Writes the map, replacing the file atomically. When another run (a second copy started from
// the same folder) has written the file since this one read it, only the keys this run has
// changed since then go over the file as it is now, and the multiple send rows are merged by
// their uid; otherwise the whole map is written. The live map then holds what was written.
// Returns false (logged) when the file cannot be written; the previous file then stays as it was.
bool update();
// Starts the map afresh from the defaults ("-restore"): the end of the run writes it whole.
void use_defaults();
// The value this run counts as read for key, in the form the program writes it (the rows as
// they were built from the file), so that only real changes count as this run's changes.
void set_loaded(const char* key, const Json& value);
// Whether the next start would read stored settings rather than begin from the defaults.
bool stored();
// Makes the next start begin from the defaults: removes the file, or writes the defaults when
// a removal would let the next start read the program directory's file again.
bool remove_file();
// Whether the program may keep its files in dir (with config.json at file). Tests stand in
// for a read-only directory; nullptr restores the real check.
using WriteProbe = bool (*)(const QString& dir, const QString& file);
void set_write_probe(WriteProbe probe);
// Told, once per run, that the configuration cannot be written anywhere: at the first
// failed write, or at load when neither the program directory nor the per-user directory
// takes a file. A failure before a hook is set waits for it; why names the file and cause.
using WriteFailureHook = std::function<void(const QString& why)>;
void set_write_failure_hook(WriteFailureHook hook);
// The exact one-line form of the file.
QByteArray dump(const Json& value);

// A setting, known by its name in the file and the type the program reads it as. Only the
// keys below exist, so a misspelt name does not compile. Their defaults are config_default(),
// the map a first start writes; a key added later goes after them, with its default among the
// added ones in config.cpp, so that no file gets it before the user changes it.
template <class T> struct Key { const char* name; };

namespace key {
inline constexpr Key<QString> language{"language"};
inline constexpr Key<QString> theme{"theme"};
inline constexpr Key<bool> logger{"logger"};
inline constexpr Key<QString> autosave_path{"autosave_path"};
inline constexpr Key<QString> data_save_path{"data_save_path"};
inline constexpr Key<QString> com_baud{"com_baud"};
inline constexpr Key<qint64> multiple_send_nums{"multiple_send_nums"};
// The multiple send rows, an array of records in the form the multiple send panel writes.
inline constexpr Key<Json> multiple_send{"multiple_send"};
inline constexpr Key<QString> file_send_path{"file_send_path"};
inline constexpr Key<QString> stand_send_text{"stand_send_text"};
inline constexpr Key<bool> stand_send_hex{"stand_send_hex"};
inline constexpr Key<QString> encoding_format{"encoding_format"};
inline constexpr Key<qint64> recv_buffer_max_bytes{"recv_buffer_max_bytes"};
inline constexpr Key<QString> font{"font"};
inline constexpr Key<qint64> font_size{"font_size"};
inline constexpr Key<qint64> close_action{"close_action"};

// Every key, in the order of the file.
inline constexpr std::tuple all(language, theme, logger, autosave_path, data_save_path, com_baud,
                                multiple_send_nums, multiple_send, file_send_path, stand_send_text,
                                stand_send_hex, encoding_format, recv_buffer_max_bytes, font, font_size,
                                close_action);

// Added later: absent from a first start's file, written only while they differ from their
// defaults (the table in config.cpp) and dropped again when they return to them.
inline constexpr Key<bool> reconnect{"reconnect"};
// The receive view: hex with the printable characters beside it, a stamp at the start of each
// line, the stamp's form (stamp_format_* below), CR, LF or CR LF each ending a line, control
// characters as visible symbols, ANSI colour codes shown as colours, the oldest lines dropped at
// the buffer limit instead of the whole view.
inline constexpr Key<bool> hex_dump{"hex_dump"};
inline constexpr Key<bool> stamp_lines{"stamp_lines"};
inline constexpr Key<qint64> stamp_format{"stamp_format"};
inline constexpr Key<bool> line_endings{"line_endings"};
inline constexpr Key<bool> show_controls{"show_controls"};
inline constexpr Key<bool> ansi_colors{"ansi_colors"};
inline constexpr Key<bool> scrollback_trim{"scrollback_trim"};
// Patterns coloured as text arrives: an array of {"pattern", "color", "regex", "case"} records.
inline constexpr Key<Json> highlight_rules{"highlight_rules"};
// Auto Save without a dialog: a file name pattern (empty: ask, as before), saving from every
// open of a port, and the size in bytes at which the file moves on to the next (0: never).
inline constexpr Key<QString> autosave_pattern{"autosave_pattern"};
inline constexpr Key<bool> autosave_on_open{"autosave_on_open"};
inline constexpr Key<qint64> autosave_rotate_bytes{"autosave_rotate_bytes"};
// Transfers: the folder that received files go into (empty: the data save folder).
inline constexpr Key<QString> receive_folder{"receive_folder"};
// Modem lines: DTR and RTS applied at once while the port is open (off: at the next open), left
// as they are when a port opens, and the length of a Break in milliseconds.
inline constexpr Key<bool> live_lines{"live_lines"};
inline constexpr Key<bool> keep_lines_on_open{"keep_lines_on_open"};
inline constexpr Key<qint64> break_ms{"break_ms"};
// Sending: what a new line appends (send_ending_* below), the pauses after each character and
// after each line in milliseconds, the standard send input's history (newest last), and the check
// appended to every sent frame (a model name of the check utility; empty: none) with its byte
// order (true: low byte first).
inline constexpr Key<qint64> send_line_ending{"send_line_ending"};
inline constexpr Key<qint64> char_delay_ms{"char_delay_ms"};
inline constexpr Key<qint64> line_delay_ms{"line_delay_ms"};
inline constexpr Key<Json> send_history{"send_history"};
inline constexpr Key<QString> send_check{"send_check"};
inline constexpr Key<bool> send_check_low_first{"send_check_low_first"};
// Remote ports: the network ports ("rfc2217://host:port", "tcp://host:port") used lately, newest
// last, offered in the port list beside the local ones.
inline constexpr Key<Json> remote_ports{"remote_ports"};
// Plotting: the line definition file loaded or saved last (empty: none yet).
inline constexpr Key<QString> plot_file{"plot_file"};
// The terminal display mode: the receive area as a terminal screen, the lines its scrollback
// keeps, what Backspace ("del": 0x7F, "bs": 0x08) and Enter ("cr", "lf", "crlf") send, and typed
// keys shown on the screen as well (for a device that does not echo).
inline constexpr Key<bool> terminal_mode{"terminal_mode"};
inline constexpr Key<qint64> terminal_scrollback{"terminal_scrollback"};
inline constexpr Key<QString> terminal_backspace{"terminal_backspace"};
inline constexpr Key<QString> terminal_enter{"terminal_enter"};
inline constexpr Key<bool> local_echo{"local_echo"};
} // namespace key

// What a new line sent appends.
enum SendEnding : qint64 {
    send_ending_none = 0,
    send_ending_cr = 1,
    send_ending_lf = 2,
    send_ending_crlf = 3
};

// The forms of a stamp: the date and time with milliseconds, the time of day only, seconds since
// the port opened, and the time since the previous stamp.
enum StampFormat : qint64 {
    stamp_date_time = 0,
    stamp_time_of_day = 1,
    stamp_since_open = 2,
    stamp_since_previous = 3
};

// A read never changes the map: a key the map does not hold, or holds with a value of another
// type, reads as its default. A set of a key the map does not hold adds it only when the value
// differs from the default, so a setting is written once the user has changed it; a set of an
// added key back to its default removes it again.
QString get(Key<QString> key);
qint64 get(Key<qint64> key);
bool get(Key<bool> key);
const Json& get(Key<Json> key);
void set(Key<QString> key, const QString& value);
void set(Key<qint64> key, qint64 value);
void set(Key<bool> key, bool value);
void set(Key<Json> key, Json value);

} // namespace config
