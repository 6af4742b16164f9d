// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "config.h"

#include "logger.h"
#include "path.h"
#include "send_rows.h"
#include "util.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <limits>
#include <utility>

namespace config {
namespace {

const logger::Log& log() {
    return logger::init(QStringLiteral("config"));
}

Json make_default() {
    Json j = Json::object();
    j[key::language.name] = "简体中文";
    j[key::theme.name] = "";
    j[key::logger.name] = false;
    j[key::autosave_path.name] = ".";
    j[key::data_save_path.name] = ".";
    j[key::com_baud.name] = "9600";
    j[key::multiple_send_nums.name] = 4;
    j[key::multiple_send.name] = Json::array();
    j[key::file_send_path.name] = ".";
    j[key::stand_send_text.name] = "";
    j[key::stand_send_hex.name] = false;
    j[key::encoding_format.name] = "utf-8";
    j[key::recv_buffer_max_bytes.name] = 102400;
    j[key::font.name] = "";
    j[key::font_size.name] = 0;
    j[key::close_action.name] = 1;
    return j;
}

bool same_kind(const Json& value, const Json& def) {
    if (def.is_number_integer()) return value.is_number_integer();
    return value.type() == def.type();
}

void write_string(QByteArray& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    auto u16 = [&](char16_t c) {
        out += "\\u";
        out += hex[(c >> 12) & 15];
        out += hex[(c >> 8) & 15];
        out += hex[(c >> 4) & 15];
        out += hex[c & 15];
    };
    out += '"';
    const QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // Everything outside blank..tilde is escaped; characters beyond the BMP are
            // already two UTF-16 surrogates here, which is the form the file wants.
            if (c < 0x20 || c > 0x7e)
                u16(c);
            else
                out += char(c);
        }
    }
    out += '"';
}

void write_value(QByteArray& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            write_string(out, it.key());
            out += ": ";
            write_value(out, it.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ", ";
            first = false;
            write_value(out, e);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::null:
        out += "null";
        break;
    default:
        out += QByteArray::fromStdString(v.dump());
        break; // numbers
    }
}

const Json& added_defaults();

// The deepest nesting a stored file may have: far beyond any setting's, and shallow enough that
// copying and destroying the parsed value (recursive in the JSON library) cannot exhaust the stack.
constexpr int max_nesting = 64;
// The largest config.json read; a file past it is set aside like a broken one.
constexpr qint64 max_file_bytes = 64 << 20;
// The longest stored text (in UTF-8 bytes), anywhere in the map.
constexpr std::size_t max_text_bytes = 1 << 20;

