// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ansi_sgr.h"

#include <QTest>

namespace {

// Checks how ansi::SgrParser splits text with escape sequences into plain text and styled runs,
// and what colours ansi::palette_rgb gives. The describe overloads fold a whole Output into one
// string, so that a row states text, run starts and styles in a single expected value. Each row
// feeds its chunks to one parser and one Output, which shows whether state survives a chunk
// boundary. A further test covers held input, flush and reset, which the rows leave out.
QString describe(const ansi::Color& c) {
    switch (c.kind) {
    case ansi::Color::Kind::Default:
        return {};
    case ansi::Color::Kind::Indexed:
        return QString::number(c.value);
    case ansi::Color::Kind::Rgb:
        return QStringLiteral("#%1").arg(c.value, 6, 16, QLatin1Char('0'));
    }
    return {};
}

QString describe(const ansi::Style& s) {
    QStringList parts;
    if (s.bold) parts << QStringLiteral("b");
    if (s.faint) parts << QStringLiteral("f");
    if (s.italic) parts << QStringLiteral("i");
    if (s.underline) parts << QStringLiteral("u");
    if (s.inverse) parts << QStringLiteral("r");
    if (s.fg.kind != ansi::Color::Kind::Default) parts << QStringLiteral("fg") + describe(s.fg);
    if (s.bg.kind != ansi::Color::Kind::Default) parts << QStringLiteral("bg") + describe(s.bg);
    return parts.join(QLatin1Char(','));
}

// The text with each run's style in angle brackets where it starts.
QString describe(const ansi::Output& out) {
    QString d;
    qsizetype at = 0;
    for (const ansi::Run& r : out.runs) {
        // Run starts index the text without sequences. For "ERR ok" with runs at 0 and 3 this
        // gives <fg1>ERR<> ok; the text after the last start is added by the return.
        d += out.text.mid(at, r.start - at);
        d += QLatin1Char('<') + describe(r.style) + QLatin1Char('>');
        at = r.start;
    }
    return d + out.text.mid(at);
}

const QString E = QStringLiteral("\x1b");

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake.
class TestAnsiSgr : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void chunks_data() {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("expected");
        // Long enough to pass the parser's limit for an unfinished sequence; the two "too long"
        // rows then expect every character back as text, the escape included.
        const QString ones(70, QLatin1Char('1'));
        const QString xs(70, QLatin1Char('x'));
        QTest::newRow("plain") << QStringList{"hello"} << "<>hello";
        QTest::newRow("red then reset") << QStringList{E + "[31mERR" + E + "[0m ok"} << "<fg1>ERR<> ok";
        QTest::newRow("empty reset") << QStringList{E + "[31mA" + E + "[mB"} << "<fg1>A<>B";
        QTest::newRow("split in parameters") << QStringList{E + "[3", "1mX"} << "<fg1>X";
        QTest::newRow("split after escape") << QStringList{"a" + E, "[1mb"} << "<>a<b>b";
        QTest::newRow("split in rgb") << QStringList{E + "[38;2;255;", "0;0mR"} << "<fg#ff0000>R";
        QTest::newRow("split one character a chunk")
            << QStringList{"a", E, "[", "3", "2", "m", "b"} << "<>a<fg2>b";
        // A chunk boundary alone must not start a new run: A and B share one.
        QTest::newRow("style goes on into the next chunk") << QStringList{E + "[32mA", "B"} << "<fg2>AB";
        QTest::newRow("reset at the end of a chunk")
            << QStringList{E + "[32mA" + E + "[0m", "B"} << "<fg2>A<>B";
        QTest::newRow("256 background") << QStringList{E + "[48;5;196mX"} << "<bg196>X";
        QTest::newRow("rgb background") << QStringList{E + "[48;2;1;2;3mX"} << "<bg#010203>X";
        QTest::newRow("bright") << QStringList{E + "[91;102mX"} << "<fg9,bg10>X";
        QTest::newRow("bold faint, 22 ends both") << QStringList{E + "[1;2mA" + E + "[22mB"} << "<b,f>A<>B";
        QTest::newRow("italic underline inverse and their ends")
            << QStringList{E + "[3;4;7mA" + E + "[23mB" + E + "[24;27mC"} << "<i,u,r>A<u,r>B<>C";
        QTest::newRow("39 and 49") << QStringList{E + "[31;41mA" + E + "[39mB" + E + "[49mC"}
                                   << "<fg1,bg1>A<bg1>B<>C";
        // The 2 belongs to 38;5 as the colour index. Read on its own it would mean faint and put
        // an f in the result; the 1 after it still means bold.
        QTest::newRow("colour after 256 colour") << QStringList{E + "[38;5;2;1mX"} << "<b,fg2>X";
        QTest::newRow("index out of range") << QStringList{E + "[38;5;300mX"} << "<>X";
        // After an unknown colour kind the rest is dropped too, otherwise the 1 would turn the
        // text bold.
        QTest::newRow("unknown extended colour") << QStringList{E + "[38;9;1mX"} << "<>X";
        // 5 and 53 are skipped one by one, so the 31 between them still takes effect.
        QTest::newRow("unknown codes ignored") << QStringList{E + "[5;31;53mX"} << "<fg1>X";
        QTest::newRow("other csi removed")
            << QStringList{"a" + E + "[2Kb" + E + "[?25lc" + E + "[10;20H"} << "<>abc";
        // Without the question mark this would be bold; the private marker makes it a different
        // sequence, removed like other CSI.
        QTest::newRow("private m is no style") << QStringList{E + "[?1mX"} << "<>X";
        QTest::newRow("osc ended by bel") << QStringList{"a" + E + "]0;title\ab"} << "<>ab";
        // The string terminator is itself two characters, escape and backslash, and the chunk
        // boundary falls between them.
        QTest::newRow("osc ended by st, split") << QStringList{"a" + E + "]0;ti", "tle" + E, "\\b"} << "<>ab";
        QTest::newRow("escape inside a string starts anew")
            << QStringList{E + "]0;t" + E + "[31mX"} << "<fg1>X";
        // The escape with a bracket takes one more character, the B, so only the c after it is
        // text.
        QTest::newRow("two-character escapes")
            << QStringList{"a" + E + "7b" + E + "(Bc" + E + "=d"} << "<>abcd";
        QTest::newRow("escape then a control is text") << QStringList{"a" + E + "\nb"} << "<>a" + E + "\nb";
        // The first escape turns out to be text once the second arrives, and the second opens the
        // sequence that sets bold.
        QTest::newRow("escape escape") << QStringList{E + E + "[1mX"} << "<>" + E + "<b>X";
        QTest::newRow("unfinished csi too long")
            << QStringList{E + "[" + ones + "mX"} << "<>" + E + "[" + ones + "mX";
        QTest::newRow("unfinished osc too long, split")
            << QStringList{E + "]" + xs.left(30), xs.mid(30) + "\a!"} << "<>" + E + "]" + xs + "\a!";
        QTest::newRow("non-ascii text") << QStringList{E + "[35m温度" + E + "[0m"} << "<fg5>温度<>";
    }
    void chunks() {
        QFETCH(QStringList, chunks);
        QFETCH(QString, expected);
        ansi::SgrParser p;
        ansi::Output out;
        for (const QString& c : chunks)
            p.feed(c, out);
        QCOMPARE(describe(out), expected);
        // Runs start in order, each in a style other than the one before.
        for (size_t i = 1; i < out.runs.size(); ++i) {
            // Strictly rising starts also rule out empty runs, which a style change with no text
            // in between could leave behind.
            QVERIFY(out.runs[i - 1].start < out.runs[i].start);
            QVERIFY(!(out.runs[i - 1].style == out.runs[i].style));
        }
    }

