// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Frames as they go out: the ending a new line stands for, the check appended to a frame, a
// paced send cut into its writes, and the standard send input's history.
#include "config.h"
#include "send_frame.h"

#include <QTest>

#include <algorithm>

using send_frame::Completion;
using send_frame::History;
using send_frame::Pacing;
using send_frame::Step;

// Checks how typed data becomes the bytes and timed writes of a send, and how the history of sent
// texts is walked, trimmed and stored. Table-driven checks come in pairs: the slot ending in _data
// fills the rows, and Qt Test runs its partner once per row, which fetches the columns by name.
// The class holds no fields, so each slot builds what it needs and the slots can run in any order.
// The list of steps is declared as a metatype so that it can be a table column.
Q_DECLARE_METATYPE(QList<Step>)

class TestSendFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Text (or hex) bytes, then the ending when asked, then the check over all of it.
    void complete_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("newline");
        QTest::addColumn<qint64>("ending");
        QTest::addColumn<QString>("check");
        QTest::addColumn<bool>("low_first");
        QTest::addColumn<QByteArray>("sent");
        const QByteArray modbus = QByteArray::fromHex("01030000000a");
        // An ending is chosen here but the newline flag is off, so the flag alone decides whether
        // the ending is added.
        QTest::newRow("no newline, no check") << QByteArray("ab") << false << qint64(config::send_ending_crlf)
                                              << QString() << false << QByteArray("ab");
        QTest::newRow("CR LF") << QByteArray("ab") << true << qint64(config::send_ending_crlf) << QString()
                               << false << QByteArray("ab\r\n");
        QTest::newRow("CR") << QByteArray("ab") << true << qint64(config::send_ending_cr) << QString()
                            << false << QByteArray("ab\r");
        QTest::newRow("LF") << QByteArray("ab") << true << qint64(config::send_ending_lf) << QString()
                            << false << QByteArray("ab\n");
        QTest::newRow("none") << QByteArray("ab") << true << qint64(config::send_ending_none) << QString()
                              << false << QByteArray("ab");
        QTest::newRow("unknown ending is CR LF")
            << QByteArray("ab") << true << qint64(9) << QString() << false << QByteArray("ab\r\n");
        // The two Modbus rows differ only in the flag: the check is 0xCDC5, sent as c5 cd with the
        // low byte first and as cd c5 with the high byte first.
        QTest::newRow("Modbus low first") << modbus << false << qint64(config::send_ending_crlf)
                                          << "CRC_16_MODBUS" << true << modbus + QByteArray::fromHex("c5cd");
        QTest::newRow("Modbus high first")
            << modbus << false << qint64(config::send_ending_crlf) << "CRC_16_MODBUS" << false
            << modbus + QByteArray::fromHex("cdc5");
        // 0x61+0x62+0x0d+0x0a = 0xDA: the check covers the ending before it.
        QTest::newRow("sum over text and ending")
            << QByteArray("ab") << true << qint64(config::send_ending_crlf) << "CheckSum" << false
            << QByteArray("ab\r\n\xda");
        // 0xff + 0xff = 0x1fe, of which only fe is sent. With a single check byte the low-first
        // flag changes nothing.
        QTest::newRow("sum keeps its low byte")
            << QByteArray::fromHex("ffff") << false << qint64(config::send_ending_none) << "CheckSum" << true
            << QByteArray::fromHex("fffffe");
        // The check is 0xCBF43926, so all four bytes are turned round, not just neighbours
        // swapped: 26 39 f4 cb.
        QTest::newRow("CRC_32 low first")
            << QByteArray("123456789") << false << qint64(config::send_ending_none) << "CRC_32" << true
            << QByteArray("123456789\x26\x39\xf4\xcb");
        // A name that is not a model must leave the data as it is rather than fail the send.
        QTest::newRow("unknown model adds nothing")
            << QByteArray("ab") << false << qint64(config::send_ending_none) << "MD5" << false
            << QByteArray("ab");
    }
    void complete() {
        QFETCH(QByteArray, data);
        QFETCH(bool, newline);
        QFETCH(qint64, ending);
        QFETCH(QString, check);
        QFETCH(bool, low_first);
        QFETCH(QByteArray, sent);
        // The ending arrives as the stored number and goes through line_ending first, so each row
        // covers that mapping as well as the joining.
        const Completion how{send_frame::line_ending(ending), check, low_first};
        // Compared as spaced hex so that a failure prints control and check bytes readably.
        QCOMPARE(send_frame::complete(data, newline, how).toHex(' '), sent.toHex(' '));
    }

    // Every model gives the check value of its catalogue entry over the digits 1 to 9, high
    // byte first, in as many bytes as its width needs.
    void check_values_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("check");
        // Checks narrower than a byte still take one whole byte, with the value in its low bits:
        // the 5-bit 0x19 is written as 19. The 16-bit models take two bytes and the 32-bit ones
        // four.
        const QList<std::pair<const char*, const char*>> table = {
            {"CheckSum", "dd"},
            {"CRC_4_ITU", "07"},
            {"CRC_5_EPC", "00"},
            {"CRC_5_ITU", "07"},
            {"CRC_5_USB", "19"},
            {"CRC_6_ITU", "06"},
            {"CRC_7_MMC", "75"},
            {"CRC_8", "f4"},
            {"CRC_8_ITU", "a1"},
            {"CRC_8_ROHC", "d0"},
            {"CRC_8_MAXIM", "a1"},
            {"CRC_16_IBM", "bb3d"},
            {"CRC_16_MAXIM", "44c2"},
            {"CRC_16_USB", "b4c8"},
            {"CRC_16_MODBUS", "4b37"},
            {"CRC_16_CCITT", "2189"},
            {"CRC_16_CCITT_FALSE", "29b1"},
            {"CRC_16_X25", "906e"},
            {"CRC_16_XMODEM", "31c3"},
            {"CRC_16_DNP", "ea82"},
            {"CRC_32", "cbf43926"},
            {"CRC_32_MPEG_2", "0376e6e7"},
        };
        for (const auto& [model, check] : table)
            QTest::newRow(model) << QString::fromLatin1(model) << QByteArray::fromHex(check);
    }
    void check_values() {
        QFETCH(QString, model);
        QFETCH(QByteArray, check);
        // Asked first because an unknown model yields no error, only missing bytes; this tells a
        // model that is not listed from one that computes a wrong value.
        QVERIFY(send_frame::check_models().contains(model));
        QCOMPARE(send_frame::check_bytes(model, "123456789", false).toHex(), check.toHex());
        // Low byte first must be the exact mirror of the same value, bb3d becoming 3dbb. A
        // one-byte check is its own mirror, so both orders expect the same there.
        QByteArray reversed = check;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(send_frame::check_bytes(model, "123456789", true).toHex(), reversed.toHex());
    }

    void models_are_the_sum_and_the_presets() {
        // The sum and 21 presets, as many as the table above has rows. A new model changes this
        // count and needs a row of its own there.
        QCOMPARE(send_frame::check_models().size(), 22);
        QCOMPARE(send_frame::check_models().first(), QStringLiteral("CheckSum"));
    }

    // A paced send, cut into writes with the pause after each.
    void steps_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("char_ms");
        QTest::addColumn<qint64>("line_ms");
        QTest::addColumn<QList<Step>>("expected");
        QTest::newRow("no pacing: one write")
            << QByteArray("ab\r\ncd") << qint64(0) << qint64(0) << QList<Step>{{"ab\r\ncd", 0}};
        // The character pause follows the last character too, so three characters give three
        // pauses.
        QTest::newRow("characters") << QByteArray("abc") << qint64(5) << qint64(0)
                                    << QList<Step>{{"a", 5}, {"b", 5}, {"c", 5}};
        // CR LF counts as one line end and is never cut between its two bytes. The tail "d" has no
        // line end, so it goes out with no pause after it.
        QTest::newRow("lines at CR LF, LF and a lone CR")
            << QByteArray("a\r\nb\nc\rd") << qint64(0) << qint64(20)
            << QList<Step>{{"a\r\n", 20}, {"b\n", 20}, {"c\r", 20}, {"d", 0}};
        QTest::newRow("a pause after the last line end too")
            << QByteArray("a\r\nb\r\n") << qint64(0) << qint64(20)
            << QList<Step>{{"a\r\n", 20}, {"b\r\n", 20}};
        // With a character pause the line end is a write of its own, and its pause is 3 + 20 = 23
        // ms; the characters around it wait only 3 ms.
        QTest::newRow("both add up at a line end")
            << QByteArray("a\nb") << qint64(3) << qint64(20) << QList<Step>{{"a", 3}, {"\n", 23}, {"b", 3}};
        QTest::newRow("line pause, no line end")
            << QByteArray("abc") << qint64(0) << qint64(20) << QList<Step>{{"abc", 0}};
    }
    void steps() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, char_ms);
        QFETCH(qint64, line_ms);
        QFETCH(QList<Step>, expected);
        const QList<Step> got = send_frame::steps(bytes, Pacing{char_ms, line_ms});
        // Must come before the loop: a failed QCOMPARE leaves the slot, so expected[i] is never
        // read past its end.
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].bytes, expected[i].bytes);
            QCOMPARE(got[i].pause_ms, expected[i].pause_ms);
        }
    }

    // Up from the newest to the oldest, Down back to the text being typed.
    void history_walk() {
        History h;
        QString shown;
        QVERIFY(!h.up(QStringLiteral("typed"), &shown)); // nothing sent yet
        QVERIFY(!h.down(&shown));
        h.add(QStringLiteral("one"));
        h.add(QStringLiteral("two"));
        // The first step up is the one that keeps the text passed in. Later steps pass what the
        // input shows by then, and that must not replace "typed", which the walk down returns at
        // its end.
        QVERIFY(h.up(QStringLiteral("typed"), &shown));
        QCOMPARE(shown, QStringLiteral("two"));
        QVERIFY(h.up(QStringLiteral("two"), &shown));
        QCOMPARE(shown, QStringLiteral("one"));
        QVERIFY(!h.up(QStringLiteral("one"), &shown)); // the oldest stays
        QVERIFY(h.down(&shown));
        QCOMPARE(shown, QStringLiteral("two"));
        QVERIFY(h.down(&shown));
        QCOMPARE(shown, QStringLiteral("typed"));
        QVERIFY(!h.down(&shown)); // below the typed text there is nothing
        // An edit starts the next walk at the newest again.
        QVERIFY(h.up(QString(), &shown));
        h.reset_walk();
        // Without the reset the walk would still stand on "two" and this step would give "one".
        QVERIFY(h.up(QStringLiteral("new"), &shown));
        QCOMPARE(shown, QStringLiteral("two"));
    }

    // No empty entry, no repeat of the newest, the newest 50 kept, kept through the stored form.
    void history_keeps_fifty() {
        History h;
        h.add(QString());
        QVERIFY(h.entries().isEmpty());
        for (int i = 0; i < 60; ++i) {
            // Added twice in a row, each number must be stored once. The 60 numbers then lose
            // their oldest ten, 0 to 9, which leaves "10" to "59"; with the repeats kept, the
            // first of the last 50 would be "35".
            h.add(QString::number(i));
            h.add(QString::number(i));
        }
        QCOMPARE(h.entries().size(), History::kept);
        QCOMPARE(h.entries().first(), QStringLiteral("10"));
        QCOMPARE(h.entries().last(), QStringLiteral("59"));
        h.add(QStringLiteral("58")); // not the newest: a repeat further back is added
        QCOMPARE(h.entries().last(), QStringLiteral("58"));

        History again;
        // Goes through dumped text and back, not just the Json value, so the entries must survive
        // being written out as well.
        again.load(config::Json::parse(config::dump(h.to_json()).toStdString()));
        QCOMPARE(again.entries(), h.entries());
        // A hand-edited list: longer than kept, with a non-string in it.
        config::Json stored = config::Json::array();
        for (int i = 0; i < 55; ++i)
            stored.push_back(std::to_string(i));
        // The number must be dropped before the list is cut to its newest 50, leaving "5" to "54".
        // Cutting first would keep "6" to "54" and the 7, and so only 49 entries.
        stored.push_back(7);
        again.load(stored);
        QCOMPARE(again.entries().size(), History::kept);
        QCOMPARE(again.entries().last(), QStringLiteral("54"));
        // The object still holds 50 entries here, so a value that is no list must empty the
        // history, not leave the old one standing.
        again.load(config::Json("not a list"));
        QVERIFY(again.entries().isEmpty());
    }
};

// Runs the slots under a core application, without a display. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestSendFrame)
#include "test_send_frame.moc"
