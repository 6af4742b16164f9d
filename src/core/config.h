// The live configuration map and its file, config.json, in the data directory
// (the program directory unless that cannot be written; then the per-user configuration
// directory, and a config.json left in the program directory is read until the program
// has written its own).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

namespace config {

using Json = nlohmann::ordered_json;

const Json& config_default();
// The font sizes, in pixels, that the settings accept; a stored size outside them takes the
// default (0: the application font's own size).
constexpr int min_font_size = 6;
constexpr int max_font_size = 72;
Json& cfg();
QString config_file();

// Reads config.json or creates it from the defaults. Never throws: a broken file is kept
// aside under another name and the defaults are used; keys that are missing or of the wrong
// type take their default.
void load();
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

// Typed access for the keys of the default map.
QString get_string(const char* key);
qint64 get_int(const char* key);
bool get_bool(const char* key);
void set(const char* key, const QString& value);
void set(const char* key, qint64 value);
void set(const char* key, bool value);
inline void set(const char* key, int value) { set(key, qint64(value)); }
inline void set(const char* key, const char* value) { set(key, QString::fromUtf8(value)); }

} // namespace config
