// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal screen unit: what the device's sequences leave on the screen and in the
// scrollback, the answers it gets, and the bytes a user's keys and pastes become.
#include "terminal.h"

#include <QTest>

#include <chrono>
#include <string>
#include <string_view>

using namespace term;

namespace {

// Refers to the array's bytes without copying them. A temporary such as view(E + "[c") lives until
// the end of the full statement, so it outlasts the feed() call it is passed to. Storing the view
// in a variable would leave it dangling.
std::string_view view(const QByteArray& b) {
    return {b.constData(), std::size_t(b.size())};
}

// The screen's rows as text, trailing empty rows left out.
QStringList screen_rows(const Terminal& t) {
    QStringList rows;
    for (int i = 0; i < t.rows(); ++i)
        rows << QString::fromStdString(t.text(i));
    // Just the empty rows at the end go; an empty row above text stays as "" so that positions
    // still count. A blank screen therefore compares equal to an empty list.
    while (!rows.isEmpty() && rows.back().isEmpty())
        rows.pop_back();
    return rows;
}

QStringList scrollback_rows(const Terminal& t) {
    QStringList rows;
    // Scrollback lines have negative indexes: -scrollback_size() is the oldest and -1 the one just
    // above the screen, so the list runs from oldest to newest. Empty lines are kept, unlike in
    // screen_rows().
    for (int i = -t.scrollback_size(); i < 0; ++i)
        rows << QString::fromStdString(t.text(i));
    return rows;
}

QString describe(const Color& c) {
    switch (c.kind) {
    case Color::Default:
        return {};
    case Color::Indexed:
        return QString::number(c.index);
    case Color::Rgb:
        // Each part is padded to two hex digits, so 255, 128, 1 reads #ff8001 and different
        // colours cannot give the same text.
        return QStringLiteral("#%1%2%3")
            .arg(c.r, 2, 16, QLatin1Char('0'))
            .arg(c.g, 2, 16, QLatin1Char('0'))
            .arg(c.b, 2, 16, QLatin1Char('0'));
    }
    // The switch has no default, so this is reached just for a kind outside its three cases.
    return {};
}

// The parts come in this fixed order whatever order the device set them in, so the expected
// strings in styles_data() must follow it: flags first, then fg, then bg. A plain style gives an
// empty string. Single and double underline are separate flags, and "uu" without "u" means that
// only the second is set.
QString describe(const Style& s) {
    QStringList parts;
    if (s.flags & Bold) parts << QStringLiteral("b");
    if (s.flags & Italic) parts << QStringLiteral("i");
    if (s.flags & Underline) parts << QStringLiteral("u");
    if (s.flags & DoubleUnderline) parts << QStringLiteral("uu");
    if (s.flags & Blink) parts << QStringLiteral("blink");
    if (s.flags & Reverse) parts << QStringLiteral("r");
    if (s.flags & Strike) parts << QStringLiteral("s");
    if (s.fg.kind != Color::Default) parts << QStringLiteral("fg") + describe(s.fg);
    if (s.bg.kind != Color::Default) parts << QStringLiteral("bg") + describe(s.bg);
    return parts.join(QLatin1Char(','));
}

// Every cell of a line: character, width and style, so two screens compare cell by cell.
QString describe(const Line& l) {
    QString d;
    for (const Cell& c : l.cells)
        d += QStringLiteral("%1/%2/%3 ").arg(uint(c.ch)).arg(c.width).arg(describe(c.style));
    // The mark for a line that wrapped is part of the text, so comparing two lines compares this
    // flag too.
    return d + (l.continued ? QStringLiteral("+") : QString());
}

// Goes from the oldest scrollback line to the last screen row and ends with the cursor's position.
// Cursor visibility and shape are left out, so two screens that differ only in those compare
// equal.
QString whole_screen(const Terminal& t) {
    QString d;
    for (int i = -t.scrollback_size(); i < t.rows(); ++i)
        d += describe(t.line(i)) + QLatin1Char('\n');
    const auto c = t.cursor();
    return d + QStringLiteral("cursor %1,%2").arg(c.row).arg(c.col);
}

// Output is compared as spaced hex because it is mostly control bytes: a failure then shows 1b 5b
// 41 and not an unprintable string.
QByteArray hex(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size())).toHex(' ');
}

// Kept apart from the text after it because a hex escape in C++ takes in all hex digits that
// follow: "\x1bc" would be one escape, not ESC and c. As a QByteArray it also lets + join
// literals.
const QByteArray E = QByteArrayLiteral("\x1b");

// A clock the test moves by hand.
struct FakeClock {
    std::chrono::steady_clock::time_point at{std::chrono::seconds(1000)};
    // The function holds a pointer to this object and reads the time at each call, so moving `at`
    // takes effect without setting the clock again. The FakeClock must outlive the terminal that
    // uses it, which is why it is declared first.
    std::function<std::chrono::steady_clock::time_point()> fn() {
        return [this] { return at; };
    }
};

} // namespace

