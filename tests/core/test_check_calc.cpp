// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The check utility's computations without the panel: every kind over known check values,
// fed whole and in pieces, with CRC parameters and data as they are typed, and the ways
// typed text, a parameter or the engine fails.
#include "check_calc.h"
#include "crc_reference.h"
#include "errors.h"
#include "util.h"

#include <QTest>

namespace {

// KORVEL_PROGRAM_DIR, when set, picks the program directory whose CRC library is tested. Unset and
// set-but-empty both read as an empty string, so either one falls back to the directory compiled
// in.
QString engine_path() {
    const QString dir = qEnvironmentVariable("KORVEL_PROGRAM_DIR");
    return crc_library_path(dir.isEmpty() ? QStringLiteral(KORVEL_BUILT_PROGRAM_DIR) : dir);
}

// What the panel shows for a model, its parameter fields and typed data, the data fed in the
// given pieces; a failure as "failure: " and its message.
QString shown(const QString& model, const QStringList& fields, const QString& typed, bool as_hex,
              const QString& library, const QList<qsizetype>& cuts) {
    // The try spans decoding, parameter parsing and the calculation itself, so a KorvelError from
    // any of them becomes text that a row can expect. Another exception type would escape and not
    // match a row by accident.
    try {
        // Data is decoded before the parameters are parsed, so if both were bad the data's message
        // would be the one returned.
        const QByteArray bytes = util::typed_bytes(typed, as_hex, QStringLiteral("utf-8")).bytes;
        const check_calc::Kind kind = check_calc::kind_of(model);
        // Zeroed for the kinds that take no parameters; their rows pass an empty field list.
        check_calc::CrcParams params{};
        // The list's order is width, poly, init, xorout, refin, refout. Braces evaluate left to
        // right, so a bad POLY is reported ahead of a bad INIT.
        if (kind == check_calc::Kind::Crc)
            params = {fields.value(0).toInt(),
                      check_calc::parameter_value(QStringLiteral("POLY"), fields.value(1)),
                      check_calc::parameter_value(QStringLiteral("INIT"), fields.value(2)),
                      check_calc::parameter_value(QStringLiteral("XOROUT"), fields.value(3)),
                      fields.value(4) == QLatin1String("1"),
                      fields.value(5) == QLatin1String("1")};
        check_calc::Calculation calc(kind, params, library);
        qsizetype at = 0;
        // Cuts are ascending offsets from the start of the data, not lengths. With {0, 2, 2, 7}
        // the nine bytes "123456789" go in as "", "12", "", "34567", and the tail below adds "89".
        // Offsets past the end of shorter data are harmless, because mid() then returns what is
        // left or nothing.
        for (qsizetype cut : cuts) {
            calc.add(bytes.mid(at, cut - at));
            at = cut;
        }
        // With no cuts this single call feeds the whole data.
        calc.add(bytes.mid(at));
        return calc.result();
    } catch (const KorvelError& e) {
        return QStringLiteral("failure: ") + e.message();
    }
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data, so the two names
// must stay in step.
class TestCheckCalc : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void computations_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("fields"); // width, poly, init, xorout, refin, refout
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("as_hex");
        QTest::addColumn<bool>("engine"); // false: the engine library is not there
        QTest::addColumn<QString>("expected");
        const QString check = QStringLiteral("123456789");
        // The row name doubles as the model name, so it must be one that kind_of() recognises as a
        // CRC.
        const auto crc = [&](const char* name, QStringList fields, const char* expected) {
            QTest::newRow(name) << QString::fromLatin1(name) << fields << check << false << true
                                << QString::fromLatin1(expected);
        };
        // The codes 0x31 to 0x39 add up to 477, which is 1DD in hex.
        QTest::newRow("CheckSum") << "CheckSum" << QStringList() << check << false << true << "1DD";
        QTest::newRow("CheckSum of nothing") << "CheckSum" << QStringList() << "" << true << true << "0";
        // 255 + 255 + 1 = 511 = 1FF: bytes count as unsigned and the sum is not cut to eight bits.
        // Signed bytes would give -1 here.
        QTest::newRow("CheckSum of high bytes")
            << "CheckSum" << QStringList() << "FF FF 01" << true << true << "1FF";
        QTest::newRow("MD5") << "MD5" << QStringList() << check << false << true
                             << "25f9e794323b453885f5181f1b624d0b";
        QTest::newRow("MD5 of nothing")
            << "MD5" << QStringList() << "" << false << true << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("SHA1") << "SHA1" << QStringList() << check << false << true
                              << "f7c3bc1d808e04732adf679965ccc34ca7ae3441";
        crc("CRC_4_ITU", {"4", "03", "00", "00", "1", "1"}, "7");
        crc("CRC_5_EPC", {"5", "09", "09", "00", "0", "0"}, "0");
        crc("CRC_5_USB", {"5", "05", "1F", "1F", "1", "1"}, "19");
        crc("CRC_7_MMC", {"7", "09", "00", "00", "0", "0"}, "75");
        crc("CRC_8", {"8", "07", "00", "00", "0", "0"}, "F4");
        crc("CRC_8_MAXIM", {"8", "31", "00", "00", "1", "1"}, "A1");
        crc("CRC_16_IBM", {"16", "8005", "0000", "0000", "1", "1"}, "BB3D");
        // Differs from the row above only in INIT, so a lost initial value would show up as BB3D.
        crc("CRC_16_MODBUS", {"16", "8005", "FFFF", "0000", "1", "1"}, "4B37");
        crc("CRC_16_CCITT_FALSE", {"16", "1021", "FFFF", "0000", "0", "0"}, "29B1");
        crc("CRC_16_X25", {"16", "1021", "FFFF", "FFFF", "1", "1"}, "906E");
        crc("CRC_32", {"32", "04C11DB7", "FFFFFFFF", "FFFFFFFF", "1", "1"}, "CBF43926");
        // Shown without its leading zero.
        crc("CRC_32_MPEG_2", {"32", "04C11DB7", "FFFFFFFF", "00000000", "0", "0"}, "376E6E7");
        // The same nine bytes as the check text, with spaces and a line break between the digits
        // that must not count as data.
        QTest::newRow("typed hex, CRC_16_XMODEM")
            << "CRC_16_XMODEM" << QStringList{"16", "1021", "0000", "0000", "0", "0"}
            << "31 32 33 34 35\n36 37 38 39" << true << true << "31C3";
        // With INIT and XOROUT both zero, zero bytes leave the register at zero; the result must
        // still show one digit.
        QTest::newRow("a zero CRC shows 0")
            << "CRC_16_XMODEM" << QStringList{"16", "1021", "0000", "0000", "0", "0"} << "00 00" << true
            << true << "0";
        // A parameter is a number: an odd count of digits has a leading zero, none is 0.
        QTest::newRow("custom, seven digits")
            << "Custom CRC" << QStringList{"32", "4C11DB7", "FFFFFFFF", "FFFFFFFF", "1", "1"} << check
            << false << true << "CBF43926";
        // Empty INIT and XOROUT act as zero, which makes this the XMODEM parameter set and gives
        // its 31C3.
        QTest::newRow("custom, empty fields") << "Custom CRC" << QStringList{"16", "1021", "", "", "0", "0"}
                                              << check << false << true << "31C3";

        QTest::newRow("hex of odd digits") << "CheckSum" << QStringList() << "31 32 3" << true << true
                                           << "failure: hex text has an odd number of digits (5)";
        QTest::newRow("hex, not a digit") << "MD5" << QStringList() << "3G" << true << true
                                          << "failure: 'G' at position 1 is not a hexadecimal digit";
        // The limit is 32 bits even though the width here is 8; ten digits make five bytes.
        QTest::newRow("poly of ten digits")
            << "Custom CRC" << QStringList{"8", "0104C11DB7", "", "", "0", "0"} << check << false << true
            << "failure: POLY: hex number too large for a 32-bit CRC parameter: 10 digits";
        QTest::newRow("init, not a digit")
            << "Custom CRC" << QStringList{"8", "07", "XY", "", "0", "0"} << check << false << true
            << "failure: INIT: non-hexadecimal number found in hex text at position 0";
        // The position refers to the text as typed: G is at 1, although a leading zero put in
        // front would move it to 2.
        QTest::newRow("odd count, not a digit")
            << "Custom CRC" << QStringList{"8", "1G7", "", "", "0", "0"} << check << false << true
            << "failure: POLY: non-hexadecimal number found in hex text at position 1";
        // Only the fixed start of the message is expected; computations() compares no further when
        // the engine is absent.
        QTest::newRow("no engine") << "CRC_32"
                                   << QStringList{"32", "04C11DB7", "FFFFFFFF", "FFFFFFFF", "1", "1"} << check
                                   << false << false << "failure: Cannot load the CRC engine ";
        // MD5 must work with the library path pointing nowhere, so a missing engine may fail CRC
        // kinds only.
        QTest::newRow("no engine needed")
            << "MD5" << QStringList() << "" << false << false << "d41d8cd98f00b204e9800998ecf8427e";
    }
    void computations() {
        QFETCH(QString, model);
        QFETCH(QStringList, fields);
        QFETCH(QString, typed);
        QFETCH(bool, as_hex);
        QFETCH(bool, engine);
        QFETCH(QString, expected);
        const QString library = engine ? engine_path() : QStringLiteral("/nonexistent/crc/crc.so");
        // Whole, and in pieces of every size the data allows, an empty one among them.
        for (const QList<qsizetype>& cuts : {QList<qsizetype>{}, QList<qsizetype>{0, 2, 2, 7}}) {
            // Each pass builds a new Calculation inside shown(), so no state carries over from the
            // whole feed to the pieces.
            const QString got = shown(model, fields, typed, as_hex, library, cuts);
            QCOMPARE(engine ? got : got.left(expected.size()), expected);
        }
    }

