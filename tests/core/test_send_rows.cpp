// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The stored form of the multiple send rows, without a panel.
#include "config.h"
#include "rows_text.h"
#include "send_rows.h"
#include "send_rows_text.h"

#include <QTest>

namespace {

// Checks how one stored send row is read into a Row and written back, and which keys a list of
// rows gets. The samples are raw JSON bytes, turned into a Json value here and then passed to
// send_rows::from_json or send_rows::keys. Reading a damaged record is expected to give a usable
// row and a list of notes, so the checks look at both. Written text is compared as bytes, which
// makes key order and escaping part of what is fixed.
config::Json parsed(const QByteArray& text) {
    return config::Json::parse(text.constData(), text.constData() + text.size());
}

} // namespace

class TestSendRows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A row read and written again is the same text, byte for byte.
    void round_trip_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("quotes, apostrophes and #") << rows_text::typed_row;
        QTest::newRow("hex row") << rows_text::verbatim_row;
        QTest::newRow("unicode, backslash, tab") << send_rows_text::unicode_row;
    }
    void round_trip() {
        QFETCH(QByteArray, stored);
        QStringList notes;
        const send_rows::Row row = send_rows::from_json(parsed(stored), 0, &notes);
        // A well-formed record must leave no lines for the log.
        QCOMPARE(notes, QStringList());
        QCOMPARE(config::dump(send_rows::to_json(row)), stored);
        // Read at position 5 after position 0, the row must come out equal: the position stands in
        // for a missing uid and must not touch a row that has one.
        QCOMPARE(send_rows::from_json(send_rows::to_json(row), 5), row);
    }

    // Records of the earlier form and records a hand or another version got wrong.
    void odd_records_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("send");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<bool>("newline");
        QTest::addColumn<QByteArray>("written"); // empty: not compared
        QTest::addColumn<int>("notes");          // lines for the log
        // The earlier form is converted without a note, and this row alone also fixes the text it
        // is saved as afterwards.
        QTest::newRow("earlier form") << rows_text::earlier_row << 0 << "0" << true << false << "it\"s \"1"
                                      << "\"t\"" << false << rows_text::earlier_saved << 0;
        QTest::newRow("verbatim false")
            << send_rows_text::verbatim_false << 1 << "1" << false << false << "a\"b"
            << "\"" << false << QByteArray() << 0;
        QTest::newRow("verbatim not a flag")
            << send_rows_text::verbatim_not_a_flag << 1 << "1" << true << false << "\""
            << "" << true << QByteArray() << 1;
        QTest::newRow("wrong types") << send_rows_text::wrong_types << 3 << "3" << false << false << ""
                                     << "" << false << QByteArray() << 6;
        QTest::newRow("only input") << send_rows_text::only_input << 2 << "2" << false << false << "x"
                                    << "" << false << QByteArray() << 5;
        // A value that is no object gets one note in all, not one for each field, and still gives
        // a row: its uid is the position, here "4", and its other fields are empty or off.
        QTest::newRow("not an object") << QByteArray("5") << 4 << "4" << false << false << ""
                                       << "" << false << QByteArray() << 1;
        QTest::newRow("null") << QByteArray("null") << 6 << "6" << false << false << ""
                              << "" << false << QByteArray() << 1;
    }
    void odd_records() {
        QFETCH(QByteArray, stored);
        QFETCH(int, position);
        QFETCH(QString, uid);
        QFETCH(bool, send);
        QFETCH(bool, hex);
        QFETCH(QString, input);
        QFETCH(QString, tip);
        QFETCH(bool, newline);
        QFETCH(QByteArray, written);
        QFETCH(int, notes);
        QStringList told;
        const send_rows::Row row = send_rows::from_json(parsed(stored), position, &told);
        // Only the number of notes is fixed, so their wording can change without touching the
        // table.
        QCOMPARE(told.size(), notes);
        QCOMPARE(row.uid, uid);
        QCOMPARE(row.send, send);
        QCOMPARE(row.hex_send, hex);
        QCOMPARE(row.input, input);
        QCOMPARE(row.tip, tip);
        QCOMPARE(row.newline, newline);
        if (!written.isEmpty()) QCOMPARE(config::dump(send_rows::to_json(row)), written);
    }

    void keys_data() {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("none") << send_rows_text::no_rows << QStringList();
        QTest::newRow("by uid") << send_rows_text::by_uid << QStringList{"a\n0", "b\n0"};
        // A key is the uid, a newline and how many earlier rows had the same uid, so the third "a"
        // becomes "a\n2" and the keys stay distinct.
        QTest::newRow("repeated uid") << send_rows_text::repeated_uid << QStringList{"a\n0", "a\n1", "a\n2"};
        // Without a usable uid a row is its position, as the label it is built with.
        QTest::newRow("no uid") << send_rows_text::without_uid << QStringList{"1\n0", "1\n1", "2\n0", "3\n0"};
    }
    void keys() {
        QFETCH(QByteArray, rows);
        QFETCH(QStringList, keys);
        QStringList got;
        // The keys come as std::string; as a QStringList a mismatch is reported with its index and
        // both values, and the order of the rows is checked as well.
        for (const std::string& k : send_rows::keys(parsed(rows)))
            got << QString::fromStdString(k);
        QCOMPARE(got, keys);
    }
};

// No panel or other widget is built, so a core application is enough to run the slots.
QTEST_GUILESS_MAIN(TestSendRows)
#include "test_send_rows.moc"
