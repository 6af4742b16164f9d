// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal screen against real programs that no one here wrote: bash with readline, vim,
// less, top, dialog and vttest, each on a terminal line of its own (see ConsoleProgram),
// reached through the real serial port layer. What the port reads is fed to the terminal and
// what the terminal owes the device (keys, answers to queries) is written back, as the window
// does. Screens are compared cell by cell with tmux fed the same bytes (screen_reference.py):
// characters everywhere; colours (default, 256 indexed, 24-bit), bold, italic, underline (any
// kind), blink, reverse, strike-through and concealed on the cells tmux reports; the cursor
// position and the alternate screen. Where tmux's capture cannot tell, nothing is compared:
// - the attributes of the cells after a row's last written one (tmux leaves them out, also
//   when an erase gave them a background colour);
// - the attributes of a blank last column: tmux keeps the cursor past it while a wrap is
//   pending (its column is taken as the last), so an erase there leaves the cell alone where a
//   VT100, xterm and libvterm clear it;
// - the whole screen's reverse video (DECSCNM), which tmux keeps out of the cells: our cells'
//   reverse is flipped back while it is on;
// - the United Kingdom character set, which tmux lacks: our '£' counts as tmux's '#' once the
//   program designated the set.
#include "console_program.h"
#include "serial_port.h"
#include "terminal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

QString colour_name(const term::Color& c) {
    switch (c.kind) {
    case term::Color::Indexed:
        return QString::number(c.index);
    case term::Color::Rgb:
        return QStringLiteral("#%1%2%3")
            .arg(c.r, 2, 16, QLatin1Char('0'))
            .arg(c.g, 2, 16, QLatin1Char('0'))
            .arg(c.b, 2, 16, QLatin1Char('0'));
    default:
        return QStringLiteral("d");
    }
}

// The reference's letters, in its order (sorted).
QString flag_letters(std::uint16_t f) {
    QString s;
    if (f & term::Bold) s += 'b';
    if (f & term::Blink) s += 'k';
    if (f & term::Conceal) s += 'h';
    if (f & term::Italic) s += 'i';
    if (f & term::Reverse) s += 'r';
    if (f & term::Strike) s += 's';
    if (f & (term::Underline | term::DoubleUnderline)) s += 'u';
    std::sort(s.begin(), s.end());
    return s;
}

// Whether the private mode `mode` was last set (h), not reset (l), in `bytes`.
bool last_mode_set(const QByteArray& bytes, const QByteArray& mode) {
    return bytes.lastIndexOf("\x1b[?" + mode + "h") > bytes.lastIndexOf("\x1b[?" + mode + "l");
}

// DEC line drawing's 'y' and 'z': libvterm draws U+2A7D and U+2A7E, xterm (and so the
// reference) U+2264 and U+2265; both are "less/greater than or equal".
bool same_graphic(const QString& a, const QString& b) {
    const auto is = [&](char16_t x, char16_t y) {
        return (a == QChar(x) && b == QChar(y)) || (a == QChar(y) && b == QChar(x));
    };
    return is(u'\u2A7D', u'\u2264') || is(u'\u2A7E', u'\u2265');
}

// What DEC Special Graphics shows for an ASCII character (as xterm does), or the character.
QString dec_graphic(const QString& ch) {
    static const QString from = QStringLiteral("`abcdefghijklmnopqrstuvwxyz{|}~");
    static const char16_t to[] = u"\u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518\u2510"
                                 u"\u250c\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524\u2534\u252c"
                                 u"\u2502\u2264\u2265\u03c0\u2260\u00a3\u00b7";
    const qsizetype at = ch.size() == 1 ? from.indexOf(ch) : -1;
    return at < 0 ? ch : QString(QChar(to[at]));
}

QString cell_text(const term::Cell& c) {
    if (c.ch == 0) return QString();
    return QString::fromUcs4(&c.ch, 1);
}

