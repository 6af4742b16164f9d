// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Received data laid out for the view and the file: hex lines beside their characters, stamps
// at line starts, line ends and control symbols, with chunks cut anywhere.
#include "config.h"
#include "recv_format.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using recv_format::HexDump;
using recv_format::Stamper;
using recv_format::TextLines;
using recv_format::TextOptions;

namespace {

// What `hexdump -C` prints for `bytes`, without the closing line of the total length.
QString hexdump_tool(const QByteArray& bytes) {
    QProcess p;
    p.start(QStringLiteral("hexdump"), {QStringLiteral("-C")});
    if (!p.waitForStarted()) return {};
    p.write(bytes);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) return {};
    QString out = QString::fromLatin1(p.readAllStandardOutput());
    out.chop(1);
    return out.left(out.lastIndexOf(QLatin1Char('\n')) + 1);
}

// The view as a string: what a chunk takes back goes before what it adds.
struct ViewModel {
    QString view;
    QString save;
    void apply(const HexDump::Out& o) {
        QVERIFY(o.drop <= view.size());
        view.chop(o.drop);
        view += o.view;
        save += o.save;
    }
};

// Bytes whose 16-byte lines all differ, printable and not.
QByteArray sample(int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b += char((i * 37 + i / 16) & 0xff);
    return b;
}

} // namespace

class TestRecvFormat : public QObject {
    Q_OBJECT
    qint64 now = 0;
    recv_format::Clock clock() {
        return [this] { return now; };
    }

private Q_SLOTS:
    void hex_lines_are_those_of_hexdump_data() {
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<int>("total");
        QTest::newRow("five bytes and stop") << QList<int>{5} << 5;
        QTest::newRow("line completed by the next chunk") << QList<int>{5, 11, 3} << 19;
        QTest::newRow("whole lines") << QList<int>{16, 32} << 48;
        QTest::newRow("byte by byte") << QList<int>(40, 1) << 40;
        QTest::newRow("over several lines") << QList<int>{3, 50, 1, 200} << 254;
        QTest::newRow("all byte values") << QList<int>{100, 156} << 256;
    }
    // After every chunk the view shows exactly what hexdump shows for the bytes so far, the
    // last line incomplete; the file gets each line once, whole.
    void hex_lines_are_those_of_hexdump() {
        QFETCH(QList<int>, cuts);
        QFETCH(int, total);
        if (QStandardPaths::findExecutable(QStringLiteral("hexdump")).isEmpty())
            QSKIP("hexdump is not installed (bsdextrautils)");
        const QByteArray bytes = sample(total);
        HexDump dump;
        ViewModel m;
        int at = 0;
        for (const int n : cuts) {
            m.apply(dump.feed(bytes.mid(at, n)));
            at += n;
            QString expected = hexdump_tool(bytes.left(at));
            if (at % 16) expected.chop(1);
            QCOMPARE(m.view, expected);
            QCOMPARE(dump.shown_partial(),
                     at % 16 ? int(expected.size() - expected.lastIndexOf('\n') - 1) : 0);
        }
        QCOMPARE(m.save, hexdump_tool(bytes.left(at - at % 16)));
        m.apply(dump.finish());
        QCOMPARE(m.view, hexdump_tool(bytes));
        QCOMPARE(m.save, hexdump_tool(bytes));
        QCOMPARE(dump.finish().view, QString()); // finished once
    }

    // Offsets count from the open, bytes shown otherwise included; the open and Clear start
    // them again; a stamp belongs to the time of a line's first byte.
    void hex_offsets_and_stamps() {
        HexDump dump;
        dump.skip(5);
        ViewModel m;
        m.apply(dump.feed("abc"));
        QCOMPARE(m.view, QStringLiteral("00000005  61 62 63") + QString(42, ' ') + QStringLiteral("|abc|"));
        m.apply(dump.finish());
        dump.reset();
        m = {};
        Stamper st(clock());
        now = 1500;
        m.apply(dump.feed(QByteArray(10, 'x'), &st, config::stamp_since_open));
        now = 2250;
        m.apply(dump.feed(QByteArray(10, 'y'), &st, config::stamp_since_open));
        QVERIFY2(m.view.startsWith(QStringLiteral("1.500: 00000000  78 78")), qPrintable(m.view));
        QVERIFY2(m.view.contains(QStringLiteral("\n2.250: 00000010  79 79 79 79  ")), qPrintable(m.view));
        QCOMPARE(m.view.count(QStringLiteral(": ")), 2);
        QCOMPARE(m.save, m.view.left(m.view.indexOf('\n') + 1));
    }

    void stamp_forms_data() {
        QTest::addColumn<qint64>("format");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("date and time")
            << qint64(config::stamp_date_time)
            << QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$");
        QTest::newRow("time of day") << qint64(config::stamp_time_of_day)
                                     << QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$");
        QTest::newRow("since open") << qint64(config::stamp_since_open) << QStringLiteral("^0\\.\\d{3}$");
        QTest::newRow("since previous")
            << qint64(config::stamp_since_previous) << QStringLiteral("^\\+0\\.\\d{3}$");
    }
    // The wall clock's stamps have the form of each choice.
    void stamp_forms() {
        QFETCH(qint64, format);
        QFETCH(QString, pattern);
        Stamper st;
        const QString s = st.next(format);
        QVERIFY2(QRegularExpression(pattern).match(s).hasMatch(), qPrintable(s));
    }

