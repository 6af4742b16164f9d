// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "config.h"
#include "language.h"

#include <QSet>
#include <QTest>

// Holds the English and Chinese text tables to one common key set and checks which of them becomes
// the current language. The choice test writes the language setting, has it applied, then looks at
// which table is current; since every row writes its own value first, rows do not depend on each
// other. The table tests read EN() and CN() directly, so the language chosen last has no effect on
// them.
class TestLanguage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The 87 keys of the catalogue, one for the notice that settings cannot be saved, and the
    // texts added since, none of which may take the place of a catalogue text or be empty.
    void tables_hold_same_88_keys_and_the_added() {
        const QStringList added = language::added_keys();
        // A set drops duplicates, so equal sizes prove that no added key is listed twice. The
        // totals below need this, as they count each listed key as one entry.
        QCOMPARE(QSet<QString>(added.begin(), added.end()).size(), added.size());
        // An added key equal to a catalogue key would share its entry and leave the table one
        // short: with 10 added keys and one clash, 97 entries instead of 98.
        QCOMPARE(language::EN().size(), 88 + added.size());
        QCOMPARE(language::CN().size(), 88 + added.size());
        // One direction is enough: the tables have equal size and unique keys, so once CN holds
        // every key of EN it has no room for another.
        for (auto it = language::EN().begin(); it != language::EN().end(); ++it)
            QVERIFY2(language::CN().contains(it.key()), qPrintable(it.key()));
        for (const QString& key : added) {
            // value() gives an empty string for an absent key too, so this catches a missing entry
            // as well as an empty text.
            QVERIFY2(!language::EN().value(key).isEmpty(), qPrintable(key));
            QVERIFY2(!language::CN().value(key).isEmpty(), qPrintable(key));
        }
    }

    void choice_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("english");
        QTest::newRow("English") << QStringLiteral("English") << true;
        QTest::newRow("default") << QStringLiteral("简体中文") << false;
        QTest::newRow("empty") << QString() << false;
        // The match is exact: another case or a trailing space falls back to Chinese, just as an
        // empty value does.
        QTest::newRow("case") << QStringLiteral("english") << false;
        QTest::newRow("space") << QStringLiteral("English ") << false;
    }
    void choice() {
        QFETCH(QString, value);
        QFETCH(bool, english);
        config::set(config::key::language, value);
        language::choose_from_config();
        // Compares addresses, not contents: lang() has to refer to one of the two tables itself,
        // and a copy with equal texts would fail.
        QCOMPARE(&language::lang(), english ? &language::EN() : &language::CN());
    }

    void texts_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("cn");
        // A key is an identifier, not the text shown: "Hex Recv" reads "Hex" in English, and
        // "Serial Port" reads "Port Select".
        QTest::newRow("Hex Recv") << "Hex Recv"
                                  << "Hex"
                                  << "16进制";
        QTest::newRow("Hex") << "Hex"
                             << "Hex"
                             << "Hex";
        QTest::newRow("Serial Port") << "Serial Port"
                                     << "Port Select"
                                     << "串口选择";
        QTest::newRow("saved") << "Successfully Save Data"
                               << "Successfully Save Data!"
                               << "数据保存成功!";
        QTest::newRow("Timeout") << "Timeout"
                                 << "Timeout(s)"
                                 << "超时时间(s)";
        QTest::newRow("Hex Tips") << "Hex Tips"
                                  << "The input data is hexadecimal, for example: 31 32 33 34"
                                  << "输入的数据为16进制，例如: 31 32 33 34";
        QTest::newRow("Custom CRC") << "Custom CRC"
                                    << "Custom CRC"
                                    << "自定义 CRC";
        QTest::newRow("hide") << "hide"
                              << "The program has been hidden in the tray"
                              << "程序已隐藏到托盘";
        QTest::newRow("Fixed XRange") << "Fixed XRange"
                                      << "Fixed XRange"
                                      << "固定X轴";
    }
    void texts() {
        QFETCH(QString, key);
        QFETCH(QString, en);
        QFETCH(QString, cn);
        QCOMPARE(language::EN().value(key), en);
        QCOMPARE(language::CN().value(key), cn);
    }
};

QTEST_GUILESS_MAIN(TestLanguage)
#include "test_language.moc"