// A real program on a line of its own, the port on that line and a terminal screen.
class Console {
public:
    Console(const QString& command, int rows = 24, int cols = 80)
        : program(command, rows, cols), term(rows, cols, 1000) {
        port.port = program.link().toStdString();
        port.baudrate = 115200;
        port.open();
    }

    // One read (waiting up to wait_s for its first byte): what came goes to the screen, what
    // the screen owes the device goes out.
    void pump(double wait_s = 0.02) {
        char buf[4096];
        const std::size_t n = port.read_some(buf, sizeof buf, wait_s);
        if (n) {
            fed.append(buf, qsizetype(n));
            term.feed(std::string_view(buf, n));
        }
        flush();
    }
    void flush() {
        const std::string out = term.take_output();
        if (!out.empty()) port.write(out);
    }

    // Pumps until cond() holds; false when it did not within ms.
    bool wait_for(const std::function<bool()>& cond, int ms = 10000) {
        const QDeadlineTimer deadline(ms);
        while (true) {
            pump();
            if (cond()) return true;
            if (deadline.hasExpired()) return false;
        }
    }
    bool wait_text(const QString& needle, int ms = 10000) {
        return wait_for([&] { return screen().contains(needle); }, ms);
    }
    // Pumps until the program has sent nothing for quiet_ms (a full-screen program that
    // finished drawing); false when it kept talking for max_ms.
    bool settle(int quiet_ms = 150, int max_ms = 5000) {
        const QDeadlineTimer deadline(max_ms);
        QDeadlineTimer quiet(quiet_ms);
        while (!quiet.hasExpired()) {
            const qsizetype before = fed.size();
            pump();
            if (fed.size() != before) quiet.setRemainingTime(quiet_ms);
            if (deadline.hasExpired()) return false;
        }
        return true;
    }

    void type(const QString& s) {
        for (char32_t ch : s.toUcs4())
            term.text(ch, term::NoMod);
        flush();
    }
    void ctrl(char letter) {
        term.text(char32_t(letter), term::Ctrl);
        flush();
    }
    void key(term::Key k, unsigned mods = term::NoMod) {
        term.key(k, mods);
        flush();
    }

    QString row(int i) const { return QString::fromStdString(term.text(i)); }
    QString screen() const {
        QStringList rows;
        for (int i = 0; i < term.rows(); ++i)
            rows << row(i);
        return rows.join('\n');
    }
    // The row the cursor is on.
    QString cursor_row() const { return row(term.cursor().row); }
    int count(const QString& needle) const { return screen().count(needle); }
    // The scrollback's lines, oldest first.
    QStringList scrollback() const {
        QStringList lines;
        for (int i = -term.scrollback_size(); i < 0; ++i)
            lines << row(i);
        return lines;
    }

    // Keeps the screen as it is now, with the bytes that made it, for the comparison with
    // tmux at the end. A known difference (its reason given) is compared and only printed.
    void snapshot(const QString& name, const QString& known_difference = {}) {
        Snapshot s{name, fed.size(), {}, term.cursor(), term.alt_screen(), known_difference};
        for (int i = 0; i < term.rows(); ++i)
            s.lines.push_back(term.line(i));
        // tmux's capture does not carry the whole screen's reverse video (DECSCNM); libvterm
        // shows it as reverse cells.
        s.screen_reverse = last_mode_set(fed, "5");
        // tmux has no United Kingdom character set: it shows '#' where the set has '£'.
        s.uk_set = fed.contains("\x1b(A") || fed.contains("\x1b)A");
        snapshots.push_back(std::move(s));
    }
    // Empty when every snapshot matches tmux fed the same bytes, else what differs, readably.
    QString differences_from_reference() const;

    struct Snapshot {
        QString name;
        qsizetype offset;
        std::vector<term::Line> lines;
        term::Terminal::Cursor cursor;
        bool alt;
        QString known_difference;
        bool screen_reverse = false;
        bool uk_set = false;
        // libvterm 0.1.4's restore cursor (DECRC) does not restore the character sets that save
        // cursor (DECSC) kept: our ASCII letter counts as tmux's DEC line-drawing character.
        bool charsets_not_restored = false;
        // Compared with pyte instead, where tmux is wrong.
        bool pyte = false;
    };