    // Times since the open and since the previous stamp, exact with a clock of the test's.
    void stamp_durations() {
        now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6)).toMSecsSinceEpoch();
        Stamper st(clock());
        now += 61234;
        QCOMPARE(st.next(config::stamp_since_open), QStringLiteral("61.234"));
        now += 5;
        QCOMPARE(st.next(config::stamp_since_previous), QStringLiteral("+0.005"));
        QCOMPARE(st.next(config::stamp_time_of_day), QStringLiteral("03:05:06.245"));
        QCOMPARE(st.next(config::stamp_date_time), QStringLiteral("2026-01-02 03:05:06.245"));
        now -= 1000; // the clock set back
        QCOMPARE(st.next(config::stamp_since_previous), QStringLiteral("+0.000"));
        st.opened();
        now += 7000;
        QCOMPARE(st.next(config::stamp_since_open), QStringLiteral("7.000"));
    }

    void text_lines_data() {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<bool>("stamp_lines");
        QTest::addColumn<bool>("line_endings");
        QTest::addColumn<bool>("controls");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("save");
        // Chunk i arrives at i+1 seconds after the open; stamps are seconds since the open.
        const QString same = QStringLiteral("<same>");
        QTest::newRow("line split across chunks")
            << QStringList{"ab", "c\nd"} << true << false << false << "1.000: abc\n2.000: d" << same;
        QTest::newRow("chunk ends after a line end") << QStringList{"ab\n", "cd\n", "", "e"} << true << false
                                                     << false << "1.000: ab\n2.000: cd\n4.000: e" << same;
        QTest::newRow("lines in one chunk, an empty one")
            << QStringList{"a\nb\n\nc"} << true << false << false << "1.000: a\n1.000: b\n\n1.000: c" << same;
        QTest::newRow("endings off: CR kept, LF ends")
            << QStringList{"a\r\nb\rc"} << true << false << false << "1.000: a\r\n1.000: b\rc" << same;
        QTest::newRow("CR | LF is one end")
            << QStringList{"a\r", "\nb"} << true << true << false << "1.000: a\n2.000: b" << same;
        QTest::newRow("bare CRs") << QStringList{"a\rb\r\rc"} << true << true << false
                                  << "1.000: a\n1.000: b\n\n1.000: c" << same;
        QTest::newRow("LF CR is two ends")
            << QStringList{"a\n\rb\r\n\r\n"} << false << true << false << "a\n\nb\n\n"
            << same;
        QTest::newRow("CR | CR LF") << QStringList{"a\r", "\r\nb"} << false << true << false << "a\n\nb"
                                    << same;
        QTest::newRow("controls") << QStringList{QString::fromLatin1("a\x01\tb\x7f\x1b[0m\r\n")} << false
                                  << false << true << QString::fromUtf8("a\u2401\u2409b\u2421\u241b[0m\r\n")
                                  << QString::fromLatin1("a\x01\tb\x7f\x1b[0m\r\n");
        QTest::newRow("controls, stamps, CR at a chunk end")
            << QStringList{"x\r", QString(QChar(0)) + "\n"} << true << true << true
            << QString::fromUtf8("1.000: x\n2.000: \u2400\n")
            << QString::fromUtf8("1.000: x\n2.000: ") + QChar(0) + "\n";
    }
    void text_lines() {
        QFETCH(QStringList, chunks);
        QFETCH(bool, stamp_lines);
        QFETCH(bool, line_endings);
        QFETCH(bool, controls);
        QFETCH(QString, view);
        QFETCH(QString, save);
        if (save == QStringLiteral("<same>")) save = view;
        now = 0;
        Stamper st(clock());
        TextLines lines;
        TextOptions o{stamp_lines, stamp_lines, config::stamp_since_open, line_endings, controls};
        QVERIFY(o.per_char());
        QString shown, saved;
        for (const QString& c : chunks) {
            now += 1000;
            const recv_format::Text t = lines.feed(c, o, st);
            QVERIFY(t.prefix.isEmpty());
            shown += t.view;
            saved += t.save;
        }
        QCOMPARE(shown, view);
        QCOMPARE(saved, save);
    }

    // Stamps in front of each chunk, in the chosen form; the state of lines follows chunks
    // laid out without a pass over their text.
    void chunk_stamps_and_noted_chunks() {
        now = 0;
        Stamper st(clock());
        TextLines lines;
        TextOptions o{true, false, config::stamp_since_previous, true, false};
        now = 1000;
        recv_format::Text t = lines.feed(QStringLiteral("ab\r"), o, st);
        QCOMPARE(t.prefix + t.view, QStringLiteral("\n+1.000: ab\n"));
        now = 1500;
        t = lines.feed(QStringLiteral("\nc"), o, st);
        QCOMPARE(t.prefix + t.view, QStringLiteral("\n+0.500: c"));

        o = TextOptions{true, true, config::stamp_since_open, false, false};
        lines.note(QLatin1Char('x')); // a chunk shown as it came, ending mid-line
        QCOMPARE(lines.feed(QStringLiteral("y\nz"), o, st).view, QStringLiteral("y\n1.500: z"));
        lines.note(QLatin1Char('\n'));
        QCOMPARE(lines.feed(QStringLiteral("w"), o, st).view, QStringLiteral("1.500: w"));
        lines.reset();
        QCOMPARE(lines.feed(QStringLiteral("v"), o, st).view, QStringLiteral("1.500: v"));
        QVERIFY(!(TextOptions{true, false, 2, false, false}.per_char()));
    }
};

QTEST_GUILESS_MAIN(TestRecvFormat)
#include "test_recv_format.moc"
