#include "config.h"

#include "logger.h"
#include "path.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <utility>

namespace config {
namespace {

const logger::Log& log() { return logger::init(QStringLiteral("config")); }

Json make_default() {
    Json j = Json::object();
    j["language"] = "简体中文";
    j["theme"] = "";
    j["logger"] = false;
    j["autosave_path"] = ".";
    j["data_save_path"] = ".";
    j["com_baud"] = "9600";
    j["multiple_send_nums"] = 4;
    j["multiple_send"] = Json::array();
    j["file_send_path"] = ".";
    j["stand_send_text"] = "";
    j["stand_send_hex"] = false;
    j["encoding_format"] = "utf-8";
    j["recv_buffer_max_bytes"] = 102400;
    j["font"] = "";
    j["font_size"] = 0;
    j["close_action"] = 1;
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
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // Everything outside blank..tilde is escaped; characters beyond the BMP are
            // already two UTF-16 surrogates here, which is the form the file wants.
            if (c < 0x20 || c > 0x7e) u16(c);
            else out += char(c);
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
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::null: out += "null"; break;
    default: out += QByteArray::fromStdString(v.dump()); break; // numbers
    }
}

// Values that no control produces and that would break the window: a font too small to read
// or too large for the window to fit on a screen. The default lets the start-up fill in
// the application font's size again.
void settle_ranges(Json& map) {
    Json& size = map["font_size"];
    const qint64 px = size.get<qint64>();
    if (px != 0 && (px < min_font_size || px > max_font_size)) {
        KLOG_ERROR(log(), QStringLiteral("config key font_size holds %1, outside %2..%3; using its default")
                              .arg(px)
                              .arg(min_font_size)
                              .arg(max_font_size));
        size = config_default()["font_size"];
    }
}

// Keeps an unusable file where the user can still find it, then lets the defaults take over.
// A file in a directory the program cannot write stays where it is; only the log tells.
void set_aside(const QString& file, const QString& why) {
    if (QFileInfo(file).absolutePath() != QFileInfo(config_file()).absolutePath()) {
        KLOG_ERROR(log(), QStringLiteral("%1: %2; using the defaults").arg(file, why));
        return;
    }
    const QString aside =
        file + QStringLiteral(".broken-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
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
    KLOG_INFO(log(),
              QStringLiteral("reading the settings of %1; changes are written to %2").arg(read_only_file(), own));
    return read_only_file();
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

QString config_file() { return path::data_dir() + QStringLiteral("config.json"); }

QByteArray dump(const Json& value) {
    QByteArray out;
    write_value(out, value);
    return out;
}

void load() {
    // A run starts here; what it has not been told yet is its own.
    write_failure().told = false;
    write_failure().pending.clear();
    choose_data_dir();
    const QString file = source_file();
    QFileInfo fi(file);
    if (fi.exists() && fi.isFile()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            set_aside(file, QStringLiteral("cannot be read (%1)").arg(f.errorString()));
        } else {
            const QByteArray text = f.readAll();
            f.close();
            Json parsed = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
            if (parsed.is_discarded()) {
                set_aside(file, QStringLiteral("is not valid JSON"));
            } else if (!parsed.is_object()) {
                set_aside(file, QStringLiteral("is not a JSON object"));
            } else {
                for (auto it = config_default().begin(); it != config_default().end(); ++it) {
                    auto found = parsed.find(it.key());
                    if (found == parsed.end()) {
                        KLOG_INFO(log(), QStringLiteral("config key %1 is missing; using its default")
                                             .arg(QString::fromStdString(it.key())));
                        parsed[it.key()] = it.value();
                    } else if (!same_kind(*found, it.value())) {
                        KLOG_ERROR(log(), QStringLiteral("config key %1 holds %2 instead of %3; using its default")
                                              .arg(QString::fromStdString(it.key()),
                                                   QString::fromUtf8(found->type_name()),
                                                   QString::fromUtf8(it.value().type_name())));
                        *found = it.value();
                    }
                }
                settle_ranges(parsed);
                cfg() = std::move(parsed);
                return;
            }
        }
    }
    cfg() = config_default();
    update();
}

bool update() {
    // Written beside the file and renamed over it: a write that fails or is cut short (a full
    // disk, a killed process) leaves the previous file whole. The explicit flush matters:
    // commit() would rename a file whose buffered tail failed to reach the disk.
    QSaveFile f(config_file());
    const QByteArray text = dump(cfg());
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.flush() || !f.commit()) {
        const QString why = QStringLiteral("cannot write %1: %2").arg(config_file(), f.errorString());
        KLOG_ERROR(log(), why);
        report_write_failure(why);
        return false;
    }
    return true;
}

bool stored() { return QFileInfo(config_file()).isFile() || !read_only_file().isEmpty(); }

bool remove_file() {
    const QString file = config_file();
    if (read_only_file().isEmpty()) return !QFileInfo(file).isFile() || QFile::remove(file);
    // Without a file of its own the next start would read the program directory's again.
    const Json live = cfg();
    cfg() = config_default();
    const bool ok = update();
    cfg() = live;
    return ok;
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

void set_write_probe(WriteProbe probe) { write_probe() = probe ? probe : real_can_write; }

QString get_string(const char* key) {
    const Json& v = cfg()[key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

qint64 get_int(const char* key) {
    const Json& v = cfg()[key];
    return v.is_number() ? v.get<qint64>() : 0;
}

bool get_bool(const char* key) {
    const Json& v = cfg()[key];
    return v.is_boolean() && v.get<bool>();
}

void set(const char* key, const QString& value) { cfg()[key] = value.toStdString(); }
void set(const char* key, qint64 value) { cfg()[key] = value; }
void set(const char* key, bool value) { cfg()[key] = value; }

} // namespace config