    ConsoleProgram program;
    SerialPort port;
    term::Terminal term;
    QByteArray fed; // everything the program sent, as fed to the screen
    std::vector<Snapshot> snapshots;
};

// What differs between one snapshot and tmux's screen; empty when nothing.
QString compare(const Console::Snapshot& s, const QJsonObject& want, int cols) {
    const QJsonArray rows = want["rows"].toArray();
    const QJsonArray used = want["used"].toArray();
    QStringList out;
    if (rows.size() != qsizetype(s.lines.size()))
        return QStringLiteral("the reference has %1 rows").arg(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const term::Line& line = s.lines[std::size_t(r)];
        const QJsonArray cells = rows[r].toArray();
        QString ours, theirs, attrs;
        bool differs = false;
        for (int c = 0; c < cols; ++c) {
            const term::Cell& got = line.cells.at(std::size_t(c));
            const QJsonArray exp = cells[c].toArray();
            const QString ch = cell_text(got), ech = exp[0].toString();
            if (ch != ech && !same_graphic(ch, ech) && !(s.uk_set && ch == u"\u00a3" && ech == u"#") &&
                !(s.charsets_not_restored && ech == dec_graphic(ch)))
                differs = true;
            ours += ch;
            theirs += ech;
            if (c >= used[r].toInt()) continue;
            // tmux keeps the cursor past the last column while a wrap is pending, so an erase
            // there leaves the last cell as it was; a VT100, xterm and libvterm erase it.
            if (c == cols - 1 && ch == u" " && ech == u" ") continue;
            const std::uint16_t flags = got.style.flags ^ (s.screen_reverse && !s.pyte ? term::Reverse : 0);
            const QString a =
                QStringLiteral("%1/%2/%3")
                    .arg(colour_name(got.style.fg), colour_name(got.style.bg), flag_letters(flags));
            const QString e =
                QStringLiteral("%1/%2/%3").arg(exp[1].toString(), exp[2].toString(), exp[3].toString());
            if (a != e) {
                if (attrs.count(';') < 3) attrs += QStringLiteral(" col %1 %2 vs %3;").arg(c).arg(a, e);
                differs = true;
            }
        }
        if (differs)
            out << QStringLiteral("row %1:\n  ours |%2|\n  tmux |%3|%4")
                       .arg(r)
                       .arg(ours, theirs,
                            attrs.isEmpty() ? QString()
                                            : "\n  attributes (fg/bg/flags, ours vs tmux):" + attrs);
        if (out.size() >= 6) break;
    }
    const QJsonArray cur = want["cursor"].toArray();
    // A pending wrap: tmux shows the cursor one past the last column.
    const int want_col = std::min(cur[1].toInt(), cols - 1);
    if (s.cursor.row != cur[0].toInt() || s.cursor.col != want_col)
        out << QStringLiteral("cursor at row %1 col %2, tmux %3 %4")
                   .arg(s.cursor.row)
                   .arg(s.cursor.col)
                   .arg(cur[0].toInt())
                   .arg(want_col);
    if (s.alt != want["alt"].toBool())
        out << QStringLiteral("alternate screen %1, tmux %2").arg(s.alt).arg(want["alt"].toBool());
    return out.join('\n');
}