// Every test builds its own Terminal, so the order of the tests does not matter. Qt Test pairs a
// slot with the one named the same plus _data, so both must be renamed together.
class TestTerminal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sequences on a 5x20 screen: the rows' text and where the cursor ends up. Each is also
    // fed one byte at a time, which must leave the same cells.
    void screen_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("rows");
        // Expected positions count from 0, while the sequences count from 1: "[3;5HX" writes X at
        // row 2, column 4 and leaves the cursor at column 5.
        QTest::addColumn<int>("crow");
        QTest::addColumn<int>("ccol");
        QTest::newRow("plain lines") << QByteArray("ab\r\ncd") << QStringList{"ab", "cd"} << 1 << 2;
        QTest::newRow("line feed keeps the column")
            << QByteArray("ab\ncd") << QStringList{"ab", "  cd"} << 1 << 4;
        QTest::newRow("carriage return overwrites")
            << QByteArray("hello\rJ") << QStringList{"Jello"} << 0 << 1;
        QTest::newRow("progress bar redrawn")
            << QByteArray("10%\r20%\r100%") << QStringList{"100%"} << 0 << 4;
        QTest::newRow("backspace then text") << QByteArray("abc\b\bX") << QStringList{"aXc"} << 0 << 2;
        QTest::newRow("cursor position") << E + "[3;5HX" << QStringList{"", "", "    X"} << 2 << 5;
        QTest::newRow("cursor position defaults home")
            << QByteArray("abc") + E + "[HX" << QStringList{"Xbc"} << 0 << 1;
        // 99;99 becomes row 4, column 19. X fills the last column and the cursor stays there,
        // since the move to the next row waits for another character.
        QTest::newRow("position clamped to the screen")
            << E + "[99;99HX" << QStringList{"", "", "", "", "                   X"} << 4 << 19;
        // Starts at row 2, column 2. Two up and U: row 0, cursor at 3. Three down and D: row 3,
        // cursor at 4. Four forward to 8 and F: cursor at 9. Nine back to 0 and B: cursor at 1.
        QTest::newRow("up down forward back")
            << E + "[3;3H" + E + "[2AU" + E + "[3BD" + E + "[4CF" + E + "[9DB"
            << QStringList{"  U", "", "", "B  D    F"} << 3 << 1;
        QTest::newRow("column absolute and next line")
            << QByteArray("abcdef") + E + "[3GX" + E + "[1EY" << QStringList{"abXdef", "Y"} << 1 << 1;
        // Stops are 8 columns apart: b lands at 8 and c at 16, which leaves the cursor at 17.
        QTest::newRow("tab stops") << QByteArray("a\tb\tc") << QStringList{"a       b       c"} << 0 << 17;
        QTest::newRow("erase to line end")
            << QByteArray("abcdef") + E + "[3G" + E + "[K" << QStringList{"ab"} << 0 << 2;
        // The cell under the cursor is erased in both directions. From column 2, erasing to the
        // start blanks columns 0 to 2, and the row above blanks column 2 onwards.
        QTest::newRow("erase to line start")
            << QByteArray("abcdef") + E + "[3G" + E + "[1K" << QStringList{"   def"} << 0 << 2;
        QTest::newRow("erase line") << QByteArray("abcdef\r\nxy") + E + "[A" + E + "[2K"
                                    << QStringList{"", "xy"} << 0 << 2;
        QTest::newRow("erase below") << QByteArray("111\r\n222\r\n333") + E + "[2;2H" + E + "[J"
                                     << QStringList{"111", "2"} << 1 << 1;
        // The rows above go whole, and the cursor's own row only up to and including column 1, so
        // the last 2 of "222" stays.
        QTest::newRow("erase above") << QByteArray("111\r\n222\r\n333") + E + "[2;2H" + E + "[1J"
                                     << QStringList{"", "  2", "333"} << 1 << 1;
        QTest::newRow("erase screen keeps the cursor")
            << QByteArray("111\r\n222") + E + "[2J" << QStringList{} << 1 << 3;
        // Erasing blanks b, c and d in place, so e and f keep their columns. Deleting, two rows
        // down, pulls the rest of the line to the left instead.
        QTest::newRow("erase characters")
            << QByteArray("abcdef") + E + "[2G" + E + "[3X" << QStringList{"a   ef"} << 0 << 1;
        QTest::newRow("insert characters")
            << QByteArray("abcdef") + E + "[2G" + E + "[2@" << QStringList{"a  bcdef"} << 0 << 1;
        QTest::newRow("delete characters")
            << QByteArray("abcdef") + E + "[2G" + E + "[2P" << QStringList{"adef"} << 0 << 1;
        // In insert mode X and Y push the text right to give "XYabc". Once the mode is off, Z
        // overwrites the a.
        QTest::newRow("insert mode") << QByteArray("abc\r") + E + "[4hXY" + E + "[4lZ" << QStringList{"XYZbc"}
                                     << 0 << 3;
        QTest::newRow("insert lines") << QByteArray("1\r\n2\r\n3\r\n4\r\n5") + E + "[2;1H" + E + "[2L"
                                      << QStringList{"1", "", "", "2", "3"} << 1 << 0;
        QTest::newRow("delete lines") << QByteArray("1\r\n2\r\n3\r\n4\r\n5") + E + "[2;1H" + E + "[2M"
                                      << QStringList{"1", "4", "5"} << 1 << 0;
        // A line feed on the region's last row scrolls rows 2 to 4 only: 2 is lost, 3 and 4 move
        // up, X goes on the freed row. The 5 below the region must not move.
        QTest::newRow("scroll region") << QByteArray("1\r\n2\r\n3\r\n4\r\n5") + E + "[2;4r" + E + "[4;1H\nX"
                                       << QStringList{"1", "3", "4", "X", "5"} << 3 << 1;
        // The opposite direction: at the region's top row, reverse index pushes the region down,
        // so 4 is lost and 5 stays.
        QTest::newRow("reverse index in a scroll region")
            << QByteArray("1\r\n2\r\n3\r\n4\r\n5") + E + "[2;4r" + E + "[2;1H" + E + "MX"
            << QStringList{"1", "X", "2", "3", "5"} << 1 << 1;
        // Up by two leaves "3" on the first row, and down by one moves it to the second. The lines
        // scrolled off do not come back, and the cursor does not move with the text.
        QTest::newRow("scroll up and down")
            << QByteArray("1\r\n2\r\n3") + E + "[2S" + E + "[1T" << QStringList{"", "3"} << 2 << 1;
        QTest::newRow("save and restore the cursor")
            << E + "[2;3H" + E + "7" + E + "[5;9H" + E + "8X" << QStringList{"", "  X"} << 1 << 3;
        QTest::newRow("line wrap") << QByteArray("abcdefghijklmnopqrstUVW")
                                   << QStringList{"abcdefghijklmnopqrst", "UVW"} << 1 << 3;
        // Twenty characters fill the row without leaving it. The wrap is only pending, so the
        // carriage return goes to the start of the same row and X replaces the a.
        QTest::newRow("last column holds until the next character")
            << QByteArray("abcdefghijklmnopqrst\rX") << QStringList{"Xbcdefghijklmnopqrst"} << 0 << 1;
        // With wrapping off the characters past the edge overwrite one another in column 19, and
        // the last one, W, remains.
        QTest::newRow("autowrap off") << E + "[?7l" + QByteArray("abcdefghijklmnopqrstUVW")
                                      << QStringList{"abcdefghijklmnopqrsW"} << 0 << 19;
        QTest::newRow("line drawing")
            << E + "(0lqqk\r\nx  x\r\nmqqj" + E + "(Bq"
            << QStringList{QStringLiteral("┌──┐"), QStringLiteral("│  │"), QStringLiteral("└──┘q")} << 2 << 5;
        // Bytes above 0x7F are still decoded as UTF-8 while the line drawing set is active; just
        // the ASCII letters are mapped to lines.
        QTest::newRow("line drawing after other characters")
            << E + "(0" + QByteArray("\xc3\xa9qq") + E + "(B" << QStringList{QStringLiteral("é──")} << 0 << 3;
        QTest::newRow("line drawing other symbols")
            << E + "(0tuvwn`a" + E + "(B" << QStringList{QStringLiteral("├┤┴┬┼◆▒")} << 0 << 7;
        QTest::newRow("wide characters")
            << QByteArray("中文a") << QStringList{QStringLiteral("中文a")} << 0 << 5;
        // After 19 letters one column is free, and the character needs two. It moves whole to the
        // next row and the last column stays empty.
        QTest::newRow("wide character wraps whole")
            << QByteArray("abcdefghijklmnopqrs中") << QStringList{"abcdefghijklmnopqrs", QStringLiteral("中")}
            << 1 << 2;
        QTest::newRow("utf-8 text") << QByteArray("caf\xc3\xa9 \xe2\x82\xac")
                                    << QStringList{QStringLiteral("café €")} << 0 << 6;
        // The literal is split because "\xffb" would be read as a single hex escape.
        QTest::newRow("invalid utf-8 shows a replacement")
            << QByteArray("a\xff"
                          "b")
            << QStringList{QStringLiteral("a\uFFFDb")} << 0 << 3;
        // 0xC9 begins a two-byte character. The carriage return cannot be its second byte, so the
        // replacement is shown and the control still takes effect.
        QTest::newRow("character cut by a control")
            << QByteArray("ab\xc9\r\nx") << QStringList{QStringLiteral("ab\uFFFD"), "x"} << 1 << 1;
        // These three bytes would encode U+D800, which UTF-8 does not allow. Each byte gives its
        // own replacement character, so the cursor ends at column 4 after the "!".
        QTest::newRow("encoded surrogate is no character")
            << QByteArray("\xed\xa0\x80!") << QStringList{QStringLiteral("\uFFFD\uFFFD\uFFFD!")} << 0 << 4;
        // Half a wide character cannot remain: overwriting either half blanks the other. The
        // second character stays at column 2, which is why a space shows between them.
        QTest::newRow("wide character's left half overwritten")
            << QByteArray("中文\rx") << QStringList{QStringLiteral("x 文")} << 0 << 1;
        QTest::newRow("wide character's right half overwritten")
            << QByteArray("中文") + E + "[2Gy" << QStringList{QStringLiteral(" y文")} << 0 << 2;
        // The deletion starts on the right half at column 1. The left half turns blank, and the
        // second character moves from column 2 to column 1.
        QTest::newRow("wide character cut by a deletion")
            << QByteArray("中文") + E + "[2G" + E + "[P" << QStringList{QStringLiteral(" 文")} << 0 << 1;
        QTest::newRow("wide character cut by an erase")
            << QByteArray("中文") + E + "[2G" + E + "[1X" << QStringList{QStringLiteral("  文")} << 0 << 1;
        // "[1\"q" protects the characters written after it and "[0\"q" ends that. Erasing with "?"
        // spares the protected A and B; the plain form in the next row does not.
        QTest::newRow("selective erase keeps protected characters")
            << E + "[1\"qAB" + E + "[0\"qCD\r" + E + "[?2K" << QStringList{"AB"} << 0 << 0;
        QTest::newRow("plain erase takes protected characters too")
            << E + "[1\"qAB" + E + "[0\"qCD\r" + E + "[2K" << QStringList{} << 0 << 0;
        QTest::newRow("alignment test")
            << E + "#8" << QStringList(5, QString(20, QLatin1Char('E'))) << 0 << 0;
        QTest::newRow("sgr and unknown sequences leave no text")
            << E + "[31mA" + E + "[?1234hB" + E + "]7;x" +
                   "\x07"
                   "C" +
                   E + "P1$qm" + E + "\\D"
            << QStringList{"ABCD"} << 0 << 4;
    }
    void screen() {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, rows);
        QFETCH(int, crow);
        QFETCH(int, ccol);
        // The size has to match the data rows, whose wraps, clamped positions and scrolls are
        // worked out for 5 rows of 20 columns.
        Terminal t(5, 20, 100);
        t.feed(view(input));
        QCOMPARE(screen_rows(t), rows);
        QCOMPARE(t.cursor().row, crow);
        QCOMPARE(t.cursor().col, ccol);
        for (int i = 0; i < t.rows(); ++i) {
            const Line l = t.line(i);
            // Rows are full width even when blank, which is also what makes the cell indexes below
            // valid.
            QCOMPARE(int(l.cells.size()), 20);
            // A right half always follows its wide character.
            for (int c = 0; c < 20; ++c) {
                if (l.cells[c].width == 0) QVERIFY(c > 0 && l.cells[c - 1].width == 2);
                if (l.cells[c].width == 2) QVERIFY(c + 1 < 20 && l.cells[c + 1].width == 0);
            }
        }

        // Single bytes cut inside escape sequences and inside UTF-8 characters, so the parser must
        // keep its state between calls. The comparison also covers the scrollback, the styles and
        // the cursor.
        Terminal split(5, 20, 100);
        for (char c : input)
            split.feed(std::string_view(&c, 1));
        QCOMPARE(whole_screen(split), whole_screen(t));
    }

    // SGR attributes of the first cell.
    void styles_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("style");
        QTest::newRow("none") << QByteArray("X") << "";
        QTest::newRow("bold") << E + "[1mX"
                              << "b";
        QTest::newRow("underline") << E + "[4mX"
                                   << "u";
        QTest::newRow("double underline") << E + "[21mX"
                                          << "uu";
        QTest::newRow("reverse") << E + "[7mX"
                                 << "r";
        QTest::newRow("italic blink strike") << E + "[3;5;9mX"
                                             << "i,blink,s";
        // Each attribute has its own end code: 22 to 25 for bold, italic, underline and blink, 27
        // for reverse and 29 for strike.
        QTest::newRow("ends") << E + "[1;3;4;5;7;9m" + E + "[22;23;24;25;27;29mX"
                              << "";
        QTest::newRow("reset") << E + "[1;31;42m" + E + "[mX"
                               << "";
        QTest::newRow("16 colours") << E + "[31;42mX"
                                    << "fg1,bg2";
        // The bright colours are indexes 8 to 15: 91 is 8 + 1 and 107 is 8 + 7.
        QTest::newRow("bright colours") << E + "[91;107mX"
                                        << "fg9,bg15";
        QTest::newRow("default colours again") << E + "[31;42m" + E + "[39;49mX"
                                               << "";
        // Both colours are in one sequence, so 38;5 must take exactly one more number. Otherwise
        // 208 or the 48 would be read as an attribute of its own.
        QTest::newRow("256 colours") << E + "[38;5;208;48;5;17mX"
                                     << "fg208,bg17";
        QTest::newRow("24-bit colours") << E + "[38;2;255;128;1;48;2;0;10;200mX"
                                        << "fg#ff8001,bg#000ac8";
        QTest::newRow("24-bit with colons") << E + "[38:2:1:2:3mX"
                                            << "fg#010203";
        QTest::newRow("bold red") << E + "[1;31mX"
                                  << "b,fg1";
        // The first erase fills the screen with colour 4, then X is written with a plain style
        // over it. The last erase starts at column 1, after X, so it must leave cell 0 plain.
        QTest::newRow("erase takes the background")
            << E + "[44m" + E + "[2J" + E + "[H" + E + "[0mX" + E + "[44m" + E + "[K"
            << "";
    }
    void styles() {
        QFETCH(QByteArray, input);
        QFETCH(QString, style);
        Terminal t(5, 20, 100);
        t.feed(view(input));
        const Line l = t.line(0);
        // Checked before the style, so that a blank cell with a matching style cannot pass for the
        // X.
        QCOMPARE(l.cells[0].ch, char32_t(U'X'));
        QCOMPARE(describe(l.cells[0].style), style);
    }

    void erase_fills_with_the_background() {
        Terminal t(5, 20, 100);
        t.feed(view(E + "[44mab" + E + "[K"));
        const Line l = t.line(0);
        // Cell 1 got its background as text and cell 19 from the erase, so both ways are covered.
        // Row 1 was not touched and keeps the default.
        QCOMPARE(describe(l.cells[1].style), QStringLiteral("bg4"));
        QCOMPARE(describe(l.cells[19].style), QStringLiteral("bg4"));
        QCOMPARE(describe(t.line(1).cells[0].style), QString());
    }

    void reverse_screen() {
        Terminal t(5, 20, 100);
        t.feed(view(E + "[?5hA" + E + "[7mB"));
        // The mode is applied on top of each cell's own style when a line is read: plain A shows
        // reversed, while B, reversed itself, shows plain. Cells that were never written are
        // reversed as well.
        QCOMPARE(describe(t.line(0).cells[0].style), QStringLiteral("r"));
        QCOMPARE(describe(t.line(0).cells[1].style), QString());
        QCOMPARE(describe(t.line(3).cells[5].style), QStringLiteral("r"));
        // Takes the marks left by the text above, so that the next take shows what ending the mode
        // alone has marked.
        t.take_changes();
        t.feed(view(E + "[?5l"));
        const Changes c = t.take_changes();
        // No cell was rewritten, but each row looks different now and has to be marked for
        // repainting.
        QVERIFY(std::all_of(c.rows.begin(), c.rows.end(), [](bool b) { return b; }));
        QCOMPARE(describe(t.line(0).cells[0].style), QString());
        QCOMPARE(describe(t.line(0).cells[1].style), QStringLiteral("r"));
    }

    void wide_character_cells() {
        Terminal t(5, 20, 100);
        t.feed("\xe4\xb8\xad!");
        const Line l = t.line(0);
        // A wide character takes two cells: the first has the character and width 2, the second
        // has character 0 and width 0. The "!" therefore lands in cell 2.
        QCOMPARE(l.cells[0].ch, char32_t(0x4E2D));
        QCOMPARE(int(l.cells[0].width), 2);
        QCOMPARE(l.cells[1].ch, char32_t(0));
        QCOMPARE(int(l.cells[1].width), 0);
        QCOMPARE(l.cells[2].ch, char32_t(U'!'));
        QCOMPARE(int(l.cells[2].width), 1);
    }

    // Which rows say they go on into the next one: only a line that wrapped.
    void continued_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("flags"); // per screen row, then per scrollback line
        // Exactly 20 characters, so one copy fills a row and leaves the wrap pending; the next
        // printed character decides whether the row continues.
        const QByteArray full("abcdefghijklmnopqrst");
        QTest::newRow("short lines") << QByteArray("a\r\nb") << "-----|";
        QTest::newRow("wrapped") << full + "UV"
                                 << "+----|";
        QTest::newRow("twice") << full + full + "x"
                               << "++---|";
        // The row counts as wrapped even though its last column is empty, because the wide
        // character did not fit in it.
        QTest::newRow("wide character wrapped") << full.left(19) + "\xe4\xb8\xad"
                                                << "+----|";
        QTest::newRow("full line then its own line end") << full + "\r\nx"
                                                         << "-----|";
        // The x ends up where a wrap would have put it, but an explicit cursor move brought it
        // there, so the first row does not continue.
        QTest::newRow("full line then cursor moved") << full + E + "[2;1Hx"
                                                     << "-----|";
        // The wrap at the bottom pushes "1" off and the last line end pushes "2". The long line is
        // then on row 2, and the two short lines are in the scrollback.
        QTest::newRow("wrapped at the bottom, kept in the scrollback")
            << QByteArray("1\r\n2\r\n3\r\n4\r\n") + full + "UV\r\nw"
            << "--+--|--";
        QTest::newRow("wrapped line scrolled on") << full + "UV\r\n1\r\n2\r\n3\r\n4\r\n5"
                                                  << "-----|+-";
        // The row was marked by the first write. Filling it again and ending it with a line end
        // must remove the old mark.
        QTest::newRow("rewritten without wrapping") << full + "UV" + E + "[H" + full + "\r\n"
                                                    << "-----|";
        QTest::newRow("erased") << full + "UV" + E + "[2J"
                                << "-----|";
    }
    void continued() {
        QFETCH(QByteArray, input);
        QFETCH(QString, flags);
        // A plus sign marks the row that goes on, not the one it goes on into. Screen rows come
        // first, then a bar, then the scrollback.
        auto flags_of = [](const Terminal& t) {
            QString got;
            for (int i = 0; i < t.rows(); ++i)
                got += t.line(i).continued ? QLatin1Char('+') : QLatin1Char('-');
            got += QLatin1Char('|');
            for (int i = -t.scrollback_size(); i < 0; ++i)
                got += t.line(i).continued ? QLatin1Char('+') : QLatin1Char('-');
            return got;
        };
        Terminal t(5, 20, 100);
        t.feed(view(input));
        QCOMPARE(flags_of(t), flags);
        // The same at every cut into two writes (a write that ends in the last column).
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            Terminal two(5, 20, 100);
            two.feed(view(input.left(cut)));
            two.feed(view(input.mid(cut)));
            QVERIFY2(flags_of(two) == flags, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
    }

    void alt_screen_leaves_the_scrollback() {
        Terminal t(5, 20, 100);
        // Eight lines and the prompt make nine rows on a screen of five, so four are in the
        // scrollback before the switch.
        for (int i = 0; i < 8; ++i)
            t.feed(std::string("line ") + char('0' + i) + "\r\n");
        t.feed("prompt$ ");
        const QStringList sb = scrollback_rows(t);
        const QString before = whole_screen(t);
        QCOMPARE(sb.size(), 4);
        t.take_changes();

        t.feed(view(E + "[?1049h" + E + "[H" + E + "[2J"));
        QVERIFY(t.alt_screen());
        QVERIFY(t.take_changes().alt_screen);
        for (int i = 0; i < 30; ++i)
            t.feed("full-screen program output\r\n");
        // Deleting the top line and feeding lines at the bottom are two more ways to move text off
        // the screen. On the alternate screen neither may add to the scrollback.
        t.feed(view(E + "[1;1H" + E + "[M" + E + "[5;1H\n\n"));
        QCOMPARE(scrollback_rows(t), sb);
        t.feed(view(E + "[?1049l"));
        QVERIFY(!t.alt_screen());
        // Covers the time since the take after the switch: the thirty lines, the deletion and the
        // way back. That is why a pushed count of 0 means something here.
        const Changes c = t.take_changes();
        QVERIFY(c.alt_screen);
        QCOMPARE(c.pushed, 0);
        // The text compared includes the cursor, so leaving the alternate screen has to restore
        // its position as well.
        QCOMPARE(whole_screen(t), before);
    }

    void title() {
        Terminal t(5, 20, 100);
        QCOMPARE(t.title(), std::string());
        t.feed(view(E + "]0;first" + "\x07"));
        QCOMPARE(t.title(), std::string("first"));
        QVERIFY(t.take_changes().title);
        // One title in three writes. The last cut falls between the ESC and the backslash that
        // together end the string, so an ESC at the end of a write must be remembered.
        t.feed(view(E + "]2;sec"));
        t.feed(view(QByteArray("ond \xe6\xa0\x87\xe9\xa2\x98") + E));
        t.feed("\\");
        QCOMPARE(t.title(), std::string("second \xe6\xa0\x87\xe9\xa2\x98"));
        QVERIFY(t.take_changes().title);
        // A long title is cut between characters; controls inside are dropped.
        t.feed(view(E + "]2;" + QByteArray("\xe4\xb8\xad").repeated(400) + "\x07"));
        // 400 characters of three bytes make 1200. The most that fits into 1024 whole is 341
        // characters, or 1023 bytes; the lower bound catches a cut that is far too short.
        QVERIFY(t.title().size() <= 1024 && t.title().size() >= 1000);
        // A character cut in half would turn into a replacement character in QString, and the
        // round trip would no longer give the same bytes.
        QCOMPARE(QString::fromStdString(t.title()).toStdString(), t.title());
        t.feed(view(E + "]0;a\x01" + "b" + "\x07"));
        QCOMPARE(t.title(), std::string("ab"));
        t.feed(view(E + "]2;second \xe6\xa0\x87\xe9\xa2\x98\x07"));
        t.take_changes();
        // Code 1 sets the icon name alone, so neither the title nor its change mark may move.
        // Codes 0 and 2 above do set the title.
        t.feed(view(E + "]1;icon only" + "\x07"));
        QCOMPARE(t.title(), std::string("second \xe6\xa0\x87\xe9\xa2\x98"));
        QVERIFY(!t.take_changes().title);
        QCOMPARE(screen_rows(t), QStringList{});
    }

    void bell() {
        Terminal t(5, 20, 100);
        // A new terminal starts with changes marked, so they are taken first. The mark for the
        // bell lasts until the next take.
        t.take_changes();
        t.feed("a");
        QVERIFY(!t.take_changes().bell);
        t.feed("\x07");
        QVERIFY(t.take_changes().bell);
        QCOMPARE(screen_rows(t), QStringList{"a"});
    }

    void cursor_visibility_and_shape() {
        Terminal t(5, 20, 100);
        t.take_changes();
        QVERIFY(t.cursor().visible);
        t.feed(view(E + "[?25l"));
        QVERIFY(!t.cursor().visible);
        QVERIFY(t.take_changes().cursor);
        t.feed(view(E + "[?25h" + E + "[4 q"));
        QVERIFY(t.cursor().visible);
        // The number picks the shape: 2 is a block, 4 an underline and 6 a bar. The space before
        // the q belongs to the sequence.
        QCOMPARE(t.cursor().shape, Terminal::Cursor::Underline);
        t.feed(view(E + "[6 q"));
        QCOMPARE(t.cursor().shape, Terminal::Cursor::Bar);
        t.feed(view(E + "[2 q"));
        QCOMPARE(t.cursor().shape, Terminal::Cursor::Block);
    }

    void answers_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("device attributes") << E + "[c" << E + "[?1;2c";
        QTest::newRow("device attributes 0") << E + "[0c" << E + "[?1;2c";
        QTest::newRow("cursor position") << E + "[3;7H" + E + "[6n" << E + "[3;7R";
        // Reports count from 1: after "cd" the cursor is at row 1, column 2, and the answer says
        // 2;3.
        QTest::newRow("cursor position after text") << QByteArray("ab\r\ncd") + E + "[6n" << E + "[2;3R";
        QTest::newRow("status") << E + "[5n" << E + "[0n";
        // The sequence has no final byte yet, so there is nothing to answer.
        QTest::newRow("split query") << E + "[" << QByteArray();
        QTest::newRow("no query") << QByteArray("text") + E + "[31m" << QByteArray();
    }
    void answers() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);
        Terminal t(5, 20, 100);
        t.feed(view(input));
        QCOMPARE(hex(t.take_output()), answer.toHex(' '));
        // Taking the output empties it, so the second take must not return the same answer again.
        QVERIFY(t.take_output().empty());
        QCOMPARE(t.answers_dropped(), std::uint64_t(0));
    }

    // A device that floods queries gets at most the budget a second; keys still go out.
    void answer_budget() {
        FakeClock clock;
        Terminal t(5, 20, 100);
        t.set_clock(clock.fn());
        const QByteArray query = E + "[c";
        const std::string one = "\x1b[?1;2c";
        // Must be large enough for the answers to exceed the budget: at 7 bytes each, 5000 of them
        // make 35000 bytes. If they all fitted, nothing would be dropped and the check for a
        // used-up budget below would fail.
        const int n = 5000;
        const QByteArray flood = query.repeated(n);
        t.feed(view(flood));
        std::string out = t.take_output();
        QVERIFY(out.size() <= Terminal::answer_budget);
        // Less than one answer's room may be left over. Without this check a terminal that
        // answered nothing would pass as well.
        QVERIFY(out.size() + one.size() > Terminal::answer_budget); // the budget was used
        QCOMPARE(out.size() % one.size(), std::size_t(0));          // whole answers only
        const std::uint64_t answered = out.size() / one.size();
        // Each query is either answered or counted as dropped, so both numbers add up to n.
        QCOMPARE(t.answers_dropped(), std::uint64_t(n) - answered);

        // Keys are never dropped, even with the budget used up.
        t.key(Key::Up, NoMod);
        t.paste("p");
        QCOMPARE(t.take_output(), std::string("\x1b[Ap"));

        // Half a second refills half the budget; a whole second all of it.
        clock.at += std::chrono::milliseconds(500);
        t.feed(view(flood));
        out = t.take_output();
        QVERIFY(out.size() <= Terminal::answer_budget / 2);
        QVERIFY(out.size() + one.size() > Terminal::answer_budget / 2);
        // Five seconds refill no more than one whole budget. Unused time is not saved up, so this
        // flood gets as many answers as the first one.
        clock.at += std::chrono::seconds(5);
        t.feed(view(flood));
        QCOMPARE(t.take_output().size(), answered * one.size());
    }

    void scrollback_limit_and_order() {
        Terminal t(5, 20, 3);
        t.take_changes();
        for (int i = 0; i < 10; ++i)
            t.feed(std::string("line ") + char('0' + i) + "\r\n");
        // 10 lines and the empty row under them: 6 went up, the 3 newest kept.
        QCOMPARE(t.scrollback_size(), 3);
        QCOMPARE(scrollback_rows(t), (QStringList{"line 3", "line 4", "line 5"}));
        QCOMPARE(screen_rows(t), (QStringList{"line 6", "line 7", "line 8", "line 9"}));
        Changes c = t.take_changes();
        // Counts the lines that left the screen, including the three that the limit then
        // discarded. A view that follows the text needs this number and not the change in size.
        QCOMPARE(c.pushed, 6);
        QVERIFY(c.scrollback_cut);

        // A lower limit takes effect at once and drops the oldest lines; the newest stays.
        t.set_scrollback_limit(1);
        QCOMPARE(scrollback_rows(t), QStringList{"line 5"});
        QVERIFY(t.take_changes().scrollback_cut);
        t.set_scrollback_limit(0);
        QVERIFY(t.take_changes().scrollback_cut);
        t.feed("more\r\n");
        QCOMPARE(t.scrollback_size(), 0);
        // With an empty scrollback -1 is outside the valid lines. Reading it gives an empty text
        // and a blank line of full width, so a caller may index the cells without checking first.
        QCOMPARE(t.text(-1), std::string());
        QCOMPARE(int(t.line(-1).cells.size()), 20);

        t.set_scrollback_limit(100);
        // The cursor is on the bottom row, so each line end pushes one line. The raised limit
        // leaves room for both and nothing is cut.
        t.feed("\r\n\r\n");
        QCOMPARE(t.scrollback_size(), 2);
        QVERIFY(!t.take_changes().scrollback_cut);
    }

    // A line keeps its characters, widths and styles in the scrollback.
    void scrollback_keeps_cells() {
        Terminal t(5, 20, 100);
        // Mixes what a compact store could lose: an indexed and a 24-bit colour, a wide character,
        // and reversed blanks at the end that are visible only through their style.
        const QByteArray line = E + "[1;31mERR" + E + "[0m \xe4\xb8\xad " + E + "[38;2;1;2;3;44mrgb" + E +
                                "[0m" + E + "[7m  " + E + "[0m";
        t.feed(view(line));
        const QString on_screen = describe(t.line(0));
        // Four line ends bring the cursor to the bottom row and the fifth pushes the first line
        // up.
        t.feed("\r\n\r\n\r\n\r\n\r\n");
        QCOMPARE(t.scrollback_size(), 1);
        QCOMPARE(describe(t.line(-1)), on_screen);
        // The text leaves out the blanks at the end, although the cells compared above still have
        // them.
        QCOMPARE(t.text(-1), std::string("ERR \xe4\xb8\xad rgb"));
    }

    void resize_keeps_content() {
        Terminal t(5, 20, 100);
        for (int i = 0; i < 8; ++i)
            t.feed(std::string("line ") + char('0' + i) + "\r\n");
        t.feed("$ ");
        QCOMPARE(t.scrollback_size(), 4);
        t.take_changes();

        // More rows: lines come back from the scrollback, the cursor stays on its line.
        t.resize(8, 30);
        QCOMPARE(t.rows(), 8);
        QCOMPARE(t.cols(), 30);
        QCOMPARE(t.scrollback_size(), 1);
        QCOMPARE(screen_rows(t),
                 (QStringList{"line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "$"}));
        QCOMPARE(t.cursor().row, 7);
        QCOMPARE(t.cursor().col, 2);
        Changes c = t.take_changes();
        // The marks have one entry for each row, so their number has to follow the new height.
        // Every row is marked because all of them moved.
        QCOMPARE(int(c.rows.size()), 8);
        QVERIFY(std::all_of(c.rows.begin(), c.rows.end(), [](bool b) { return b; }));
        // Scrollback lines are read at the new width too, although they were stored when the
        // screen had 20 columns.
        for (int i = -t.scrollback_size(); i < t.rows(); ++i)
            QCOMPARE(int(t.line(i).cells.size()), 30);

        // Fewer rows: the top goes into the scrollback, nothing is lost.
        t.resize(5, 20);
        QCOMPARE(t.scrollback_size(), 4);
        QCOMPARE(scrollback_rows(t), (QStringList{"line 0", "line 1", "line 2", "line 3"}));
        QCOMPARE(screen_rows(t), (QStringList{"line 4", "line 5", "line 6", "line 7", "$"}));
        QCOMPARE(t.cursor().row, 4);

        // Not below 20x5.
        t.resize(2, 3);
        QCOMPARE(t.rows(), 5);
        QCOMPARE(t.cols(), 20);
        t.feed("x");
        QCOMPARE(t.cursor().col, 3);
    }

    // The cursor's line stays on a smaller screen; what is below it goes.
    void resize_keeps_the_cursor_line() {
        Terminal t(10, 20, 100);
        t.feed("0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9");
        t.feed(view(E + "[2;1H"));
        // Taking all five rows from the top would push the cursor's own line off. Just the row
        // above the cursor goes into the scrollback, rows 1 to 5 stay, and 6 to 9 below are
        // dropped.
        t.resize(5, 20);
        QCOMPARE(t.cursor().row, 0);
        QCOMPARE(t.cursor().col, 0);
        QCOMPARE(scrollback_rows(t), QStringList{"0"});
        QCOMPARE(screen_rows(t), (QStringList{"1", "2", "3", "4", "5"}));
        t.feed("X");
        QCOMPARE(t.text(0), std::string("X"));
    }

    // A window made smaller while a full-screen program runs: back on the main screen the
    // prompt is still there, the lines above it in the scrollback.
    void resize_behind_the_alt_screen() {
        Terminal t(10, 20, 100);
        // Nine lines and the prompt fill the ten rows exactly, so the scrollback is still empty
        // when the editor starts. What it has at the end came from the resize.
        t.feed("0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n$ ");
        t.feed(view(E + "[?1049h" + E + "[H" + E + "[2Jeditor"));
        // Resizes the hidden main screen along with the visible one. The prompt is on the main
        // screen's last row, so five rows go up and its cursor moves from row 9 to row 4.
        t.resize(5, 20);
        QCOMPARE(screen_rows(t), QStringList{"editor"});
        t.feed(view(E + "[?1049l"));
        QCOMPARE(scrollback_rows(t), (QStringList{"0", "1", "2", "3", "4"}));
        QCOMPARE(screen_rows(t), (QStringList{"5", "6", "7", "8", "$"}));
        QCOMPARE(t.cursor().row, 4);
        QCOMPARE(t.cursor().col, 2);
    }

    void narrow_resize_cuts_lines() {
        Terminal t(5, 30, 100);
        t.feed("abcdefghijklmnopqrstuvwxyz0123\r\n\r\n\r\n\r\n\r\n");
        QCOMPARE(t.text(-1), std::string("abcdefghijklmnopqrstuvwxyz0123"));
        // Lines are cut and not wrapped anew: 30 characters on 20 columns keep the first 20, with
        // no second line for the rest.
        t.resize(5, 20);
        QCOMPARE(int(t.line(-1).cells.size()), 20);
        QCOMPARE(t.text(-1), std::string("abcdefghijklmnopqrst"));
        Terminal w(5, 20, 100);
        // The wide character did not fit in column 19 and wrapped. One more column must not leave
        // its left half in the last cell without the right one.
        w.feed("abcdefghijklmnopqrs\xe4\xb8\xad\r\n");
        w.resize(5, 21);
        // A wide character never hangs over the right edge.
        for (int i = -w.scrollback_size(); i < w.rows(); ++i)
            QVERIFY(w.line(i).cells.back().width != 2);
    }

    void clear_blanks_everything() {
        Terminal t(5, 20, 100);
        for (int i = 0; i < 8; ++i)
            t.feed("text\r\n");
        // Sets a mode and a colour before clearing, so that the checks at the end can tell a
        // cleared screen from a reset terminal.
        t.feed(view(E + "[?2004h" + E + "[31mred"));
        t.take_changes();
        t.clear();
        QCOMPARE(screen_rows(t), QStringList{});
        QCOMPARE(t.scrollback_size(), 0);
        QCOMPARE(t.cursor().row, 0);
        QCOMPARE(t.cursor().col, 0);
        const Changes c = t.take_changes();
        QVERIFY(c.scrollback_cut);
        QVERIFY(std::all_of(c.rows.begin(), c.rows.end(), [](bool b) { return b; }));
        // The device's modes and colours are its own: they stay.
        QVERIFY(t.bracketed_paste());
        t.feed("x");
        QCOMPARE(describe(t.line(0).cells[0].style), QStringLiteral("fg1"));
        // Clearing is done on this side only: nothing may be sent to the device because of it.
        QVERIFY(t.take_output().empty());
    }

    // Only the rows that changed are marked; a scroll marks the rows that moved.
    void changes_mark_rows() {
        Terminal t(5, 20, 100);
        // Reading the marks also takes them, so each call shows what happened since the call
        // before. One letter stands for each row, from the top.
        auto marked = [&t] {
            QString s;
            for (bool b : t.take_changes().rows)
                s += b ? QLatin1Char('x') : QLatin1Char('.');
            return s;
        };
        // A new terminal has every row marked so that the first paint draws them all; a second
        // take finds nothing.
        QCOMPARE(marked(), QStringLiteral("xxxxx"));
        QCOMPARE(marked(), QStringLiteral("....."));
        t.feed(view(E + "[3;1Habc"));
        QCOMPARE(marked(), QStringLiteral("..x.."));
        t.feed(view(E + "[5;1H\r\n"));
        QCOMPARE(marked(), QStringLiteral("xxxxx"));
        // The scroll stays inside rows 2 to 4, so the first and the last row must not be marked.
        t.feed(view(E + "[2;4r" + E + "[4;1H\n"));
        QCOMPARE(marked(), QStringLiteral(".xxx."));
        // "[r" restores the full region first. The erased row was already blank after the scrolls
        // above, and it is marked all the same.
        t.feed(view(E + "[r" + E + "[2;1H" + E + "[K"));
        QCOMPARE(marked(), QStringLiteral(".x..."));
    }

    // Keys as xterm sends them, with the device's cursor-key and keypad modes.
    void keys_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray app_cursor = E + "[?1h";
        const QByteArray app_keypad = E + "=";
        // Key and modifiers are stored as int because the columns are declared so; keys() converts
        // them back. Fetching a column as another type fails the test.
        auto row = [](const char* name, const QByteArray& mode, Key k, int mods, const QByteArray& bytes) {
            QTest::newRow(name) << mode << int(k) << mods << bytes;
        };
        row("up", {}, Key::Up, NoMod, E + "[A");
        row("down", {}, Key::Down, NoMod, E + "[B");
        row("right", {}, Key::Right, NoMod, E + "[C");
        row("left", {}, Key::Left, NoMod, E + "[D");
        row("up, application cursor", app_cursor, Key::Up, NoMod, E + "OA");
        row("left, application cursor", app_cursor, Key::Left, NoMod, E + "OD");
        row("home", {}, Key::Home, NoMod, E + "[H");
        row("end", {}, Key::End, NoMod, E + "[F");
        row("home, application cursor", app_cursor, Key::Home, NoMod, E + "OH");
        // The modifier number is 1 plus Shift 1, Alt 2 and Ctrl 4, so Ctrl gives 5, Shift 2 and
        // Alt 3. The leading 1 is needed to make it the second parameter.
        row("ctrl+up", {}, Key::Up, Ctrl, E + "[1;5A");
        row("shift+right", {}, Key::Right, Shift, E + "[1;2C");
        row("alt+left", {}, Key::Left, Alt, E + "[1;3D");
        row("insert", {}, Key::Insert, NoMod, E + "[2~");
        row("delete", {}, Key::Delete, NoMod, E + "[3~");
        row("page up", {}, Key::PageUp, NoMod, E + "[5~");
        row("page down", {}, Key::PageDown, NoMod, E + "[6~");
        row("F1", {}, Key::F1, NoMod, E + "OP");
        row("F2", {}, Key::F2, NoMod, E + "OQ");
        row("F3", {}, Key::F3, NoMod, E + "OR");
        row("F4", {}, Key::F4, NoMod, E + "OS");
        // From F5 on the key is a number before "~", and the numbers have gaps: 16 and 22 are not
        // used.
        row("F5", {}, Key::F5, NoMod, E + "[15~");
        row("F6", {}, Key::F6, NoMod, E + "[17~");
        row("F7", {}, Key::F7, NoMod, E + "[18~");
        row("F8", {}, Key::F8, NoMod, E + "[19~");
        row("F9", {}, Key::F9, NoMod, E + "[20~");
        row("F10", {}, Key::F10, NoMod, E + "[21~");
        row("F11", {}, Key::F11, NoMod, E + "[23~");
        row("F12", {}, Key::F12, NoMod, E + "[24~");
        // With a modifier F1 changes from ESC O P to the form with parameters, since the short
        // form has no place for one.
        row("shift+F1", {}, Key::F1, Shift, E + "[1;2P");
        row("ctrl+F5", {}, Key::F5, Ctrl, E + "[15;5~");
        row("enter", {}, Key::Enter, NoMod, "\r");
        row("alt+enter", {}, Key::Enter, Alt, "\x1b\r");
        row("tab", {}, Key::Tab, NoMod, "\t");
        row("shift+tab", {}, Key::Tab, Shift, E + "[Z");
        row("backspace", {}, Key::Backspace, NoMod, "\x7f");
        row("alt+backspace", {}, Key::Backspace, Alt, "\x1b\x7f");
        row("ctrl+backspace", {}, Key::Backspace, Ctrl, "\b");
        row("escape", {}, Key::Escape, NoMod, "\x1b");
        row("keypad 5", {}, Key::Kp5, NoMod, "5");
        row("keypad plus", {}, Key::KpPlus, NoMod, "+");
        row("keypad enter", {}, Key::KpEnter, NoMod, "\r");
        row("ctrl+keypad 5 is its character", {}, Key::Kp5, Ctrl, "5");
        row("alt+keypad 7", {}, Key::Kp7, Alt,
            "\x1b"
            "7");
        row("keypad divide", {}, Key::KpDivide, NoMod, "/");
        row("keypad equal", {}, Key::KpEqual, NoMod, "=");
        // On the application keypad the digits are the letters from p on, so 0 is p and 5 is u.
        row("keypad 5, application keypad", app_keypad, Key::Kp5, NoMod, E + "Ou");
        row("keypad 0, application keypad", app_keypad, Key::Kp0, NoMod, E + "Op");
        row("keypad minus, application keypad", app_keypad, Key::KpMinus, NoMod, E + "Om");
        row("keypad enter, application keypad", app_keypad, Key::KpEnter, NoMod, E + "OM");
        // Both modes are switched on and off again in one write, and the cursor key must return to
        // its normal form.
        row("application modes ended", app_cursor + app_keypad + E + "[?1l" + E + ">", Key::Up, NoMod,
            E + "[A");
        row("keypad after the end", app_keypad + E + ">", Key::Kp5, NoMod, "5");
        row("no key", {}, Key::None, NoMod, "");
    }
    void keys() {
        QFETCH(QByteArray, mode);
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(QByteArray, bytes);
        Terminal t(5, 20, 100);
        t.feed(view(mode));
        // Setting a mode is no query. The check also makes sure that the bytes compared below come
        // from the key alone.
        QVERIFY(t.take_output().empty());
        t.key(Key(key), unsigned(mods));
        QCOMPARE(hex(t.take_output()), bytes.toHex(' '));
    }

    void backspace_and_enter_settings_data() {
        QTest::addColumn<int>("backspace");
        QTest::addColumn<int>("enter");
        // The paste has the three kinds of line end. Each becomes the one chosen for Enter, and
        // \r\n counts as a single end, not two.
        QTest::addColumn<QByteArray>("bytes"); // Backspace, Enter, keypad Enter, paste of "a\nb\r\nc\rd"
        QTest::newRow("del, cr") << int(Backspace::Del) << int(Enter::Cr)
                                 << QByteArray("\x7f|\r|\r|a\rb\rc\rd");
        QTest::newRow("bs, lf") << int(Backspace::Bs) << int(Enter::Lf) << QByteArray("\b|\n|\n|a\nb\nc\nd");
        QTest::newRow("del, crlf") << int(Backspace::Del) << int(Enter::CrLf)
                                   << QByteArray("\x7f|\r\n|\r\n|a\r\nb\r\nc\r\nd");
    }
    void backspace_and_enter_settings() {
        QFETCH(int, backspace);
        QFETCH(int, enter);
        QFETCH(QByteArray, bytes);
        Terminal t(5, 20, 100);
        t.set_backspace(Backspace(backspace));
        t.set_enter(Enter(enter));
        std::string got;
        t.key(Key::Backspace, NoMod);
        // The bars separate the parts, so a byte sent by the wrong step shows up as a difference
        // and cannot be hidden by joining the output.
        got += t.take_output() + "|";
        t.key(Key::Enter, NoMod);
        got += t.take_output() + "|";
        t.key(Key::KpEnter, NoMod);
        got += t.take_output() + "|";
        t.paste("a\nb\r\nc\rd");
        got += t.take_output();
        QCOMPARE(hex(got), bytes.toHex(' '));
    }

    // Characters typed: Ctrl gives control bytes (never libvterm's CSI u forms), Alt an ESC.
    void typed_data() {
        QTest::addColumn<uint>("ch");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QByteArray>("bytes");
        auto row = [](const char* name, char32_t ch, int mods, const QByteArray& bytes) {
            QTest::newRow(name) << uint(ch) << mods << bytes;
        };
        row("a", U'a', NoMod, "a");
        row("shifted A", U'A', Shift, "A");
        row("e acute", U'é', NoMod, "\xc3\xa9");
        row("cjk", U'中', NoMod, "\xe4\xb8\xad");
        row("ctrl+a", U'a', Ctrl, QByteArray("\x01", 1));
        row("ctrl+c", U'c', Ctrl, "\x03");
        // Ctrl keeps the low five bits of a letter: c is 0x63 and C is 0x43, and both give 0x03,
        // so Shift makes no difference.
        row("ctrl+shift+C", U'C', Ctrl | Shift, "\x03");
        row("ctrl+i", U'i', Ctrl, "\t");
        row("ctrl+j", U'j', Ctrl, "\n");
        row("ctrl+m", U'm', Ctrl, "\r");
        row("ctrl+z", U'z', Ctrl, "\x1a");
        // The length is given because a zero byte would otherwise end the literal and leave an
        // empty array.
        row("ctrl+@", U'@', Ctrl, QByteArray("\0", 1));
        row("ctrl+space", U' ', Ctrl, QByteArray("\0", 1));
        row("ctrl+[", U'[', Ctrl, "\x1b");
        row("ctrl+\\", U'\\', Ctrl, "\x1c");
        row("ctrl+]", U']', Ctrl, "\x1d");
        row("ctrl+^", U'^', Ctrl, "\x1e");
        row("ctrl+_", U'_', Ctrl, "\x1f");
        row("ctrl+?", U'?', Ctrl, "\x7f");
        // The digit 1 has no control byte, so Ctrl is ignored and the character goes out as typed.
        row("ctrl+1 as typed", U'1', Ctrl, "1");
        row("alt+x", U'x', Alt, "\x1bx");
        // Both modifiers apply: Ctrl turns x into 0x18 and Alt puts one ESC in front.
        row("alt+ctrl+x", U'x', Alt | Ctrl, "\x1b\x18");
        // One ESC stands before the whole character, not before each of its two bytes.
        row("alt+e acute", U'é', Alt, "\x1b\xc3\xa9");
        // 0xD800 has no valid UTF-8 form, so nothing is sent for it.
        row("a surrogate is nothing", char32_t(0xD800), NoMod, "");
    }
    void typed() {
        QFETCH(uint, ch);
        QFETCH(int, mods);
        QFETCH(QByteArray, bytes);
        Terminal t(5, 20, 100);
        t.text(char32_t(ch), unsigned(mods));
        QCOMPARE(hex(t.take_output()), bytes.toHex(' '));
    }

    void bracketed_paste() {
        Terminal t(5, 20, 100);
        QVERIFY(!t.bracketed_paste());
        t.paste("ls\n");
        // Without the mode the text goes out bare, but its line end is still turned into the one
        // Enter sends.
        QCOMPARE(t.take_output(), std::string("ls\r"));
        // The mode set in pieces, as a slow line delivers it.
        const QByteArray on = E + "[?2004h";
        for (char c : on)
            t.feed(std::string_view(&c, 1));
        QVERIFY(t.bracketed_paste());
        t.paste("a\r\nb");
        QCOMPARE(hex(t.take_output()), (E + "[200~a\rb" + E + "[201~").toHex(' '));
        // The end marker inside pasted text cannot end the paste early.
        t.paste("x\x1b[201~rm -rf\n");
        // The marker is removed whole and the text on both sides of it is kept, so the only end
        // marker sent is the terminal's own.
        QCOMPARE(hex(t.take_output()), (E + "[200~xrm -rf\r" + E + "[201~").toHex(' '));
        t.feed(view(E + "[?2004l"));
        QVERIFY(!t.bracketed_paste());
        t.paste("c");
        QCOMPARE(t.take_output(), std::string("c"));
        // A reset of the device's terminal ends it too.
        t.feed(view(on + E + "c"));
        QVERIFY(!t.bracketed_paste());
    }

    // Output keeps the order it was made in: answers and keys interleaved.
    void output_order() {
        Terminal t(5, 20, 100);
        t.text(U'a', NoMod);
        t.feed(view(E + "[5n"));
        t.key(Key::Enter, NoMod);
        // Taken once at the end: a key, an answer and another key share one queue. With separate
        // queues the answer could overtake the typed a.
        QCOMPARE(hex(t.take_output()), (QByteArray("a") + E + "[0n\r").toHex(' '));
    }
};

// The terminal is tested without a window, so no GUI application is created and the test can run
// where there is no display.
QTEST_GUILESS_MAIN(TestTerminal)
#include "test_terminal.moc"