// Whether a JSON text nests arrays and objects deeper than max_nesting (brackets inside strings
// do not count). A linear scan before parsing, so that no deep value is ever built.
bool too_deep(const QByteArray& text) {
    int depth = 0;
    bool in_string = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_nesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// What a stored setting may hold besides its default's type. Every key has a row, in the order
// of the file; a value outside its row takes its default, is logged and counts as ignored.
// A list longer than `items` keeps its first entries (or its newest, the last ones, for lists
// kept newest last) and an entry holding a text longer than max_text_bytes is dropped; both
// count as ignored too. The bounds are those of the controls that set the values; values no
// control produces and that would stop the start or the window (a font too large to fit a
// screen, a hundred thousand send rows, minutes of pause per character) are kept out.
struct Range {
    const char* key;
    qint64 min = std::numeric_limits<qint64>::min();
    qint64 max = std::numeric_limits<qint64>::max();
    bool zero_too = false;                // 0 is allowed besides min..max
    std::size_t items = 0;                // lists: the most entries kept (0: no bound)
    bool newest_last = false;             // lists: the entries kept are the last ones
    std::vector<const char*> one_of = {}; // texts: the only values taken (empty: any)
};

const std::vector<Range>& ranges() {
    static const std::vector<Range> table = {
        {.key = key::language.name},
        {.key = key::theme.name},
        {.key = key::logger.name},
        {.key = key::autosave_path.name},
        {.key = key::data_save_path.name},
        {.key = key::com_baud.name},
        {.key = key::multiple_send_nums.name, .min = 0, .max = max_send_rows},
        {.key = key::multiple_send.name, .items = std::size_t(max_send_rows)},
        {.key = key::file_send_path.name},
        {.key = key::stand_send_text.name},
        {.key = key::stand_send_hex.name},
        {.key = key::encoding_format.name},
        // A negative limit means no limit.
        {.key = key::recv_buffer_max_bytes.name},
        {.key = key::font.name},
        // 0: not filled in yet (the application font's size).
        {.key = key::font_size.name, .min = min_font_size, .max = max_font_size, .zero_too = true},
        {.key = key::close_action.name, .min = 0, .max = 1},
        {.key = key::reconnect.name},
        {.key = key::hex_dump.name},
        {.key = key::stamp_lines.name},
        {.key = key::stamp_format.name, .min = stamp_date_time, .max = stamp_since_previous},
        {.key = key::line_endings.name},
        {.key = key::show_controls.name},
        {.key = key::ansi_colors.name},
        {.key = key::scrollback_trim.name},
        {.key = key::highlight_rules.name, .items = std::size_t(max_highlight_rules)},
        {.key = key::autosave_pattern.name},
        {.key = key::autosave_on_open.name},
        // 0: never; the smallest size offered is 1 MiB.
        {.key = key::autosave_rotate_bytes.name, .min = 1 << 20, .zero_too = true},
        {.key = key::receive_folder.name},
        {.key = key::live_lines.name},
        {.key = key::keep_lines_on_open.name},
        {.key = key::break_ms.name, .min = 1, .max = max_pause_ms},
        {.key = key::send_line_ending.name, .min = send_ending_none, .max = send_ending_crlf},
        {.key = key::char_delay_ms.name, .min = 0, .max = max_pause_ms},
        {.key = key::line_delay_ms.name, .min = 0, .max = max_pause_ms},
        {.key = key::send_history.name, .items = std::size_t(send_history_kept), .newest_last = true},
        {.key = key::send_check.name},
        {.key = key::send_check_low_first.name},
        {.key = key::remote_ports.name, .items = std::size_t(remote_ports_kept), .newest_last = true},
        {.key = key::plot_file.name},
        {.key = key::terminal_mode.name},
        {.key = key::terminal_scrollback.name,
         .min = min_terminal_scrollback,
         .max = max_terminal_scrollback},
        {.key = key::terminal_backspace.name, .one_of = {"del", "bs"}},
        {.key = key::terminal_enter.name, .one_of = {"cr", "lf", "crlf"}},
        {.key = key::local_echo.name},
    };
    return table;
}

// The longest text in a value (its strings and its object keys), in UTF-8 bytes.
std::size_t longest_text(const Json& value) {
    std::size_t longest = 0;
    if (value.is_string()) return value.get_ref<const std::string&>().size();
    if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it)
            longest = std::max({longest, it.key().size(), longest_text(it.value())});
    else if (value.is_array())
        for (const Json& e : value)
            longest = std::max(longest, longest_text(e));
    return longest;
}

QStringList& ignored() {
    static QStringList keys;
    return keys;
}