QString Console::differences_from_reference() const {
    if (snapshots.empty()) return {};
    QTemporaryFile input;
    if (!input.open()) return "cannot write the recorded bytes";
    input.write(fed);
    input.flush();
    QStringList out;
    for (const bool pyte : {false, true}) {
        const QString engine = pyte ? "pyte" : "tmux";
        std::vector<const Snapshot*> these;
        QStringList args{QStringLiteral(KORVEL_SCREEN_REFERENCE), QString::number(term.rows()),
                         QString::number(term.cols()), input.fileName()};
        if (pyte) args.insert(1, "--pyte");
        for (const Snapshot& s : snapshots)
            if (s.pyte == pyte) {
                these.push_back(&s);
                args << QString::number(s.offset);
            }
        if (these.empty()) continue;
        QProcess ref;
        ref.start("/usr/bin/python3", args);
        if (!ref.waitForFinished(60000)) return "the reference (" + engine + ") did not finish within 60 s";
        if (ref.exitCode() != 0)
            return "the reference (" + engine + ") failed: " + QString::fromUtf8(ref.readAllStandardError());
        const QJsonArray screens = QJsonDocument::fromJson(ref.readAllStandardOutput()).array();
        if (screens.size() != qsizetype(these.size()))
            return "the reference (" + engine + ") gave no screens";
        for (std::size_t i = 0; i < these.size(); ++i) {
            const Snapshot& s = *these[i];
            const QString diff = compare(s, screens[qsizetype(i)].toObject(), term.cols());
            if (diff.isEmpty()) continue;
            if (!s.known_difference.isEmpty())
                qInfo().noquote() << "known difference from" << engine << "at" << s.name << "("
                                  << s.known_difference << "):\n"
                                  << diff;
            else
                out << "at " + s.name + " (" + engine + "):\n" + diff;
        }
    }
    if (out.isEmpty()) return {};
    // The bytes, for a look at what the program sent (e.g. screen_reference.py on them).
    QFile kept(
        QDir::temp().filePath(QStringLiteral("korvel-terminal-%1.raw").arg(QTest::currentTestFunction())));
    if (kept.open(QIODevice::WriteOnly)) {
        kept.write(fed);
        out << "the program's bytes are in " + kept.fileName();
    }
    return out.join('\n');
}

// The programs a case runs, and tmux and Debian's python3 for the reference screens.
#define SKIP_WITHOUT(...)                                                                                    \
    do {                                                                                                     \
        const QString gone = ConsoleProgram::missing({"tmux", __VA_ARGS__});                                 \
        if (!gone.isEmpty()) QSKIP(qPrintable(gone));                                                        \
        if (!QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())                                   \
            QSKIP("/usr/bin/python3 not installed");                                                         \
    } while (0)

// The screen as it is, for a failure message.
#define SCREEN_OF(con) qPrintable("screen:\n" + (con).screen())
#define SAME_AS_REFERENCE(con)                                                                               \
    do {                                                                                                     \
        const QString diff = (con).differences_from_reference();                                             \
        QVERIFY2(diff.isEmpty(), qPrintable(diff));                                                          \
    } while (0)

void write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(content);
}

QString trimmed_end(QString s) {
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
    return s;
}

// Whether a process named `name` runs with the program's home directory in its environment,
// i.e. under the program's shell.
bool runs_under(const ConsoleProgram& program, const QString& name) {
    const QByteArray home = "HOME=" + program.home().toUtf8();
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/" + pid + "/comm"), environ("/proc/" + pid + "/environ");
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.toUtf8()) continue;
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(home)) return true;
    }
    return false;
}

// A shell on the line with its first prompt on the screen.
#define START_SHELL(con)                                                                                     \
    Console con("bash --norc -i");                                                                           \
    con.type("\r");                                                                                          \
    QVERIFY2(con.wait_for([&] { return con.cursor_row() == "sh$"; }), SCREEN_OF(con))

} // namespace

class TestTerminalPrograms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bash_readline();
    void vi_edits_and_saves();
    void full_screen_programs_draw_and_quit_data();
    void full_screen_programs_draw_and_quit();
    void dialog_boxes();
    void vttest_screens_data();
    void vttest_screens();
    void vttest_reports();
};

