// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "config.h"
#include "config_text.h"
#include "log_capture.h"
#include "path.h"
#include "program_fixture.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <tuple>

namespace {
// JSON written with apostrophes, which these fixtures never hold otherwise.
QByteArray j(const char* text) {
    return QByteArray(text).replace('\'', '"');
}

// The overloads let read_every_key() turn the type each typed accessor returns into JSON by
// overload resolution alone. Text goes through toStdString(), which yields UTF-8.
config::Json as_json(const QString& v) {
    return v.toStdString();
}
config::Json as_json(qint64 v) {
    return v;
}
config::Json as_json(bool v) {
    return v;
}
config::Json as_json(const config::Json& v) {
    return v;
}

// Every key as the typed accessors read it, in the order of the keys.
config::Json read_every_key() {
    config::Json out = config::Json::object();
    // The keys differ in type, so a loop cannot walk them: std::apply unpacks the tuple and the
    // fold over the comma operator makes one assignment per key. The comma runs them left to
    // right, which is what puts the entries in the order of the tuple.
    std::apply([&](auto... key) { ((out[key.name] = as_json(config::get(key))), ...); }, config::key::all);
    return out;
}
} // namespace

// Drives the configuration through its real file in a temporary directory: most tests write or
// load config.json, change the map and compare bytes on disk or in config::dump(). The map behind
// config::cfg() and the current directory are shared by the whole process, and only the directory,
// its files and the log are reset by init(). A test therefore loads or assigns the map before it
// relies on it. Where two running copies are imitated, the order is load, change the map,
// overwrite the file as the other copy, then update().
class TestConfig : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    LogCapture log;

    // The file is flushed and closed when f leaves scope, so the text is on disk before the caller
    // goes on to load(). A failed QVERIFY returns from this helper only; the calling test carries
    // on.
    void write_file(const QByteArray& text) {
        QFile f(dir.path() + QStringLiteral("/config.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // A file that is missing or cannot be opened reads as empty, so a comparison with real content
    // fails instead of needing a check of its own.
    QByteArray read_file() {
        QFile f(dir.path() + QStringLiteral("/config.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row. Only plain files
    // directly in the directory go: a subdirectory such as xdg outlives the test that made it, and
    // so does an environment variable. Setting the directory again undoes the tests that pointed
    // it elsewhere.
    void init() {
        path::set_current_dir(dir.path());
        QDir d(dir.path());
        for (const QString& f : d.entryList(QDir::Files))
            d.remove(f);
        // Tests count log lines exactly, so lines from an earlier test or row must not remain.
        log.clear();
    }

    void first_start_writes_default_line() {
        config::load();
        const QByteArray& expected = default_config_line;
        // Pinning the length checks the constant itself: an edit that changes its size fails here
        // even if the writer changed along with it.
        QCOMPARE(expected.size(), 360);
        QCOMPARE(read_file(), expected);
        QCOMPARE(config::get(config::key::language), QStringLiteral("简体中文"));
    }

    void order_and_unknown_keys_survive_rewrite() {
        config::load();
        QByteArray text = read_file();
        // An unknown key in the middle and the known keys in another order.
        text.replace("\"theme\": \"\", ", "");
        // The new keys are spelt with the spacing the writer uses, a blank after each colon and
        // comma, because the result is compared with this text byte by byte.
        text.replace("{", "{\"extra\": {\"a\": [1, 2.5, null]}, \"theme\": \"macos\", ");
        write_file(text);
        config::load();
        // Nothing was changed since the load, yet update() has to report success and leave the
        // bytes alone.
        QVERIFY(config::update());
        QCOMPARE(read_file(), text);
    }

    void non_ascii_round_trip() {
        config::load();
        // One text gathers the awkward cases: characters inside and outside the 16-bit range, a
        // quote, a backslash, control characters and 0x7f, the highest value the ASCII check below
        // lets through.
        const QString send = QStringLiteral("中文 \"q\" \\ \t\n😀 ~\x7f");
        config::set(config::key::stand_send_text, send);
        QVERIFY(config::update());
        const QByteArray file = read_file();
        QVERIFY(file.contains(escaped_send_text));
        // The cast matters where char is signed: a byte such as 0xe4 would be negative there, and
        // so pass as smaller than 0x80.
        for (char c : file)
            QVERIFY(uchar(c) < 0x80);
        // Putting the defaults into the map first proves that the text compared below came from
        // the file and not from what set() left in memory.
        config::cfg() = config::config_default();
        config::load();
        QCOMPARE(config::get(config::key::stand_send_text), send);
    }

    void broken_file_is_kept_aside_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not json") << QByteArray("{\"language\": ");
        QTest::newRow("array") << QByteArray("[1, 2]");
        // The byte 0xff occurs in no valid UTF-8 sequence, so the text is refused although its
        // JSON structure is complete.
        QTest::newRow("invalid utf-8") << QByteArray("{\"language\": \"\xff\"}");
        // Copying or destroying such a value overflowed the stack at every start.
        QTest::newRow("nested 70000 deep")
            << QByteArray("{\"a\": ") + QByteArray(70000, '[') + QByteArray(70000, ']') + "}";
        // The outer object is a level too: 1 + 64 brackets = 65, one more than the deepest value
        // that deep_but_bounded_nesting_is_read() expects to load.
        QTest::newRow("nested 65 deep")
            << QByteArray("{\"a\": ") + QByteArray(64, '[') + QByteArray(64, ']') + "}";
        // The text alone has 67108864 + 1 bytes and is otherwise well-formed JSON, so only its
        // size can be the reason to refuse it.
        QTest::newRow("larger than 64 MiB")
            << QByteArray("{\"a\": \"") + QByteArray((64 << 20) + 1, 'x') + "\"}";
    }
    // Whatever is wrong with the file, load() has to end in the same state: the defaults in the
    // map and in a new config.json, the old bytes unchanged under a name starting with
    // config.json.broken-, and an error in the log. The user thus gets a working start without
    // losing the content.
    void broken_file_is_kept_aside() {
        QFETCH(QByteArray, text);
        write_file(text);
        config::load();
        QCOMPARE(config::dump(config::cfg()), config::dump(config::config_default()));
        QCOMPARE(read_file(), config::dump(config::config_default()));
        // Exactly one match can be asked for because init() deletes the copy the previous row left
        // behind.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("config.json.broken-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.path() + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), text);
        QVERIFY(log.lines().filter(QStringLiteral("[ERROR]")).size() >= 1);
    }

    // Brackets inside texts do not count as nesting, and 64 levels are read.
    void deep_but_bounded_nesting_is_read() {
        // 63 brackets inside the outer object give 64 levels, the deepest that is read. The text
        // after them holds an escaped quote, which has to come back as part of the value and not
        // end it.
        write_file(QByteArray("{\"a\": ") + QByteArray(63, '[') + QByteArray(63, ']') +
                   ", \"stand_send_text\": \"[[[[{{{{\\\"[[\"}");
        config::load();
        QCOMPARE(config::get(config::key::stand_send_text), QStringLiteral("[[[[{{{{\"[["));
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("config.json.broken-*")}).isEmpty());
    }

    void wrong_or_missing_key_takes_default() {
        write_file(broken_missing_types);
        config::load();
        QCOMPARE(config::get(config::key::language), QStringLiteral("English"));
        QCOMPARE(config::get(config::key::font_size), 0);
        QCOMPARE(config::get(config::key::close_action), 1);
        QCOMPARE(config::get(config::key::recv_buffer_max_bytes), 102400);
        // Keys in place keep their place; missing ones follow.
        const QByteArray out = config::dump(config::cfg());
        // Only the start is compared, since the keys the file lacked are appended after it.
        QVERIFY(out.startsWith(broken_missing_types_rewritten));
        // The accessors above have read both keys by now, so a count of one also shows that
        // reading a replaced value does not log it again.
        QCOMPARE(log.lines().filter(QStringLiteral("font_size")).size(), 1);
        QCOMPARE(log.lines().filter(QStringLiteral("close_action")).size(), 1);
    }

    // A read leaves the map as it is, whatever it holds; a key it lacks, or holds as another
    // type, reads as its default. "expected" lists the keys that read otherwise. The empty map
    // also shows that the keys are the default map's, in its order, each of its default's type.
    void reads_insert_nothing_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray("{}") << QByteArray("{}");
        QTest::newRow("partial") << j("{'theme': 'qdss_dark', 'font_size': 13, 'stand_send_hex': true}")
                                 << j("{'theme': 'qdss_dark', 'font_size': 13, 'stand_send_hex': true}");
        // Near misses count as another type as well: com_baud is a text, so the number 9600 reads
        // as the default, and 1.5 is not cut down to a font size of 1.
        QTest::newRow("other types")
            << j("{'language': 5, 'logger': 'yes', 'com_baud': 9600, 'multiple_send': {}, 'font_size': 1.5, "
                 "'close_action': null, 'multiple_send_nums': false, 'font': []}")
            << QByteArray("{}");
        QTest::newRow("misspelt name") << j("{'langauge': 'English'}") << QByteArray("{}");
    }
    void reads_insert_nothing() {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, expected);
        // The map is assigned directly because load() would replace wrong values and add missing
        // keys, leaving the accessors nothing to cope with.
        config::cfg() = config::Json::parse(stored.constData());
        const QByteArray before = config::dump(config::cfg());
        const config::Json read = read_every_key();
        QCOMPARE(config::dump(config::cfg()), before);
        // The expected result is the default map with the listed keys overwritten where they
        // stand, so their order does not move. For the row "partial" that is every default except
        // theme "qdss_dark", font_size 13 and stand_send_hex true. Comparing dumps checks order
        // and type along with the values.
        config::Json want = config::config_default();
        const config::Json differ = config::Json::parse(expected.constData());
        for (auto it = differ.begin(); it != differ.end(); ++it)
            want[it.key()] = it.value();
        QCOMPARE(config::dump(read), config::dump(want));
    }

    // A key the file does not hold yet (as a setting added after the file was written) gets
    // into it only once it differs from its default; a key it holds keeps its place.
    void a_set_to_the_default_adds_no_key() {
        config::load();
        QByteArray without_font = default_config_line;
        without_font.replace("\"font\": \"\", ", "");
        // Erasing the key gives the map the shape it has after loading a file written before that
        // key existed.
        config::cfg().erase(config::key::font.name);
        config::set(config::key::font, QString());
        // Unlike font, theme is in the map, so setting it to its default must not remove it. The
        // next comparison would show either mistake: a font key added or the theme key lost.
        config::set(config::key::theme, QString());
        QCOMPARE(config::dump(config::cfg()), without_font);
        config::set(config::key::font, QStringLiteral("Mono"));
        // The key joins at the end, not at the place it has in the default line.
        QVERIFY(config::dump(config::cfg()).endsWith(", \"font\": \"Mono\"}"));
    }

    // A setting added after the first release is written after the first keys while it differs
    // from its default and dropped when it returns to it, also over a file another run wrote.
    void added_key_written_only_away_from_default() {
        config::load();
        config::set(config::key::reconnect, false);
        config::set(config::key::autosave_pattern, QString());
        config::set(config::key::terminal_mode, false);
        config::set(config::key::terminal_scrollback, 10000);
        config::set(config::key::terminal_backspace, QStringLiteral("del"));
        config::set(config::key::terminal_enter, QStringLiteral("cr"));
        config::set(config::key::local_echo, false);
        // Each value set above is that key's default, so the dump must still be the plain default
        // line. A default changed in the program without this list would show up here as an extra
        // key.
        QCOMPARE(config::dump(config::cfg()), QByteArray(default_config_line));
        config::set(config::key::reconnect, true);
        config::set(config::key::autosave_rotate_bytes, 1048576);
        QVERIFY(config::dump(config::cfg())
                    .endsWith(", \"reconnect\": true, \"autosave_rotate_bytes\": 1048576}"));
        QVERIFY(config::update());
        // Loading again makes the file's values the ones this run started from, which update()
        // later compares its map with.
        config::load();
        QCOMPARE(config::get(config::key::reconnect), true);
        // Another run changes the theme meanwhile; this run turns both settings back.
        write_file(read_file().replace("\"theme\": \"\"", "\"theme\": \"theirs\""));
        // The file still holds both keys at this point, so update() has to take them out of it and
        // yet keep the theme the other run wrote. Treating a key absent from the map as merely
        // unknown would leave them in the file for good.
        config::set(config::key::reconnect, false);
        config::set(config::key::autosave_rotate_bytes, 0);
        QVERIFY(config::update());
        QCOMPARE(read_file(),
                 QByteArray(default_config_line).replace("\"theme\": \"\"", "\"theme\": \"theirs\""));
    }

    void unwritable_program_dir_uses_user_config_dir() {
        // The variable has to be set before load() looks for the per-user directory, and it keeps
        // the test away from the real settings of whoever runs it. It stays set for the tests that
        // follow.
        qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/xdg")).toUtf8());
        // A directory that does not exist takes no file, whatever rights the test runs with.
        path::set_current_dir(dir.path() + QStringLiteral("/does-not-exist"));
        config::load();
        QVERIFY(path::data_dir().startsWith(dir.path() + QStringLiteral("/xdg")));
        QVERIFY(QFile::exists(config::config_file()));
        QVERIFY(!log.lines().filter(QStringLiteral("cannot be written")).isEmpty());
    }

    // A write the file system cuts short (here a file size limit, which binds root too, as a
    // full disk would) leaves the previous file whole and no temporary file behind.
    void cut_short_write_keeps_previous_file() {
        config::load();
        config::set(config::key::language, "English");
        QVERIFY(config::update());
        const QByteArray before = read_file();
        config::set(config::key::stand_send_text, QString(1000, QLatin1Char('x')));
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ ends the process when a write goes past the limit. Ignored, it lets
        // the write fail with an error that update() can report.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays as it was, so that an unprivileged
        // process may raise the soft one again afterwards. 200 bytes are too few even for the
        // default line with its 360.
        small.rlim_cur = 200;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = config::update();
        // The limit and the handler are put back before anything is checked: a failing QVERIFY
        // returns at once and would leave every later test unable to write a file of normal size.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        QVERIFY(!written);
        QCOMPARE(read_file(), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("config.json")});
    }

    // A program directory the program cannot write (forced here: root writes anywhere): the
    // settings the user left there apply, the writes go to the per-user directory, whose file
    // then wins, and Restore Default really brings back the defaults.
    void read_only_program_dir_settings_apply() {
        const QString xdg = dir.path() + QStringLiteral("/xdg");
        // init() leaves subdirectories alone, and unwritable_program_dir_uses_user_config_dir()
        // uses the same path. A settings file left there would win over the one in the program
        // directory and spoil the first load.
        QDir(xdg).removeRecursively();
        qputenv("XDG_CONFIG_HOME", xdg.toUtf8());
        config::set_write_probe([](const QString&, const QString&) { return false; });
        // A failed check returns from the middle of the test, so the process-wide probe is reset
        // by a guard and not by a last statement.
        auto restore_probe = qScopeGuard([] { config::set_write_probe(nullptr); });
        QByteArray mine = default_config_line;
        mine.replace("\"\\u7b80\\u4f53\\u4e2d\\u6587\"", "\"English\"");
        mine.replace("\"stand_send_text\": \"\"", "\"stand_send_text\": \"mine\"");
        write_file(mine);

        config::load();
        QCOMPARE(config::get(config::key::language), QStringLiteral("English"));
        QCOMPARE(config::get(config::key::stand_send_text), QStringLiteral("mine"));
        QVERIFY(config::config_file().startsWith(xdg));
        config::set(config::key::stand_send_text, "changed");
        QVERIFY(config::update());
        // The change went to the per-user file; the one in the program directory keeps its bytes.
        QCOMPARE(read_file(), mine);

        config::load(); // the next start
        QCOMPARE(config::get(config::key::stand_send_text), QStringLiteral("changed"));
        // The language was only ever set in the program directory's file, so finding it now shows
        // that the per-user file took over the settings read from there, not just the one key
        // changed since.
        QCOMPARE(config::get(config::key::language), QStringLiteral("English"));

        QVERIFY(config::stored());
        QVERIFY(config::remove_file());
        // The program directory still holds "English" and "mine", and the first load above picked
        // them up. This load must not, so a removal has to differ from never having had a per-user
        // file.
        config::load();
        QCOMPARE(config::dump(config::cfg()), QByteArray(default_config_line));
        QCOMPARE(read_file(), mine);
    }

    // Two copies started from the same folder: the other copy wrote the file (its "theirs")
    // while this one ran; this one ends with its "ours". Rows are written "uid:input", with
    // the file holding rows 0..5 as a0..a5 when both copies read it.
    void another_copys_changes_survive_data() {
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QString>("our_rows");
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<QString>("their_rows");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("expected_rows");
        const QString all = QStringLiteral("0:a0 1:a1 2:a2 3:a3 4:a4 5:a5");
        QTest::newRow("different keys")
            << j("{'language': 'English'}") << QString()
            << j("{'stand_send_text': 'theirs', 'font_size': 14}") << QString()
            << j("{'language': 'English', 'stand_send_text': 'theirs', 'font_size': 14}") << all;
        QTest::newRow("same key: the later end wins")
            << j("{'com_baud': '115200'}") << QString() << j("{'com_baud': '57600'}") << QString()
            << j("{'com_baud': '115200'}") << all;
        // close_action was 1 when read, so our 1 is no change and the other copy's 0 stays.
        // Comparing only our map with the file would wrongly write the 1 back.
        QTest::newRow("a key set back to what was read is no change")
            << j("{'close_action': 1}") << QString() << j("{'close_action': 0}") << QString()
            << j("{'close_action': 0}") << all;
        QTest::newRow("different rows edited")
            << QByteArray("{}") << QStringLiteral("0:a0 1:mine 2:a2 3:a3 4:a4 5:a5") << QByteArray("{}")
            << QStringLiteral("0:a0 1:a1 2:a2 3:a3 4:a4 5:theirs") << QByteArray("{}")
            << QStringLiteral("0:a0 1:mine 2:a2 3:a3 4:a4 5:theirs");
        // Rows are matched by uid, not by position. The file's rows come first, with the edit to
        // row 0 and the new row x, and our new row 6 follows them.
        QTest::newRow("a row added on each side")
            << QByteArray("{}") << all + QStringLiteral(" 6:mine") << QByteArray("{}")
            << QStringLiteral("0:theirs 1:a1 2:a2 3:a3 4:a4 5:a5 x:theirs") << QByteArray("{}")
            << QStringLiteral("0:theirs 1:a1 2:a2 3:a3 4:a4 5:a5 x:theirs 6:mine");
        QTest::newRow("the same row edited: the later end wins")
            << QByteArray("{}") << QStringLiteral("0:a0 1:mine 2:a2 3:a3 4:a4 5:a5") << QByteArray("{}")
            << QStringLiteral("0:a0 1:theirs 2:a2 3:a3 4:a4 5:a5") << QByteArray("{}")
            << QStringLiteral("0:a0 1:mine 2:a2 3:a3 4:a4 5:a5");
        // Here rows 4 and 5 are gone and 0 to 3 are emptied. Row 4 is unchanged in the file, so
        // our removal holds; row 5 was edited there, so it survives, and five rows remain.
        QTest::newRow("rows cleared here, an edited row kept")
            << QByteArray("{}") << QStringLiteral("0: 1: 2: 3:") << QByteArray("{}")
            << QStringLiteral("0:a0 1:a1 2:a2 3:a3 4:a4 5:theirs") << QByteArray("{}")
            << QStringLiteral("0: 1: 2: 3: 5:theirs");
        QTest::newRow("rows cleared there, untouched here")
            << j("{'language': 'English'}") << QString() << QByteArray("{}") << QStringLiteral("0: 1: 2: 3:")
            << j("{'language': 'English'}") << QStringLiteral("0: 1: 2: 3:");
    }
    void another_copys_changes_survive() {
        QFETCH(QByteArray, ours);
        QFETCH(QString, our_rows);
        QFETCH(QByteArray, theirs);
        QFETCH(QString, their_rows);
        QFETCH(QByteArray, expected);
        QFETCH(QString, expected_rows);
        // Turns "6:mine" into an object with uid "6" and input "mine"; "0:" gives a row with an
        // empty input. Blanks separate rows, so an input in these specs cannot contain one.
        const auto rows = [](const QString& spec) {
            config::Json out = config::Json::array();
            for (const QString& row : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                out.push_back({{"uid", row.section(QLatin1Char(':'), 0, 0).toStdString()},
                               {"input", row.section(QLatin1Char(':'), 1).toStdString()}});
            return out;
        };
        // Overwrites keys in place, which keeps their order. An empty row spec means the rows are
        // untouched, not that there are none; otherwise the list and multiple_send_nums change
        // together so that the count matches the list.
        const auto apply = [&](config::Json& map, const QByteArray& keys, const QString& spec) {
            const config::Json patch = config::Json::parse(keys.constData());
            for (auto it = patch.begin(); it != patch.end(); ++it)
                map[it.key()] = it.value();
            if (spec.isEmpty()) return;
            map["multiple_send"] = rows(spec);
            map["multiple_send_nums"] = qint64(map["multiple_send"].size());
        };
        // Three states are built from one base: read is what both copies loaded, config::cfg() is
        // that plus our changes, and disk is that plus the other copy's. load() has to run before
        // disk is written, or the other copy's changes would count as part of what this run read.
        config::Json read = config::config_default();
        apply(read, "{}", QStringLiteral("0:a0 1:a1 2:a2 3:a3 4:a4 5:a5"));
        write_file(config::dump(read));
        config::load();
        apply(config::cfg(), ours, our_rows);
        config::Json disk = read;
        apply(disk, theirs, their_rows);
        write_file(config::dump(disk));

        QVERIFY(config::update());

        const QByteArray text = read_file();
        const config::Json file = config::Json::parse(text.constData());
        QCOMPARE(config::dump(file), text); // still the one-line form
        QStringList keys;
        for (auto it = file.begin(); it != file.end(); ++it)
            keys << QString::fromStdString(it.key());
        QStringList read_keys;
        for (auto it = read.begin(); it != read.end(); ++it)
            read_keys << QString::fromStdString(it.key());
        // Merging must not reorder the file: the keys still stand as they did when both copies
        // read it.
        QCOMPARE(keys, read_keys);
        config::Json want = read;
        apply(want, expected, expected_rows);
        QCOMPARE(QString::fromUtf8(config::dump(file)), QString::fromUtf8(config::dump(want)));
        // The merged result is in the running map too, so this copy also sees what the other one
        // changed.
        QCOMPARE(config::dump(config::cfg()), text);
    }

    // Started with "-restore", a run owns the whole file at its end, whatever was written since.
    void a_run_from_the_defaults_writes_the_whole_map() {
        config::load();
        write_file(QByteArray(default_config_line).replace("\"theme\": \"\"", "\"theme\": \"theirs\""));
        // The map now equals what load() read, which a normal update() would treat as no change,
        // leaving "theirs" in the file. After use_defaults() the defaults are written regardless.
        config::use_defaults();
        QVERIFY(config::update());
        QCOMPARE(read_file(), default_config_line);
    }

    // Sizes no control produces, such as 500, would make the window unusable at start.
    void font_size_out_of_range_takes_default_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("loaded");
        // Sizes from 6 to 72 are kept, and the rows test both ends from either side. 0 lies
        // outside that range but is the default itself, so it is accepted without a log line.
        QTest::newRow("500") << 500 << 0;
        QTest::newRow("73") << 73 << 0;
        QTest::newRow("72") << 72 << 72;
        QTest::newRow("6") << 6 << 6;
        QTest::newRow("5") << 5 << 0;
        QTest::newRow("-3") << -3 << 0;
        QTest::newRow("0, not yet filled in") << 0 << 0;
    }
    void font_size_out_of_range_takes_default() {
        QFETCH(int, stored);
        QFETCH(int, loaded);
        QByteArray text = default_config_line;
        text.replace("\"font_size\": 0", "\"font_size\": " + QByteArray::number(stored));
        write_file(text);
        config::load();
        QCOMPARE(config::get(config::key::font_size), qint64(loaded));
        QCOMPARE(log.lines().filter(QStringLiteral("font_size")).size(), stored == loaded ? 0 : 1);
    }

    // Every key is checked for its type and range at load, the keys added later too: a value
    // outside takes its default (an added key goes from the map, which reads as its default),
    // is logged and named among the ignored keys; a list keeps its bound's worth of entries.
    // "expected" is the value the map holds after the load, empty when it holds none.
    void stored_values_outside_their_range_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("expected");
        // The separator matches the writer's, since the lists are compared as bytes: strings(8,
        // 10) gives ["e8", "e9"].
        const auto strings = [](int from, int to) {
            QByteArrayList out;
            for (int i = from; i < to; ++i)
                out << "\"e" + QByteArray::number(i) + "\"";
            return "[" + out.join(", ") + "]";
        };
        // One byte over 1 MiB, 1048577 characters between the quotes, against exactly 1048576 in
        // the next text, which is still accepted.
        const QByteArray long_text = "\"" + QByteArray((1 << 20) + 1, 'x') + "\"";
        const QByteArray longest_text = "\"" + QByteArray(1 << 20, 'x') + "\"";
        QTest::newRow("rows 100000") << QByteArray("multiple_send_nums") << QByteArray("100000")
                                     << QByteArray("4");
        QTest::newRow("rows -1") << QByteArray("multiple_send_nums") << QByteArray("-1") << QByteArray("4");
        QTest::newRow("rows 1000") << QByteArray("multiple_send_nums") << QByteArray("1000")
                                   << QByteArray("1000");
        QTest::newRow("close action 2") << QByteArray("close_action") << QByteArray("2") << QByteArray("1");
        QTest::newRow("no buffer limit")
            << QByteArray("recv_buffer_max_bytes") << QByteArray("-1") << QByteArray("-1");
        QTest::newRow("stamp format 99") << QByteArray("stamp_format") << QByteArray("99") << QByteArray();
        QTest::newRow("stamp format 3") << QByteArray("stamp_format") << QByteArray("3") << QByteArray("3");
        QTest::newRow("stamp format a text")
            << QByteArray("stamp_format") << QByteArray("\"1\"") << QByteArray();
        QTest::newRow("line ending -7") << QByteArray("send_line_ending") << QByteArray("-7") << QByteArray();
        QTest::newRow("line ending 0")
            << QByteArray("send_line_ending") << QByteArray("0") << QByteArray("0");
        // The number still fits a signed 64-bit integer, whose maximum is about 9.22e18, so it is
        // the range that rules it out and not an overflow.
        QTest::newRow("char delay 9e18")
            << QByteArray("char_delay_ms") << QByteArray("9000000000000000000") << QByteArray();
        QTest::newRow("line delay 60001")
            << QByteArray("line_delay_ms") << QByteArray("60001") << QByteArray();
        QTest::newRow("line delay 60000")
            << QByteArray("line_delay_ms") << QByteArray("60000") << QByteArray("60000");
        QTest::newRow("break -1") << QByteArray("break_ms") << QByteArray("-1") << QByteArray();
        QTest::newRow("break 0") << QByteArray("break_ms") << QByteArray("0") << QByteArray();
        QTest::newRow("break 1") << QByteArray("break_ms") << QByteArray("1") << QByteArray("1");
        QTest::newRow("rotate at 1000")
            << QByteArray("autosave_rotate_bytes") << QByteArray("1000") << QByteArray();
        QTest::newRow("rotate at 1 MiB")
            << QByteArray("autosave_rotate_bytes") << QByteArray("1048576") << QByteArray("1048576");
        QTest::newRow("reconnect a number") << QByteArray("reconnect") << QByteArray("1") << QByteArray();
        QTest::newRow("a text over 1 MiB")
            << QByteArray("stand_send_text") << long_text << QByteArray("\"\"");
        QTest::newRow("a text of 1 MiB") << QByteArray("stand_send_text") << longest_text << longest_text;
        QTest::newRow("an added text over 1 MiB") << QByteArray("plot_file") << long_text << QByteArray();
        // Which end is cut depends on the list. The history keeps its last 50 entries, so e0 to e9
        // go, and remote_ports likewise loses its first; highlight_rules and multiple_send keep
        // their first entries instead.
        QTest::newRow("history of 60") << QByteArray("send_history") << strings(0, 60) << strings(10, 60);
        QTest::newRow("history of 50") << QByteArray("send_history") << strings(0, 50) << strings(0, 50);
        // A single oversized entry is dropped by itself, and its neighbours keep their order.
        QTest::newRow("history entry over 1 MiB")
            << QByteArray("send_history") << "[\"a\", " + long_text + ", \"b\"]"
            << QByteArray("[\"a\", \"b\"]");
        QTest::newRow("9 remote ports") << QByteArray("remote_ports") << strings(0, 9) << strings(1, 9);
        QTest::newRow("65 highlight rules")
            << QByteArray("highlight_rules") << strings(0, 65) << strings(0, 64);
        QTest::newRow("1001 rows") << QByteArray("multiple_send") << strings(0, 1001) << strings(0, 1000);
        // The terminal: its scrollback in lines, and the values Backspace and Enter take.
        QTest::newRow("scrollback 99")
            << QByteArray("terminal_scrollback") << QByteArray("99") << QByteArray();
        QTest::newRow("scrollback 100")
            << QByteArray("terminal_scrollback") << QByteArray("100") << QByteArray("100");
        QTest::newRow("scrollback 1000000")
            << QByteArray("terminal_scrollback") << QByteArray("1000000") << QByteArray("1000000");
        QTest::newRow("scrollback 1000001")
            << QByteArray("terminal_scrollback") << QByteArray("1000001") << QByteArray();
        QTest::newRow("backspace bs")
            << QByteArray("terminal_backspace") << QByteArray("\"bs\"") << QByteArray("\"bs\"");
        QTest::newRow("backspace ctrl-h")
            << QByteArray("terminal_backspace") << QByteArray("\"^H\"") << QByteArray();
        QTest::newRow("enter crlf") << QByteArray("terminal_enter") << QByteArray("\"crlf\"")
                                    << QByteArray("\"crlf\"");
        // The accepted words are matched with their case: "CR" is refused although "cr" is the
        // default.
        QTest::newRow("enter CR") << QByteArray("terminal_enter") << QByteArray("\"CR\"") << QByteArray();
        QTest::newRow("terminal mode a text")
            << QByteArray("terminal_mode") << QByteArray("\"on\"") << QByteArray();
        QTest::newRow("local echo true")
            << QByteArray("local_echo") << QByteArray("true") << QByteArray("true");
    }
    void stored_values_outside_their_range() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, expected);
        QByteArray text = default_config_line;
        text.chop(1);
        text += ", \"" + key + "\": " + stored + "}";
        // The key was appended on the assumption that the default line lacks it. If it now occurs
        // twice, the text is rebuilt with the value replaced in place, as a duplicate key would
        // test something else. The closing quote in the search keeps multiple_send from matching
        // multiple_send_nums.
        if (text.count("\"" + key + "\"") > 1) {
            text = default_config_line;
            // The 4 covers the two quotes, the colon and the blank, so at is the first byte of the
            // value. A list ends after its closing bracket, another value before the next comma;
            // with no comma left, end is -1 and the value runs up to the closing brace.
            const qsizetype at = text.indexOf("\"" + key + "\": ") + key.size() + 4;
            qsizetype end = text.indexOf(text[at] == '[' ? "]" : ",", at) + (text[at] == '[' ? 1 : 0);
            if (end < at) end = text.size() - 1; // the last key
            text.replace(at, end - at, stored);
        }
        write_file(text);
        config::load();
        const config::Json& map = config::cfg();
        const auto found = map.find(key.toStdString());
        QCOMPARE(found == map.end() ? QByteArray() : config::dump(*found), expected);
        // A shortened list counts as ignored too, as what was kept differs from what was stored.
        const bool ignored = expected != stored;
        QCOMPARE(config::ignored_keys(), ignored ? QStringList{QString::fromUtf8(key)} : QStringList());
        QCOMPARE(log.lines().filter(QStringLiteral("[ERROR]")).filter(QString::fromUtf8(key)).size(),
                 ignored ? 1 : 0);
        // One bad value must not cost the user the whole file: it is not set aside as broken.
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("config.json.broken-*")}).isEmpty());
    }

    // Two copies that each sent texts: the history keeps both copies' sends (the other copy's
    // first, as it ended first), without a text twice in a row, the oldest going at the bound.
    // Lists are written as texts separated by blanks.
    void send_history_of_both_copies_stays_data() {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("expected");
        QStringList fifty;
        for (int i = 0; i < 50; ++i)
            fifty << QStringLiteral("h%1").arg(i);
        const QString full = fifty.join(QLatin1Char(' '));
        const QString tail = fifty.mid(1).join(QLatin1Char(' '));
        QTest::newRow("both sent") << "a b"
                                   << "a b mine"
                                   << "a b theirs"
                                   << "a b theirs mine";
        QTest::newRow("only here") << "a b"
                                   << "a b mine"
                                   << "a b"
                                   << "a b mine";
        QTest::newRow("only there") << "a b"
                                    << "a b"
                                    << "a b theirs"
                                    << "a b theirs";
        QTest::newRow("from none") << ""
                                   << "mine"
                                   << "theirs"
                                   << "theirs mine";
        QTest::newRow("the same text on both") << "a"
                                               << "a x"
                                               << "a x"
                                               << "a x";
        // The base is h0 to h49. Each copy dropped h0 to make room for its own text, so the merge
        // has 49 old and 2 new entries; h1 goes as well, leaving 48 + 2 = 50.
        QTest::newRow("at the bound")
            << full << tail + QStringLiteral(" mine") << tail + QStringLiteral(" theirs")
            << fifty.mid(2).join(QLatin1Char(' ')) + QStringLiteral(" theirs mine");
    }
    void send_history_of_both_copies_stays() {
        QFETCH(QString, read);
        QFETCH(QString, ours);
        QFETCH(QString, theirs);
        QFETCH(QString, expected);
        const auto list = [](const QString& spec) {
            config::Json out = config::Json::array();
            for (const QString& e : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                out.push_back(e.toStdString());
            return out;
        };
        // An empty history is left out of the file altogether, the way an added key at its default
        // is not written. The reading side therefore falls back to an empty array.
        const auto with_history = [&](const QString& spec, const char* theme) {
            config::Json map = config::config_default();
            map["theme"] = theme;
            if (!spec.isEmpty()) map["send_history"] = list(spec);
            return config::dump(map);
        };
        write_file(with_history(read, ""));
        config::load();
        config::set(config::key::send_history, list(ours));
        // The other copy also changed its theme, so that the file differs even when its
        // history does not.
        write_file(with_history(theirs, "theirs"));
        QVERIFY(config::update());
        const config::Json file = config::Json::parse(read_file().constData());
        QCOMPARE(QString::fromStdString(file.value("theme", std::string())), QStringLiteral("theirs"));
        QCOMPARE(QString::fromUtf8(config::dump(file.value("send_history", config::Json::array()))),
                 QString::fromUtf8(config::dump(list(expected))));
    }

    // Neither the program directory nor the per-user directory takes a file (each lies under
    // a regular file, which stops root too): the user is told once, the first time, even when
    // that was before anyone listened; a good run tells nothing.
    void unwritable_everywhere_is_told_once() {
        QStringList told;
        // Declared after told, the guard runs before told is destroyed, so no hook is left holding
        // a reference to a dead list, even when a check fails early.
        auto unset = qScopeGuard([] { config::set_write_failure_hook(nullptr); });
        const QString blocker = fixture::block_config_writes(dir.path());
        QVERIFY(!blocker.isEmpty());

        config::load();
        // The failure happened in load() above, before any hook was set, so it has to be held back
        // and delivered as soon as one is.
        config::set_write_failure_hook([&](const QString& why) { told << why; });
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].contains(blocker), qPrintable(told[0]));
        config::set(config::key::language, "English");
        QVERIFY(!config::update());
        // Setting a hook again must not repeat a failure already told, nor report the second
        // failed write of the same run.
        config::set_write_failure_hook([&](const QString& why) { told << why; });
        QCOMPARE(told.size(), 1);

        // The next run is told again, at once when someone listens already.
        config::load();
        QCOMPARE(told.size(), 2);

        // With a writable directory again, neither the load nor the write may add a message, so
        // the count stays at 2.
        path::set_current_dir(dir.path());
        config::load();
        QVERIFY(config::update());
        QCOMPARE(told.size(), 2);
        QFile::remove(blocker);
    }
};

// This variant creates a QCoreApplication, so the tests need no display. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