// Brings every key of a parsed file within its range (see Range). A key the first file holds
// that is missing takes its default; an added key that is out of range goes, which reads as
// its default and keeps the file free of it.
void settle(Json& map) {
    ignored().clear();
    for (const Range& r : ranges()) {
        const QString name = QString::fromUtf8(r.key);
        const bool first_key = config_default().contains(r.key);
        const Json& def = first_key ? config_default()[r.key] : added_defaults()[r.key];
        auto found = map.find(r.key);
        if (found == map.end()) {
            if (!first_key) continue;
            KLOG_INFO(log(), QStringLiteral("config key %1 is missing; using its default").arg(name));
            map[r.key] = def;
            continue;
        }
        QString why;
        if (!same_kind(*found, def)) {
            why = QStringLiteral("holds %1 instead of %2")
                      .arg(QString::fromUtf8(found->type_name()), QString::fromUtf8(def.type_name()));
        } else if (found->is_number_integer()) {
            const qint64 v = found->get<qint64>();
            if (!(v >= r.min && v <= r.max) && !(r.zero_too && v == 0)) {
                QString range = r.max == std::numeric_limits<qint64>::max()
                                    ? QStringLiteral("at least %1").arg(r.min)
                                    : QStringLiteral("%1..%2").arg(r.min).arg(r.max);
                if (r.zero_too) range = QStringLiteral("0 or ") + range;
                why = QStringLiteral("holds %1, outside %2").arg(v).arg(range);
            }
        } else if (found->is_string()) {
            if (found->get_ref<const std::string&>().size() > max_text_bytes)
                why = QStringLiteral("holds a text of %1 bytes, more than %2")
                          .arg(found->get_ref<const std::string&>().size())
                          .arg(max_text_bytes);
            else if (!r.one_of.empty() && std::none_of(r.one_of.begin(), r.one_of.end(), [&](const char* v) {
                         return found->get_ref<const std::string&>() == v;
                     }))
                why = QStringLiteral("holds \"%1\", none of the values it takes")
                          .arg(QString::fromStdString(found->get_ref<const std::string&>()));
        } else if (found->is_array()) {
            Json& list = *found;
            const std::size_t before = list.size();
            Json kept = Json::array();
            for (Json& e : list)
                if (longest_text(e) <= max_text_bytes) kept.push_back(std::move(e));
            const std::size_t long_texts = before - kept.size();
            if (r.items > 0 && kept.size() > r.items) {
                if (r.newest_last)
                    kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(r.items));
                else
                    kept.erase(kept.begin() + std::ptrdiff_t(r.items), kept.end());
            }
            list = std::move(kept);
            if (list.size() != before) {
                KLOG_ERROR(log(),
                           QStringLiteral("config key %1 holds %2 entries (%3 with texts longer than %4 "
                                          "bytes), more than %5; keeping %6")
                               .arg(name)
                               .arg(before)
                               .arg(long_texts)
                               .arg(max_text_bytes)
                               .arg(r.items > 0 ? QString::number(r.items) : QStringLiteral("allowed"))
                               .arg(list.size()));
                ignored() << name;
            }
            continue;
        }
        if (why.isEmpty()) continue;
        KLOG_ERROR(log(), QStringLiteral("config key %1 %2; using its default").arg(name, why));
        ignored() << name;
        if (first_key)
            *found = def;
        else
            map.erase(found);
    }
}