// A shell as on a board's console: history with Up and Ctrl+R, Tab completion, line editing,
// Ctrl+C.
void TestTerminalPrograms::bash_readline() {
    SKIP_WITHOUT("bash", "sleep");
    START_SHELL(con);
    write_file(con.program.home() + "/calibration_table.txt", "gain=1.25 offset=-3\n");

    con.type("echo first-$((6*7))\r");
    QVERIFY2(con.wait_for([&] { return con.count("first-42") == 1 && con.cursor_row() == "sh$"; }),
             SCREEN_OF(con));

    // Up brings the command back on the prompt line; Enter runs it again.
    con.key(term::Key::Up);
    QVERIFY2(con.wait_for([&] { return con.cursor_row() == "sh$ echo first-$((6*7))"; }), SCREEN_OF(con));
    con.snapshot("the command recalled with Up");
    con.type("\r");
    QVERIFY2(con.wait_for([&] { return con.count("first-42") == 2 && con.cursor_row() == "sh$"; }),
             SCREEN_OF(con));

    // Tab completes the one file name that starts so.
    con.type("cat calib");
    con.key(term::Key::Tab);
    QVERIFY2(con.wait_for([&] { return con.cursor_row() == "sh$ cat calibration_table.txt"; }),
             SCREEN_OF(con));
    con.type("\r");
    QVERIFY2(con.wait_for(
                 [&] { return con.screen().contains("gain=1.25 offset=-3") && con.cursor_row() == "sh$"; }),
             SCREEN_OF(con));

    // Ctrl+R finds the older command by a piece of it.
    con.ctrl('r');
    QVERIFY2(con.wait_text("(reverse-i-search)"), SCREEN_OF(con));
    con.type("first");
    QVERIFY2(con.wait_for([&] { return con.cursor_row().contains("`first': echo first-$((6*7))"); }),
             SCREEN_OF(con));
    con.snapshot("the search with Ctrl+R");
    con.type("\r");
    QVERIFY2(con.wait_for([&] { return con.count("first-42") == 3 && con.cursor_row() == "sh$"; }),
             SCREEN_OF(con));

    // Line editing with the keys a PC keyboard has: Home, End, Left, Delete, Backspace.
    con.type("cho ab_cZ");
    con.key(term::Key::Home);
    con.type("e");
    con.key(term::Key::End);
    con.key(term::Key::Left);
    con.key(term::Key::Delete);
    con.key(term::Key::Left);
    con.key(term::Key::Backspace);
    QVERIFY2(con.wait_for([&] { return con.cursor_row() == "sh$ echo abc"; }), SCREEN_OF(con));
    con.snapshot("a line edited with Home, End, Left, Delete and Backspace");
    con.type("\r");
    QVERIFY2(con.wait_for([&] { return con.screen().contains("\nabc\n") && con.cursor_row() == "sh$"; }),
             SCREEN_OF(con));

    // Ctrl+C ends a sleep that would last 100 s; the shell reports the interrupt.
    con.type("sleep 100; echo after-sleep\r");
    QVERIFY2(con.wait_for([&] { return runs_under(con.program, "sleep"); }, 5000), SCREEN_OF(con));
    con.ctrl('c');
    QVERIFY2(con.wait_for([&] { return con.cursor_row() == "sh$"; }, 5000), SCREEN_OF(con));
    QVERIFY(!runs_under(con.program, "sleep"));
    con.type("echo status=$?\r");
    QVERIFY2(con.wait_for([&] { return con.screen().contains("status=130") && con.cursor_row() == "sh$"; }),
             SCREEN_OF(con));
    QVERIFY2(!con.screen().contains("\nafter-sleep"), SCREEN_OF(con));
    con.snapshot("after Ctrl+C");
    SAME_AS_REFERENCE(con);
}