    // Agreement with the bit-at-a-time model over parameters with bits above the width.
    void crc_matches_the_reference() {
        // At width 12 the low bits are poly 80F, init 123 and xorout 00F. Input is unreflected and
        // output reflected, a mix that no row of the table has.
        const check_calc::CrcParams params{12, 0xFFFFF80F, 0xFFFFF123, 0x0000F00F, false, true};
        // The literal macro keeps the leading zero byte, where a plain C string would end at once.
        // The space after \xff also ends that escape, which would otherwise swallow the digits.
        const QByteArray data = QByteArrayLiteral("\x00\x01\xfe\xff 0123456789");
        check_calc::Calculation calc(check_calc::Kind::Crc, params, engine_path());
        calc.add(data);
        QCOMPARE(calc.result(), QString::number(reference_crc(params, data), 16).toUpper());
    }

    // Text is taken in the configured encoding; what it cannot hold, as UTF-8, with the reason.
    void typed_text_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("falls_back");
        QTest::newRow("ascii") << "ab1"
                               << "ascii" << QByteArray("ab1") << false;
        QTest::newRow("gbk") << "\u4e2d"
                             << "gbk" << QByteArray("\xd6\xd0") << false;
        // One unencodable character sends the whole text to UTF-8, the plain 1 included. That 1 is
        // a separate literal because \xad1 would be read as a single escape.
        QTest::newRow("ascii cannot hold it") << "\u00e9\u4e2d1"
                                              << "ascii"
                                              << QByteArray("\xc3\xa9\xe4\xb8\xad"
                                                            "1")
                                              << true;
    }
    void typed_text() {
        QFETCH(QString, typed);
        QFETCH(QString, encoding);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, falls_back);
        const util::TypedBytes got = util::typed_bytes(typed, false, encoding);
        QCOMPARE(got.bytes, bytes);
        QString why;
        try {
            // Encoding directly yields the reason to compare with, so the test does not fix its
            // wording. On success the reason stays empty.
            util::encode(typed, encoding);
        } catch (const EncodeError& e) {
            why = e.message();
        }
        QCOMPARE(got.encode_failure, why);
        // Without this check, two empty reasons would agree even in the row that must fall back.
        QCOMPARE(!why.isEmpty(), falls_back);
    }
};

QTEST_GUILESS_MAIN(TestCheckCalc)
#include "test_check_calc.moc"