// Keeps an unusable file where the user can still find it, then lets the defaults take over.
// A file in a directory the program cannot write stays where it is; only the log tells.
void set_aside(const QString& file, const QString& why) {
    if (QFileInfo(file).absolutePath() != QFileInfo(config_file()).absolutePath()) {
        KLOG_ERROR(log(), QStringLiteral("%1: %2; using the defaults").arg(file, why));
        return;
    }
    const QString aside = file + QStringLiteral(".broken-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    KLOG_ERROR(log(), QStringLiteral("%1: %2; kept as %3, using the defaults").arg(file, why, aside));
    QFile::remove(aside);
    if (!QFile::rename(file, aside))
        KLOG_ERROR(log(), QStringLiteral("cannot rename %1 to %2").arg(file, aside));
}

bool real_can_write(const QString& dir, const QString& file) {
    QTemporaryFile probe(dir + QStringLiteral(".korvel-probe-XXXXXX"));
    return probe.open() && (!QFileInfo::exists(file) || QFileInfo(file).isWritable());
}

WriteProbe& write_probe() {
    static WriteProbe probe = real_can_write;
    return probe;
}

struct WriteFailure {
    WriteFailureHook hook;
    QString pending;
    bool told = false;
};
WriteFailure& write_failure() {
    static WriteFailure state;
    return state;
}

void report_write_failure(const QString& why) {
    WriteFailure& s = write_failure();
    if (s.told) return;
    if (!s.hook) {
        if (s.pending.isEmpty()) s.pending = why;
        return;
    }
    s.told = true;
    s.hook(why);
}

// The program directory's config.json when the program cannot write it there (then the file
// is read, but the writes go to the per-user directory); empty otherwise.
QString& read_only_file() {
    static QString file;
    return file;
}

void choose_data_dir() {
    const QString prog = path::current_dir();
    const QString file = prog + QStringLiteral("config.json");
    path::set_data_dir(prog);
    read_only_file().clear();
    if (write_probe()(prog, file)) return;
    if (QCoreApplication::applicationName().isEmpty())
        QCoreApplication::setApplicationName(QStringLiteral("korvel"));
    const QString alt = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(alt);
    path::set_data_dir(alt);
    if (QFileInfo(file).isFile()) read_only_file() = file;
    KLOG_INFO(log(), QStringLiteral("%1 cannot be written; configuration and log are kept in %2")
                         .arg(prog, path::data_dir()));
    // Said at start, while the user can still do something about it, not at the end of the run.
    if (!write_probe()(path::data_dir(), config_file())) {
        const QString why = QStringLiteral("neither %1 nor %2 can be written").arg(prog, path::data_dir());
        KLOG_ERROR(log(), why);
        report_write_failure(why);
    }
}

// Where the settings come from: the file the program writes, or, until it has written one,
// the settings the user left in a program directory it cannot write.
QString source_file() {
    const QString own = config_file();
    if (QFileInfo::exists(own) || read_only_file().isEmpty()) return own;
    KLOG_INFO(
        log(),
        QStringLiteral("reading the settings of %1; changes are written to %2").arg(read_only_file(), own));
    return read_only_file();
}

// What this run took from the file: the map as read (before any key took its default) or
// as last written, and the file's bytes at that moment. A run that began from the defaults
// has no such base and owns the whole file.
struct Base {
    bool valid = false;
    Json map;
    QByteArray bytes;
};

Base& base() {
    static Base b;
    return b;
}

void remember(const Json& map, const QByteArray& bytes) {
    base().valid = true;
    base().map = map;
    base().bytes = bytes;
}

const char* const rows_key = key::multiple_send.name;
const char* const rows_count_key = key::multiple_send_nums.name;
const char* const history_key = key::send_history.name;

std::ptrdiff_t index_of(const std::vector<std::string>& keys, const std::string& key) {
    auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? -1 : it - keys.begin();
}

Json array_or_empty(const Json& map, const char* key) {
    auto it = map.find(key);
    return it != map.end() && it->is_array() ? *it : Json::array();
}

// The rows on disk with this run's row changes applied: rows it changed or added replace the
// disk's row of the same uid (or are appended), rows it removed go when the disk still holds
// them as they were read; every other row stays as the disk has it.
Json merge_rows(const Json& disk, const Json& read, const Json& ours) {
    Json out = disk;
    std::vector<std::string> out_keys = send_rows::keys(out);
    const std::vector<std::string> read_keys = send_rows::keys(read);
    const std::vector<std::string> our_keys = send_rows::keys(ours);
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::ptrdiff_t r = index_of(read_keys, our_keys[i]);
        if (r >= 0 && read[size_t(r)] == ours[i]) continue;
        const std::ptrdiff_t o = index_of(out_keys, our_keys[i]);
        if (o >= 0) {
            out[size_t(o)] = ours[i];
        } else {
            out.push_back(ours[i]);
            out_keys.push_back(our_keys[i]);
        }
    }
    for (size_t r = 0; r < read.size(); ++r) {
        if (index_of(our_keys, read_keys[r]) >= 0) continue;
        const std::ptrdiff_t o = index_of(out_keys, read_keys[r]);
        if (o >= 0 && out[size_t(o)] == read[r]) {
            out.erase(size_t(o));
            out_keys.erase(out_keys.begin() + o);
        }
    }
    return out;
}

// The history on disk with the texts this run sent since it read the file appended, newest
// last; the oldest go beyond the kept count. This run's history is the newest part of what it
// read followed by what it sent.
Json merge_history(const Json& disk, const Json& read, const Json& ours) {
    std::size_t k = std::min(ours.size(), read.size());
    while (k > 0 &&
           !std::equal(ours.begin(), ours.begin() + std::ptrdiff_t(k), read.end() - std::ptrdiff_t(k)))
        --k;
    Json out = disk;
    for (std::size_t i = k; i < ours.size(); ++i)
        if (out.empty() || out.back() != ours[i]) out.push_back(ours[i]);
    if (out.size() > std::size_t(send_history_kept))
        out.erase(out.begin(), out.end() - std::ptrdiff_t(send_history_kept));
    return out;
}