// vi on the alternate screen: a file opened, moved in with the arrow keys, edited, saved.
void TestTerminalPrograms::vi_edits_and_saves() {
    SKIP_WITHOUT("bash", "vim");
    START_SHELL(con);
    const QString file = con.program.home() + "/board.conf";
    write_file(file, "baud=115200\nparity=none\nstop=1\n");
    // Enough lines for some scrollback, which vi must leave as it was.
    con.type("seq -f 'history %g' 30; printf 'before \\033[1;32mvi\\033[0m\\n'\r");
    QVERIFY2(con.wait_for([&] { return con.screen().contains("before vi") && con.cursor_row() == "sh$"; }),
             SCREEN_OF(con));
    const QStringList before = con.scrollback();
    QVERIFY2(!before.isEmpty(), SCREEN_OF(con));

    // -u NONE: none of the user's settings; -i NONE: no viminfo file.
    con.type("vim -u NONE -i NONE -N board.conf\r");
    QVERIFY2(con.wait_for([&] { return con.term.alt_screen() && con.row(0) == "baud=115200"; }),
             SCREEN_OF(con));
    QVERIFY2(con.wait_text("\"board.conf\" 3L"), SCREEN_OF(con));
    QVERIFY(con.settle());
    QVERIFY2(con.row(3) == "~", SCREEN_OF(con));
    con.snapshot("vi opened");
    // The Enter that started vi may have scrolled one more line out; vi's screen adds none.
    const QStringList scrollback = con.scrollback();
    QVERIFY(scrollback.size() <= before.size() + 1);
    QCOMPARE(scrollback.mid(0, before.size()), before);

    con.key(term::Key::Down);
    con.type("A,even");
    con.key(term::Key::Escape);
    con.key(term::Key::Down);
    con.type("otimeout=5");
    con.key(term::Key::Escape);
    QVERIFY2(con.wait_for([&] { return con.row(1) == "parity=none,even" && con.row(3) == "timeout=5"; }),
             SCREEN_OF(con));
    QVERIFY(con.settle());
    con.snapshot("vi after the edits");
    QCOMPARE(con.scrollback(), scrollback);

    con.type(":wq\r");
    QVERIFY2(con.wait_for([&] { return !con.term.alt_screen() && con.cursor_row() == "sh$"; }),
             SCREEN_OF(con));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("baud=115200\nparity=none,even\nstop=1\ntimeout=5\n"));
    // The shell's screen as it was before vi, the command on its prompt line.
    const int at = con.term.cursor().row;
    QVERIFY2(at >= 2 && con.row(at - 1) == "sh$ vim -u NONE -i NONE -N board.conf" &&
                 con.row(at - 2) == "before vi",
             SCREEN_OF(con));
    QCOMPARE(con.scrollback().mid(0, scrollback.size()), scrollback);
    con.snapshot("vi quit");
    SAME_AS_REFERENCE(con);
}

void TestTerminalPrograms::full_screen_programs_draw_and_quit_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("drawn");     // on the screen once the program has drawn
    QTest::addColumn<QString>("keys");      // typed next
    QTest::addColumn<QString>("drawn_too"); // then on the screen
    QTest::addColumn<bool>("alternate");    // drawn on the alternate screen
    // less -R shows the colours of the file; Space pages on.
    QTest::newRow("less") << "less"
                          << "less -R log.txt"
                          << "line 001 level 1 bold"
                          << " "
                          << "line 024 level 4 bold" << true;
    // top in colour (z); it draws on the shell's screen and leaves its last frame there.
    QTest::newRow("top") << "top"
                         << "top -d 1"
                         << "PID USER"
                         << "z"
                         << "Tasks:" << false;
}

