// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The plot's line definitions: received bytes, text lines and frames turned into samples
// (whole, byte by byte and cut at every position), malformed input skipped and counted, and
// the line files read back as written or refused with a reason.
#include "config.h"
#include "language.h"
#include "plot_line.h"

#include <QSet>
#include <QTest>

using plot::Line;
using plot::Source;
using plot::ValueType;
using Lines = std::vector<plot::Line>;

// Drives plot::Parser and the plot::to_json() and from_json() pair from tables of input and
// expected result. Small builders make the line definitions, feed_in() runs a fresh parser over a
// list of chunks, and render() flattens the samples into one string that a table row can state.
// parse() checks each row against the same text however the input is cut, which exercises the
// state the parser holds between feed() calls. The JSON tests compare whole Line values or look
// for a fragment of the refusal message. The declaration here lets QTest carry a Lines value in a
// data column.
Q_DECLARE_METATYPE(Lines)

namespace {

// Sets no source, because a default Line already reads bytes: json_round_trip() finds a Line with
// just a name equal to one written as "byte". The other builders start from this one.
Line byte_line(double zoom = 1, double offset = 0) {
    Line l;
    l.name = QStringLiteral("b");
    l.zoom = zoom;
    l.offset = offset;
    return l;
}

// Columns count from 0, so column(2) takes 3 from "1,2,3".
Line column(int c, double zoom = 1, double offset = 0) {
    Line l = byte_line(zoom, offset);
    l.name = QStringLiteral("c%1").arg(c);
    l.source = Source::TextField;
    l.column = c;
    return l;
}

// Shares the text source with column(). Once key is set the column no longer selects anything:
// "boot ok" gives a key line neither a sample nor a malformed count, while column 0 would count
// "boot" as a bad number.
Line key(const QString& k) {
    Line l = column(0);
    l.name = k;
    l.key = k;
    return l;
}

// size is the whole frame including the start marker, and at counts from the first marker byte.
// With "aa55" the first byte after the marker is therefore at 2.
Line frame(const char* start_hex, int size, int at, ValueType type, bool big_endian = false) {
    Line l = byte_line();
    l.name = QStringLiteral("f");
    l.source = Source::Frame;
    l.start = QByteArray::fromHex(start_hex);
    l.frame_size = size;
    l.value_at = at;
    l.type = type;
    l.big_endian = big_endian;
    return l;
}

// Samples as "line:value ...", so a failure shows what came out.
QString render(const std::vector<plot::Sample>& samples) {
    QStringList parts;
    // s.line is the index of the definition in the list given to set_lines(). Twelve significant
    // digits keep a full 32-bit value such as 3735928559 readable, where six would turn it into
    // 3.73593e+09.
    for (const plot::Sample& s : samples)
        parts << QStringLiteral("%1:%2").arg(s.line).arg(s.value, 0, 'g', 12);
    return parts.join(QLatin1Char(' '));
}

struct Run {
    QString samples;
    quint64 malformed = 0;
};

// The parser is new on each call, so no partial line, frame or count leaks from one way of cutting
// the input into the next. feed() adds to out without clearing it, which is why one vector can
// gather the samples of all chunks in arrival order.
Run feed_in(const Lines& lines, const std::vector<QByteArray>& chunks) {
    plot::Parser p;
    p.set_lines(lines);
    std::vector<plot::Sample> out;
    for (const QByteArray& c : chunks)
        p.feed(c.constData(), std::size_t(c.size()), out);
    return {render(out), p.malformed()};
}

} // namespace

class TestPlotLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The refusal tests compare English message text, so the language is fixed before they run.
    // The config value must be set first, since choose_from_config() reads it.
    void initTestCase() {
        config::set(config::key::language, QStringLiteral("English"));
        language::choose_from_config();
    }

    // What each kind of definition takes from the input, and what it skips and counts. Every
    // input is also fed byte by byte and cut in two at every position: the result is the same.
    void parse_data() {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("samples");
        QTest::addColumn<quint64>("malformed");
        // malformed defaults to 0, so a row that leaves it out also requires that nothing was
        // counted.
        auto row = [](const char* name, Lines lines, const QByteArray& input, const char* samples,
                      quint64 malformed = 0) {
            QTest::newRow(name) << lines << input << QString::fromLatin1(samples) << malformed;
        };
        // Text: CSV columns.
        row("columns, ',' and ';'", {column(0), column(2)}, "1,2,3\n4;5;6\n", "0:1 1:3 0:4 1:6");
        // Leading blanks open no empty column and the run of three counts as one separator, so the
        // columns are 7, 8 and 9.
        row("blank runs separate once, CR dropped", {column(1)}, "  7   8\t9\r\n", "0:8");
        row("comma and blank", {column(2)}, "1, 2, 3\r\n", "0:3");
        // Two commas in a row do enclose a column. Column 1 is the empty text, which counts as one
        // bad number, and 3 stays in column 2 instead of moving up.
        row("empty field between commas is a column", {column(1), column(2)}, "1,,3\n", "1:3", 1);
        row("numbers: exponent, sign, point", {column(0)}, "1e3\n-2.5\n+4\n.5\n", "0:1000 0:-2.5 0:4 0:0.5");
        // A field must be a number from end to end: "12abc" is refused, not read as 12, and
        // hexadecimal is refused too. That makes four bad lines before the 6.
        row("not a number skipped and counted", {column(0)}, "x\n12abc\n0x10\n+-1\n6\n", "0:6", 4);
        row("nan and inf refused", {column(0)}, "nan\ninf\n1\n", "0:1", 2);
        row("missing column counted", {column(3)}, "1,2\n", "", 1);
        row("empty and blank lines ignored", {column(0)}, "\n\r\n  \n5\n", "0:5");
        // The 6 has no line end yet, so it is neither a sample nor malformed.
        row("unfinished line waits", {column(0)}, "5\n6", "0:5");
        // The whole line counts once, however far it runs over the limit, and reading resumes
        // after its line end.
        row("overlong line dropped and counted", {column(0)}, QByteArray(5000, '1') + "\n7\n", "0:7", 1);
        // The line end is not part of the length: 4095 blanks and the 7 make 4096 bytes and pass,
        // 4096 blanks and the 8 make 4097 and are dropped.
        row("4096 bytes kept, 4097 dropped", {column(0)},
            QByteArray(4095, ' ') + "7\n" + QByteArray(4096, ' ') + "8\n" + "9\n", "0:7 0:9", 1);
        // Text: keys.
        row("keys with = and :", {key("t"), key("v")}, "t=1.5 v:3\n", "0:1.5 1:3");
        // When nothing follows the colon directly, the value comes from the next field.
        row("key and value as two fields", {key("Temp"), key("Hum")}, "Temp: 23.5, Hum: 40\n", "0:23.5 1:40");
        row("key absent is not counted", {key("v")}, "boot ok\nv=2\n", "0:2");
        // A key that is present but has no value counts as malformed, just like one with text for
        // a value, hence 2.
        row("key with a bad value counted", {key("v")}, "v=abc\nv=\nv=1\n", "0:1", 2);
        row("a longer name is another key", {key("t")}, "temp=5 t=6\n", "0:6");
        row("first of a repeated key", {key("t")}, "t=1 t=2\n", "0:1");
        // Zoom is applied before offset: 3 * 2 - 1 = 5. The other order would give 4.
        row("zoom and offset", {column(0, 2, -1)}, "3\n", "0:5");
        // Bytes.
        row("byte values", {byte_line()}, QByteArray("\x00\xff", 2), "0:0 0:255");
        row("byte zoom and offset", {byte_line(0.5, 10)}, "\x04", "0:12");
        // '1' is byte 49 and the line end is byte 10. The text sample comes last because the line
        // end completes the field, and that byte's own sample is written first.
        row("arrival order across sources", {byte_line(), column(0)}, "1\n", "0:49 0:10 1:1");
        // Frames.
        row("u8", {frame("aa55", 4, 2, ValueType::U8)}, QByteArray::fromHex("aa550700"), "0:7");
        row("i8", {frame("aa55", 3, 2, ValueType::I8)}, QByteArray::fromHex("aa5580"), "0:-128");
        // Bytes 34 12 with the low byte first are 0x1234, which is 4660. The big endian row below
        // reaches the same number from 12 34.
        row("u16 little endian", {frame("aa55", 5, 2, ValueType::U16)}, QByteArray::fromHex("aa55341200"),
            "0:4660");
        row("u16 big endian", {frame("aa55", 5, 2, ValueType::U16, true)}, QByteArray::fromHex("aa55123400"),
            "0:4660");
        row("i16", {frame("aa55", 4, 2, ValueType::I16)}, QByteArray::fromHex("aa55feff"), "0:-2");
        // 0xdeadbeef lies above the signed 32-bit range, so reading it as signed would show a
        // negative number here.
        row("u32 big endian", {frame("aa55", 6, 2, ValueType::U32, true)},
            QByteArray::fromHex("aa55deadbeef"), "0:3735928559");
        row("i32", {frame("aa55", 6, 2, ValueType::I32)}, QByteArray::fromHex("aa55ffffffff"), "0:-1");
        row("f32", {frame("aa55", 6, 2, ValueType::F32)}, QByteArray::fromHex("aa550000c03f"), "0:1.5");
        row("f32 big endian", {frame("aa55", 6, 2, ValueType::F32, true)},
            QByteArray::fromHex("aa553fc00000"), "0:1.5");
        // The first frame holds 0x7fc00000, a NaN, and is counted. The second holds 0x3f800000,
        // which is 1, so a bad value does not cost the frame after it.
        row("f32 NaN counted", {frame("aa55", 6, 2, ValueType::F32)},
            QByteArray::fromHex("aa550000c07faa550000803f"), "0:1", 1);
        // The first aa is followed by 0a and so starts no frame. The marker that counts is the aa
        // 55 after it.
        row("bytes before a marker skipped", {frame("aa55", 4, 2, ValueType::U8)},
            QByteArray::fromHex("0102aa0aaa550700"), "0:7");
        // The third aa breaks the match after two bytes, yet the second and third aa begin the
        // real marker. A search that started from nothing after the mismatch would miss this
        // frame.
        row("marker found inside a false start", {frame("aaaa55", 4, 3, ValueType::U8)},
            QByteArray::fromHex("aaaaaa5509"), "0:9");
        row("frames back to back", {frame("aa55", 4, 2, ValueType::U8)},
            QByteArray::fromHex("aa550100aa550200"), "0:1 0:2");
        // Once a frame has begun its length alone decides where it ends. The aa at byte 2 is the
        // value 170, and the next marker is looked for after four bytes.
        row("marker bytes inside a frame are data", {frame("aa55", 4, 2, ValueType::U8)},
            QByteArray::fromHex("aa55aa55aa550300"), "0:170 0:3");
        row("two values of one frame in definition order",
            {frame("aa55", 4, 3, ValueType::U8), frame("aa55", 4, 2, ValueType::U8)},
            QByteArray::fromHex("aa550102"), "0:2 1:1");
        row("two frame kinds on one line",
            {frame("aa", 2, 1, ValueType::U8), frame("bb", 3, 2, ValueType::U8)},
            QByteArray::fromHex("aa01bb0002aa03"), "0:1 1:2 0:3");
        // As a signed byte fe is -2, and -2 * 0.5 + 100 = 99.
        Line scaled = frame("aa", 2, 1, ValueType::I8);
        scaled.zoom = 0.5;
        scaled.offset = 100;
        row("frame zoom and offset", {scaled}, QByteArray::fromHex("aafe"), "0:99");
        // Values that zoom and offset carry beyond a double are skipped and counted.
        row("column scaled beyond a double", {column(0, 10)}, "1e308\n2\n-1e308\n", "0:20", 2);
        // 1.7e308 + 1.7e308 is past the largest double, about 1.8e308, and is counted. The
        // negative value cancels to 0.
        row("offset beyond a double", {column(0, 1, 1.7e308)}, "1.7e308\n-1.7e308\n", "0:0", 1);
        Line huge_key = key(QStringLiteral("v"));
        huge_key.zoom = -1e300;
        row("key scaled beyond a double", {huge_key}, "v=1e10\nv=2\n", "0:-2e+300", 1);
        // 49 and 10 scale to 4.9e307 and 1e307, but 255 * 1e306 is 2.55e308 and overflows. The ff
        // byte also opens a text line that never ends, which adds nothing to the count.
        row("byte scaled beyond a double", {byte_line(1e306), column(0)}, "1\n\xff",
            "0:4.9e+307 0:1e+307 1:1", 1);
        Line huge_frame = frame("aa", 2, 1, ValueType::U8);
        huge_frame.zoom = 1e308;
        row("frame scaled beyond a double", {huge_frame}, QByteArray::fromHex("aa01aa02aa00"), "0:1e+308 0:0",
            1);
    }
    void parse() {
        QFETCH(Lines, lines);
        QFETCH(QByteArray, input);
        QFETCH(QString, samples);
        QFETCH(quint64, malformed);
        const Run whole = feed_in(lines, {input});
        QCOMPARE(whole.samples, samples);
        QCOMPARE(whole.malformed, malformed);

        std::vector<QByteArray> bytes;
        for (char c : input)
            bytes.emplace_back(1, c);
        const Run one_by_one = feed_in(lines, bytes);
        QCOMPARE(one_by_one.samples, samples);
        QCOMPARE(one_by_one.malformed, malformed);

        // The cut runs from 1 to size - 1, so neither part is empty and one-byte input skips the
        // loop. The message names the cut, because the row name alone would not tell where the
        // parser lost its place.
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            const Run two = feed_in(lines, {input.left(cut), input.mid(cut)});
            if (two.samples != samples || two.malformed != malformed)
                QFAIL(qPrintable(QStringLiteral("cut at %1: %2 (%3 malformed)")
                                     .arg(cut)
                                     .arg(two.samples)
                                     .arg(two.malformed)));
        }
    }

    // New definitions and reset() drop a held partial line or frame and the count.
    void reset_drops_what_is_held() {
        plot::Parser p;
        p.set_lines({column(0), frame("aa", 2, 1, ValueType::U8)});
        std::vector<plot::Sample> out;
        // Leaves three things behind: a count of 1 from "x", an unfinished text line starting with
        // 12, and a frame that has its marker but not its value.
        p.feed("x\n12\xaa", 5, out);
        QCOMPARE(p.malformed(), quint64(1));
        p.reset();
        QCOMPARE(p.malformed(), quint64(0));
        // Had the text been held, the 3 would join it and be malformed. Had the frame been held,
        // 05 would complete it and show as 1:5.
        p.feed("3\n\x05", 3, out);
        QCOMPARE(render(out), QStringLiteral("0:3"));

        out.clear();
        p.feed("4\xaa", 2, out);
        // The definitions are the same as before, so this shows that set_lines() drops held input
        // even when nothing changes.
        p.set_lines({column(0), frame("aa", 2, 1, ValueType::U8)});
        p.feed("5\n\x06", 3, out);
        QCOMPARE(render(out), QStringLiteral("0:5"));
        // A frame definition a panel let through unchecked (value outside the frame) reads nothing.
        p.set_lines({frame("aa", 2, 1, ValueType::U32)});
        // A U32 at byte 1 needs bytes 1 to 4, but the frame has just 2. out is not cleared
        // beforehand, so the unchanged "0:5" means that no sample was added.
        p.feed("\xaa\x01\x02\x03\x04", 5, out);
        QCOMPARE(render(out), QStringLiteral("0:5"));
    }

    // Every member comes back as written, whatever the source; an empty file is no lines.
    void json_round_trip() {
        Line text = key(QStringLiteral("温度"));
        text.name = QStringLiteral("temp \"inside\" 温度");
        text.zoom = 0.1;
        text.offset = -273.15;
        text.color = QStringLiteral("#ff8800");
        text.visible = false;
        Line csv = column(7, 1e-6, 1e9);
        csv.color = QStringLiteral("#AbC");
        Line f = frame("aa5501", 12, 8, ValueType::F32, true);
        f.color = QStringLiteral("#80112233");
        const Lines lines = {byte_line(3, 4), text, csv, f, frame("ff", 2, 1, ValueType::I8)};
        const QByteArray file = plot::to_json(lines);
        QCOMPARE(plot::from_json(file), lines);
        // The marker given as "aa5501" is written as upper-case byte pairs with blanks between
        // them.
        QVERIFY2(file.contains("\"start\":\"AA 55 01\""), file.constData());
        QVERIFY2(file.contains("温度"), file.constData());
        QCOMPARE(plot::from_json(plot::to_json({})), Lines{});
        // Only name and source are needed; the rest takes the defaults.
        Line plain;
        plain.name = QStringLiteral("a");
        QCOMPARE(plot::from_json("{\"lines\": [{\"name\": \"a\", \"source\": \"byte\"}]}"), Lines{plain});
    }

    // Lines written without a colour each get their own from the palette, none that another
    // line of the file has; written colours stay as they are.
    void json_colors_from_palette() {
        QByteArray file = "{\"lines\": [";
        for (int i = 0; i < plot::max_lines; ++i) {
            file += i ? "," : "";
            file += i == 1 ? "{\"name\": \"a\", \"source\": \"byte\", \"color\": \"#FF7F0E\"}"
                           : "{\"name\": \"a\", \"source\": \"byte\"}";
        }
        const Lines lines = plot::from_json(file + "]}");
        // Exactly max_lines lines are still accepted. The refusal for one more is in
        // json_refusals_data().
        QCOMPARE(int(lines.size()), plot::max_lines);
        QCOMPARE(lines[0].color, QStringLiteral("#1f77b4"));
        QCOMPARE(lines[1].color, QStringLiteral("#FF7F0E"));
        QCOMPARE(lines[2].color, QStringLiteral("#2ca02c"));
        QSet<QString> seen;
        for (const Line& l : lines) {
            QVERIFY2(plot::usable_color(l.color), qPrintable(l.color));
            // Compared in lower case, since "#FF7F0E" and "#ff7f0e" are the same colour.
            QVERIFY2(!seen.contains(l.color.toLower()), qPrintable(l.color));
            seen.insert(l.color.toLower());
        }
        // What is read is what is written back.
        QCOMPARE(plot::from_json(plot::to_json(lines)), lines);
    }

    // A file is taken whole or refused with a reason that names what is wrong.
    void json_refusals_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        // reason is a fragment, not the full message: json_refusals() looks for it with
        // contains().
        auto row = [](const char* name, const QByteArray& file, const char* reason) {
            QTest::newRow(name) << file << QString::fromUtf8(reason);
        };
        // Wraps members into a single named line, so that a row shows just the part that is wrong.
        auto one = [](const char* members) {
            return QByteArray("{\"lines\": [{\"name\": \"a\", ") + members + "}]}";
        };
        row("empty file", "", "not valid JSON");
        row("cut short", "{\"lines\": [", "not valid JSON (error at byte");
        row("invalid UTF-8", "{\"lines\": [{\"name\": \"\xff\", \"source\": \"byte\"}]}", "not valid JSON");
        // 1e999 follows the JSON grammar but does not fit a double, so it gets a reason of its
        // own.
        row("number too large", one("\"source\": \"byte\", \"zoom\": 1e999"), "number too large to read");
        row("a list at the top", "[]", "only a \"lines\" list");
        row("another member at the top", "{\"lines\": [], \"x\": 1}", "only a \"lines\" list");
        row("lines not a list", "{\"lines\": {}}", "only a \"lines\" list");
        row("a line not an object", "{\"lines\": [1]}", "Line 1: not a JSON object");
        row("unknown member", one("\"source\": \"byte\", \"colour\": \"#fff\""),
            "Line 1: unknown member \"colour\"");
        row("source missing", "{\"lines\": [{\"name\": \"a\"}]}", "member \"source\" is missing");
        row("name missing", "{\"lines\": [{\"source\": \"byte\"}]}", "member \"name\" is missing");
        row("name not text", "{\"lines\": [{\"name\": 1, \"source\": \"byte\"}]}", "\"name\" must be a text");
        row("zoom as text", one("\"source\": \"byte\", \"zoom\": \"2\""), "\"zoom\" must be a number");
        row("column not whole", one("\"source\": \"text\", \"column\": 1.5"),
            "\"column\" must be a whole number");
        // The value does not fit an int and is refused as such, with a different message from 256
        // below, which fits an int but not the column range.
        row("column too large for an int", one("\"source\": \"text\", \"column\": 99999999999"),
            "\"column\" is out of range");
        row("column out of range", one("\"source\": \"text\", \"column\": 256"), "column must be 0 to 255");
        row("column negative", one("\"source\": \"text\", \"column\": -1"), "column must be 0 to 255");
        row("visible as a number", one("\"source\": \"byte\", \"visible\": 1"),
            "\"visible\" must be true or false");
        row("unknown source", one("\"source\": \"bytes\""), "source must be");
        row("unknown type", one("\"source\": \"frame\", \"type\": \"u64\""), "type must be one of");
        row("colour by name", one("\"source\": \"byte\", \"color\": \"red\""), "colour must be");
        row("colour without digits", one("\"source\": \"byte\", \"color\": \"#\""), "colour must be");
        row("zoom 0", one("\"source\": \"byte\", \"zoom\": 0"), "zoom must be a number other than 0");
        row("blank name", "{\"lines\": [{\"name\": \" \", \"source\": \"byte\"}]}", "needs a name");
        row("key with a blank", one("\"source\": \"text\", \"key\": \"a b\""), "key must not hold");
        row("key with =", one("\"source\": \"text\", \"key\": \"a=\""), "key must not hold");
        row("start not hex", one("\"source\": \"frame\", \"start\": \"AZ\", \"frame_size\": 4"),
            "frame start must be");
        row("frame without start", one("\"source\": \"frame\", \"frame_size\": 4"), "frame start must be");
        // The marker has 17 bytes: 00 to FF in steps of 11 make 16, and a final 00 follows.
        row("start too long",
            one("\"source\": \"frame\", \"start\": \"00112233445566778899AABBCCDDEEFF00\", \"frame_size\": "
                "40"),
            "frame start must be");
        // The lower bound in the message is the length of the marker, here 2, not a fixed number.
        row("frame smaller than its start",
            one("\"source\": \"frame\", \"start\": \"AA 55\", \"frame_size\": 1"),
            "frame size must be 2 to 4096");
        row("frame too large", one("\"source\": \"frame\", \"start\": \"AA\", \"frame_size\": 5000"),
            "frame size must be");
        // A u16 at byte 3 takes bytes 3 and 4, while a frame of 4 bytes ends at byte 3.
        row("value beyond the frame",
            one("\"source\": \"frame\", \"start\": \"AA\", \"frame_size\": 4, \"value_at\": 3, \"type\": "
                "\"u16\""),
            "the value (2 bytes at byte 3) lies outside the frame of 4 bytes");
        row("value before the frame",
            one("\"source\": \"frame\", \"start\": \"AA\", \"frame_size\": 4, \"value_at\": -1"),
            "lies outside the frame");
        // Lines are numbered from 1 in messages. The good first line does not save the file.
        row("second line wrong",
            "{\"lines\": [{\"name\": \"a\", \"source\": \"byte\"}, {\"name\": \"b\", \"source\": \"byte\", "
            "\"zoom\": null}]}",
            "Line 2: \"zoom\" must be a number");
        QByteArray many = "{\"lines\": [";
        // 65 is one more than the limit the message names.
        for (int i = 0; i < 65; ++i)
            many += QByteArray(i ? "," : "") + "{\"name\": \"a\", \"source\": \"byte\"}";
        row("too many lines", many + "]}", "more than 64 lines");
    }
    void json_refusals() {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        try {
            const Lines got = plot::from_json(file);
            // Reached when from_json() accepts the file. QFAIL returns from the test, so a file
            // that is taken can't pass unnoticed.
            QFAIL(qPrintable(QStringLiteral("taken: %1 lines").arg(got.size())));
        } catch (const plot::LineFileError& e) {
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestPlotLine)
#include "test_plot_line.moc"