// The file as another run left it, with the keys this run changed since it read the file.
Json merge(const Json& disk, const Json& read, const Json& ours) {
    Json out = disk;
    for (auto it = ours.begin(); it != ours.end(); ++it) {
        if (it.key() == rows_key || it.key() == rows_count_key) continue;
        auto was = read.find(it.key());
        if (was == read.end() || *was != it.value() || !out.contains(it.key())) out[it.key()] = it.value();
    }
    // Both runs' sends stay in the history, as both runs' rows stay.
    if (const Json sent = array_or_empty(ours, history_key); sent != array_or_empty(read, history_key)) {
        const Json both =
            merge_history(array_or_empty(disk, history_key), array_or_empty(read, history_key), sent);
        if (both.empty())
            out.erase(history_key);
        else
            out[history_key] = both;
    }
    // A key this run removed (a setting back at its default) goes unless the other run changed it.
    for (auto it = read.begin(); it != read.end(); ++it) {
        if (ours.contains(it.key())) continue;
        if (auto found = out.find(it.key()); found != out.end() && *found == it.value()) out.erase(found);
    }
    auto read_count = read.find(rows_count_key);
    auto read_rows = read.find(rows_key);
    const bool rows_kept = read_count != read.end() && read_rows != read.end() && ours.contains(rows_key) &&
                           ours.contains(rows_count_key) && *read_count == ours[rows_count_key] &&
                           *read_rows == ours[rows_key];
    if (rows_kept) {
        for (const char* key : {rows_count_key, rows_key})
            if (!out.contains(key) && ours.contains(key)) out[key] = ours[key];
        return out;
    }
    // The rows the other run shows: its count of them.
    Json disk_rows = array_or_empty(disk, rows_key);
    if (auto n = disk.find(rows_count_key);
        n != disk.end() && n->is_number_integer() && n->get<qint64>() >= 0)
        while (qint64(disk_rows.size()) > n->get<qint64>())
            disk_rows.erase(disk_rows.size() - 1);
    const Json rows = merge_rows(disk_rows, array_or_empty(read, rows_key), array_or_empty(ours, rows_key));
    out[rows_count_key] = qint64(rows.size());
    out[rows_key] = rows;
    return out;
}

bool write_file(const Json& map) {
    // Written beside the file and renamed over it: a write that fails or is cut short (a full
    // disk, a killed process) leaves the previous file whole. The explicit flush matters:
    // commit() would rename a file whose buffered tail failed to reach the disk.
    QSaveFile f(config_file());
    const QByteArray text = dump(map);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.flush() || !f.commit()) {
        const QString why = QStringLiteral("cannot write %1: %2").arg(config_file(), f.errorString());
        KLOG_ERROR(log(), why);
        report_write_failure(why);
        return false;
    }
    remember(map, text);
    return true;
}

} // namespace

const Json& config_default() {
    static const Json d = make_default();
    return d;
}

Json& cfg() {
    static Json map = config_default();
    return map;
}

QString config_file() {
    return path::data_dir() + QStringLiteral("config.json");
}

QByteArray dump(const Json& value) {
    QByteArray out;
    write_value(out, value);
    return out;
}

void load() {
    // A run starts here; what it has not been told yet is its own.
    write_failure().told = false;
    write_failure().pending.clear();
    ignored().clear();
    choose_data_dir();
    const QString file = source_file();
    // Only a regular file of bounded size is read: a FIFO named config.json would block the
    // start in open(), before any signal could end it.
    if (QFileInfo(file).isFile()) {
        QByteArray text;
        QString why;
        if (!util::read_regular_file(file, max_file_bytes, &text, &why)) {
            set_aside(file, QStringLiteral("cannot be read (%1)").arg(why));
        } else if (too_deep(text)) {
            set_aside(file, QStringLiteral("nests deeper than %1 levels").arg(max_nesting));
        } else {
            Json parsed = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
            if (parsed.is_discarded()) {
                set_aside(file, QStringLiteral("is not valid JSON"));
            } else if (!parsed.is_object()) {
                set_aside(file, QStringLiteral("is not a JSON object"));
            } else {
                settle(parsed);
                // The map as settled counts as read: what was set aside is no change of this run,
                // and nothing past the bounds is kept for the end of the run.
                remember(parsed, text);
                cfg() = std::move(parsed);
                return;
            }
        }
    }
    cfg() = config_default();
    write_file(cfg());
}

QStringList ignored_keys() {
    return ignored();
}

bool update() {
    // Another copy started from the same folder may have written the file since this one read
    // it: its changes stay, and only what this run changed goes over them. The lock keeps two
    // copies that end together from reading the file before the other has written it.
    QLockFile lock(config_file() + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        KLOG_INFO(log(), QStringLiteral("%1 stays locked; writing without the lock").arg(config_file()));
    Json out = cfg();
    if (base().valid) {
        QFile f(config_file());
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray now = f.readAll();
            f.close();
            if (now != base().bytes) {
                const Json disk = Json::parse(now.constData(), now.constData() + now.size(), nullptr, false);
                if (disk.is_object()) {
                    KLOG_INFO(log(), QStringLiteral(
                                         "%1 was changed by another run; writing this run's changes over it")
                                         .arg(config_file()));
                    out = merge(disk, base().map, cfg());
                }
            }
        }
    }
    if (!write_file(out)) return false;
    cfg() = std::move(out);
    return true;
}