// Full-screen programs draw on the alternate screen and give the shell's screen back on q.
void TestTerminalPrograms::full_screen_programs_draw_and_quit() {
    QFETCH(QString, program);
    QFETCH(QString, command);
    QFETCH(QString, drawn);
    QFETCH(QString, keys);
    QFETCH(QString, drawn_too);
    QFETCH(bool, alternate);
    SKIP_WITHOUT("bash", program);
    START_SHELL(con);
    QByteArray log;
    for (int i = 1; i <= 60; ++i)
        log +=
            QStringLiteral("line %1 \x1b[%2mlevel %3\x1b[0m \x1b[1mbold\x1b[0m \x1b[4;38;5;%4munder\x1b[0m\n")
                .arg(i, 3, 10, QLatin1Char('0'))
                .arg(31 + i % 7)
                .arg(i % 5)
                .arg(16 + i * 3)
                .toUtf8();
    write_file(con.program.home() + "/log.txt", log);
    const QString shell_screen = trimmed_end(con.screen());

    con.type(command + "\r");
    QVERIFY2(con.wait_for([&] { return con.term.alt_screen() == alternate && con.screen().contains(drawn); }),
             SCREEN_OF(con));
    QVERIFY(con.settle());
    con.snapshot(program + " drawn");
    con.type(keys);
    QVERIFY2(con.wait_text(drawn_too), SCREEN_OF(con));
    QVERIFY(con.settle());
    con.snapshot(program + " after " + keys);

    con.type("q");
    QVERIFY2(con.wait_for([&] { return !con.term.alt_screen() && con.cursor_row() == "sh$"; }),
             SCREEN_OF(con));
    if (alternate) QVERIFY2(con.screen().startsWith(shell_screen), SCREEN_OF(con));
    con.snapshot(program + " quit");
    SAME_AS_REFERENCE(con);
}

// dialog's boxes: line drawing, colours, a menu moved in with the arrow keys.
void TestTerminalPrograms::dialog_boxes() {
    SKIP_WITHOUT("bash", "dialog");
    START_SHELL(con);
    con.type("dialog --title 'Flash' --menu 'Image to write' 12 40 3 "
             "boot 'U-Boot 2024.01' kernel 'Linux 6.6' rootfs 'ext4 image' 2>choice.txt\r");
    QVERIFY2(con.wait_text("Image to write"), SCREEN_OF(con));
    QVERIFY(con.settle());
    con.snapshot("dialog's menu");
    con.key(term::Key::Down);
    QVERIFY(con.settle());
    con.snapshot("dialog's menu after Down");
    con.type("\r");
    QVERIFY2(con.wait_for([&] { return con.cursor_row() == "sh$"; }), SCREEN_OF(con));
    QFile choice(con.program.home() + "/choice.txt");
    QVERIFY(choice.open(QIODevice::ReadOnly));
    QCOMPARE(choice.readAll(), QByteArray("kernel"));

    con.type("dialog --yesno 'Erase the flash?' 7 30\r");
    QVERIFY2(con.wait_text("Erase the flash?"), SCREEN_OF(con));
    QVERIFY(con.settle());
    con.snapshot("dialog's yes/no box");
    con.key(term::Key::Escape);
    QVERIFY2(con.wait_for([&] { return con.cursor_row() == "sh$"; }), SCREEN_OF(con));
    SAME_AS_REFERENCE(con);
}

void TestTerminalPrograms::vttest_screens_data() {
    QTest::addColumn<QString>("choice");
    QTest::newRow("cursor movements") << "1";
    QTest::newRow("screen features") << "2";
    QTest::newRow("character sets") << "3";
    QTest::newRow("VT102 insert and delete") << "8";
}