    void held_sequence_given_back_at_flush() {
        ansi::SgrParser p;
        ansi::Output out;
        p.feed(QString(E + "[1mA" + E + "[3"), out);
        // The unfinished sequence is kept out of the output until more input or a flush decides
        // what it is.
        QCOMPARE(p.held(), E + "[3");
        p.flush(out);
        QVERIFY(p.held().isEmpty());
        QCOMPARE(describe(out), "<b>A" + E + "[3");
        // What follows is read as text again, in the style still in effect.
        p.feed(u"1mB", out);
        // The flush ended the sequence, so 1m no longer completes it into red: the characters
        // appear as they are, and the bold set before A still holds.
        QCOMPARE(describe(out), "<b>A" + E + "[31mB");
        // Unlike flush, reset also drops the style, so C comes out in the default one.
        p.reset();
        ansi::Output after;
        p.feed(u"C", after);
        QCOMPARE(describe(after), QStringLiteral("<>C"));
    }

    void palette_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<uint>("rgb");
        QTest::newRow("red") << 1 << 0xcd0000u;
        QTest::newRow("bright white") << 15 << 0xffffffu;
        QTest::newRow("cube start") << 16 << 0x000000u;
        QTest::newRow("cube red") << 196 << 0xff0000u;
        // Cube entries are 16 + 36r + 6g + b: 110 - 16 = 94 = 36*2 + 6*3 + 4, and levels 2, 3 and
        // 4 are 87, af and d7.
        QTest::newRow("cube mixed") << 110 << 0x87afd7u;
        QTest::newRow("grey start") << 232 << 0x080808u;
        // The grey ramp rises by 10 from 8 at index 232, so 255 gives 8 + 23*10 = 238, which is
        // ee.
        QTest::newRow("grey end") << 255 << 0xeeeeeeu;
    }
    void palette() {
        QFETCH(int, index);
        QFETCH(uint, rgb);
        QCOMPARE(uint(ansi::palette_rgb(index)), rgb);
    }
};

QTEST_GUILESS_MAIN(TestAnsiSgr)
#include "test_ansi_sgr.moc"