void use_defaults() {
    cfg() = config_default();
    base().valid = false;
}

void set_loaded(const char* key, const Json& value) {
    if (base().valid) base().map[key] = value;
}

bool stored() {
    return QFileInfo(config_file()).isFile() || !read_only_file().isEmpty();
}

bool remove_file() {
    const QString file = config_file();
    if (read_only_file().isEmpty()) return !QFileInfo(file).isFile() || QFile::remove(file);
    // Without a file of its own the next start would read the program directory's again.
    return write_file(config_default());
}

void set_write_failure_hook(WriteFailureHook hook) {
    WriteFailure& s = write_failure();
    s.hook = std::move(hook);
    if (s.hook && !s.told && !s.pending.isEmpty()) {
        s.told = true;
        const QString why = std::exchange(s.pending, QString());
        s.hook(why);
    }
}

void set_write_probe(WriteProbe probe) {
    write_probe() = probe ? probe : real_can_write;
}

namespace {

// Settings added after the first release: they are not part of a first start's file, and a run
// writes one only once it differs from its default here.
const Json& added_defaults() {
    static const Json d = {
        {key::reconnect.name, false},
        {key::hex_dump.name, false},
        {key::stamp_lines.name, false},
        {key::stamp_format.name, qint64(stamp_date_time)},
        {key::line_endings.name, false},
        {key::show_controls.name, false},
        {key::ansi_colors.name, false},
        {key::scrollback_trim.name, false},
        {key::highlight_rules.name, Json::array()},
        {key::autosave_pattern.name, ""},
        {key::autosave_on_open.name, false},
        {key::autosave_rotate_bytes.name, qint64(0)},
        {key::receive_folder.name, ""},
        {key::live_lines.name, false},
        {key::keep_lines_on_open.name, false},
        {key::break_ms.name, qint64(250)},
        {key::send_line_ending.name, qint64(send_ending_crlf)},
        {key::char_delay_ms.name, qint64(0)},
        {key::line_delay_ms.name, qint64(0)},
        {key::send_history.name, Json::array()},
        {key::send_check.name, ""},
        {key::send_check_low_first.name, false},
        {key::remote_ports.name, Json::array()},
        {key::plot_file.name, ""},
        {key::terminal_mode.name, false},
        {key::terminal_scrollback.name, qint64(10000)},
        {key::terminal_backspace.name, "del"},
        {key::terminal_enter.name, "cr"},
        {key::local_echo.name, false},
    };
    return d;
}

const Json& default_of(const char* name) {
    if (auto it = config_default().find(name); it != config_default().end()) return *it;
    return added_defaults().at(name);
}

// The stored value of key, or its default when the map does not hold it or holds another type.
const Json& read(const char* name) {
    const Json& def = default_of(name);
    const Json& map = cfg();
    auto it = map.find(name);
    return it != map.end() && same_kind(*it, def) ? *it : def;
}

void write(const char* name, Json value) {
    Json& map = cfg();
    const bool at_default = value == default_of(name);
    if (auto it = map.find(name); it != map.end()) {
        if (at_default && !config_default().contains(name))
            map.erase(it);
        else
            *it = std::move(value);
    } else if (!at_default) {
        map[name] = std::move(value);
    }
}

} // namespace

QString get(Key<QString> key) {
    return QString::fromStdString(read(key.name).get<std::string>());
}
qint64 get(Key<qint64> key) {
    return read(key.name).get<qint64>();
}
bool get(Key<bool> key) {
    return read(key.name).get<bool>();
}
const Json& get(Key<Json> key) {
    return read(key.name);
}

void set(Key<QString> key, const QString& value) {
    write(key.name, value.toStdString());
}
void set(Key<qint64> key, qint64 value) {
    write(key.name, value);
}
void set(Key<bool> key, bool value) {
    write(key.name, value);
}
void set(Key<Json> key, Json value) {
    write(key.name, std::move(value));
}

} // namespace config