// vttest's screens, each compared with tmux: the test chosen from its menu, then Enter on every
// "Push <RETURN>" until the menu is back. Known differences are printed, not failed:
// - libvterm ignores the switch to 132 columns (DECCOLM) and so does not clear the screen with it
//   as xterm and tmux do: the passes vttest draws for 132 columns are drawn at the screen's 80,
//   and the first screen after the switch back starts on the old one.
// tmux homes the cursor to the screen's corner when the scroll region is set in origin mode
// (vttest says where the line belongs; libvterm puts it there): that screen is compared with pyte.
// Compared with a mapping: libvterm 0.1.4 does not restore the character sets with the cursor (DECSC/DECRC),
// which vttest's rendition screen uses for its line-drawing rows: there our ASCII letters count as tmux's
// line-drawing characters.
void TestTerminalPrograms::vttest_screens() {
    QFETCH(QString, choice);
    SKIP_WITHOUT("bash", "vttest");
    if (QProcess::execute("/usr/bin/python3", {"-c", "import pyte"}) != 0)
        QSKIP("python3-pyte not installed");
    START_SHELL(con);
    con.type("vttest\r");
    // vttest asks for the device attributes first: the terminal's answer lets it go on.
    const QString menu_prompt = "Enter choice number (0 - 12):";
    QVERIFY2(con.wait_text(menu_prompt), SCREEN_OF(con));
    QVERIFY(con.settle());
    con.type(choice + "\r");
    const QByteArray push = "Push <RETURN>";
    qsizetype screens = 0, last_offset = con.fed.size();
    for (int step = 0; step < 40; ++step) {
        QVERIFY2(con.wait_for([&] {
            return con.fed.count(push) > screens || con.fed.mid(last_offset).contains(menu_prompt.toUtf8());
        }),
                 SCREEN_OF(con));
        QVERIFY(con.settle());
        if (con.fed.count(push) == screens) break; // the menu again
        screens = con.fed.count(push);
        const QByteArray drawn = con.fed.mid(last_offset);
        QString known;
        if (last_mode_set(con.fed, "3"))
            known = "drawn for 132 columns";
        else if (drawn.contains("\x1b[?3l"))
            known = "after the switch back to 80 columns, which clears the screen in tmux";
        con.snapshot(QStringLiteral("screen %1 of test %2").arg(screens).arg(choice), known);
        con.snapshots.back().pyte = drawn.contains("Origin mode test. This line should be at the bottom");
        // vttest's rendition screen draws its line-drawing rows after a restore cursor.
        con.snapshots.back().charsets_not_restored = drawn.contains("diamonds:");
        last_offset = con.fed.size();
        con.type("\r");
    }
    QVERIFY2(screens > 0, SCREEN_OF(con));
    SAME_AS_REFERENCE(con);
}

// vttest asks the terminal for its status (DSR 5), the cursor position (DSR 6) and its
// attributes (DA) and judges the answers, which the terminal writes back through the port.
// libvterm 0.1.4 reports the cursor position from the screen's corner in origin mode too, which
// vttest calls "Ignores origin mode" (a VT100 counts from the scroll region's top): a known
// difference, not failed.
void TestTerminalPrograms::vttest_reports() {
    SKIP_WITHOUT("bash", "vttest");
    START_SHELL(con);
    con.type("vttest\r");
    QVERIFY2(con.wait_text("Enter choice number (0 - 12):"), SCREEN_OF(con));
    QVERIFY(con.settle());
    con.type("6\r");
    QVERIFY2(con.wait_text("Enter choice number (0 - 7):"), SCREEN_OF(con));
    const struct {
        const char* choice;
        QStringList verdicts;
    } reports[] = {
        {"3", {"Report is: <27> [ 0 n  -- means \"TERMINAL OK\"", "Report is: <27> [ 5 ; 1 R  -- OK"}},
        {"4", {"Report is: <27> [ ? 1 ; 2 c  -- means VT100 with AVO"}},
    };
    for (const auto& r : reports) {
        const qsizetype from = con.fed.size();
        con.type(QString::fromLatin1(r.choice) + "\r");
        QVERIFY2(con.wait_for([&] { return con.fed.mid(from).contains("Push <RETURN>"); }), SCREEN_OF(con));
        QVERIFY(con.settle());
        for (const QString& verdict : r.verdicts)
            QVERIFY2(con.screen().contains(verdict), SCREEN_OF(con));
        con.snapshot(QStringLiteral("the reports of choice %1").arg(r.choice));
        con.type("\r");
        QVERIFY2(con.wait_for([&] { return con.fed.mid(from).contains("Enter choice number (0 - 7):"); }),
                 SCREEN_OF(con));
        QVERIFY(con.settle());
    }
    SAME_AS_REFERENCE(con);
}

QTEST_GUILESS_MAIN(TestTerminalPrograms)
#include "test_terminal_programs.moc"
