// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ansyc.h"
#include "config.h"
#include "errors.h"
#include "util.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {
// Bytes as the decoder marks those that did not decode.
QString marked(const QByteArray& bytes) {
    QString out;
    // Works byte by byte, so the two bytes ff c3 give two marks in that order, and an empty array
    // gives empty text.
    for (const char b : bytes)
        out += util::undecoded_char(b);
    return out;
}
} // namespace

// Qt Test runs the private slots in order. A slot ending in _data fills the table for the slot of
// the same name, which then runs once for each row and reads its columns with QFETCH, by name and
// exact type.
class TestUtil : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test and every data row. str_to_hexstr() changes this setting, so without
    // the reset a later test that passes no encoding, such as hexstr_to_str(), would start from
    // whatever the last row left behind.
    void init() { config::set(config::key::encoding_format, "utf-8"); }

    void str_to_hexstr_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hex");
        // The expected form is lower case with blanks between the bytes and none at the end,
        // whereas upper_hex() gives upper case and ends in a blank.
        QTest::newRow("ascii digits") << "utf-8"
                                      << "123"
                                      << "31 32 33";
        QTest::newRow("empty") << "utf-8"
                               << ""
                               << "";
        // U+4E2D splits into the bit groups 0100, 111000 and 101101, which UTF-8 writes as e4, b8
        // and ad. The GBK row takes the same character to two quite different bytes, so a
        // conversion that ignored the setting would fail one of them.
        QTest::newRow("utf-8 zhong") << "utf-8"
                                     << "中"
                                     << "e4 b8 ad";
        QTest::newRow("gbk zhong") << "gbk"
                                   << "中"
                                   << "d6 d0";
        QTest::newRow("ascii") << "ascii"
                               << "AB"
                               << "41 42";
    }
    void str_to_hexstr() {
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QFETCH(QString, hex);
        // The function under test takes only the text, so the encoding has to reach it through the
        // configuration and must be set before the call.
        config::set(config::key::encoding_format, encoding);
        QCOMPARE(util::str_to_hexstr(text), hex);
    }

    void strict_encoding_failures_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii zhong") << "ascii"
                                     << "a中";
        // One character just past ASCII in otherwise ASCII text.
        QTest::newRow("ascii e acute") << "ascii" << QStringLiteral("abc\u00e9");
        // Default-ignorable characters must fail too, not vanish.
        QTest::newRow("ascii zero width space") << "ascii"
                                                << "a\u200bb";
        // GBK has codes of one or two bytes and none for U+1F600. An encoder that quietly used the
        // four-byte codes of GB18030 instead would fail here.
        QTest::newRow("gbk emoji") << "gbk"
                                   << "\U0001F600";
        // A QString stores UTF-16 units and so can hold half a pair, but UTF-8 has no form for it.
        // A replacement character in the output would hide the loss.
        QTest::newRow("lone surrogate") << "utf-8" << QString(QChar(0xD800));
    }
    void strict_encoding_failures() {
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(EncodeError, util::encode(text, encoding));
    }

    void strict_decoding_failures_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii high") << "ascii" << QByteArray("a\x80");
        // c3 opens a two-byte character. Here the input is complete, so a missing second byte is
        // an error; IncrementalDecoder holds the same byte back and waits for the next chunk.
        QTest::newRow("utf-8 truncated") << "utf-8" << QByteArray("\xc3");
        // c0 af would spell 2f, the slash, in two bytes. UTF-8 allows only the shortest form.
        QTest::newRow("utf-8 overlong") << "utf-8" << QByteArray("\xc0\xaf");
        // These three bytes would give U+D800, a surrogate, which UTF-8 does not allow.
        QTest::newRow("utf-8 surrogate") << "utf-8" << QByteArray("\xed\xa0\x80");
        QTest::newRow("gbk truncated") << "gbk" << QByteArray("\xd6");
    }
    void strict_decoding_failures() {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(DecodeError, util::decode(bytes, encoding));
    }

    void hexstr_to_bytes_data() {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fails");
        QTest::newRow("spaced") << "31 32 33" << QByteArray("123") << false;
        // Blanks carry no meaning: the digits are paired after they are dropped, so 313 233
        // becomes 31 32 33.
        QTest::newRow("odd spacing") << "313 233" << QByteArray("123") << false;
        QTest::newRow("single digits") << "3 1 3 2 3 3" << QByteArray("123") << false;
        QTest::newRow("case") << "4A 4a" << QByteArray("JJ") << false;
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end.
        QTest::newRow("receive form") << "00 41 FF " << QByteArray("\x00\x41\xff", 3) << false;
        QTest::newRow("empty") << "" << QByteArray() << false;
        QTest::newRow("spaces only") << "   " << QByteArray() << false;
        // Five digits leave one without a partner. It is refused rather than padded or dropped.
        QTest::newRow("odd") << "31 32 3" << QByteArray() << true;
        QTest::newRow("bad digit") << "31 3G" << QByteArray() << true;
        // White space of any kind separates as blanks do: pasted hex keeps its line breaks.
        QTest::newRow("line break") << "31\n32" << QByteArray("12") << false;
        QTest::newRow("tab") << "31\t32" << QByteArray("12") << false;
        QTest::newRow("pasted lines") << "31 32\r\n33\r\n" << QByteArray("123") << false;
        QTest::newRow("break inside a pair") << "3\n1\t3\v2" << QByteArray("12") << false;
        QTest::newRow("no-break and ideographic spaces")
            << QStringLiteral("31\u00a032\u300033") << QByteArray("123") << false;
        QTest::newRow("odd across lines") << "31\n3" << QByteArray() << true;
        // Unicode counts these characters as decimal digits, so a check built on QChar::isDigit()
        // would let them through; only the ASCII forms are hex digits here.
        QTest::newRow("fullwidth digit") << "３１" << QByteArray() << true;
    }
    void hexstr_to_bytes() {
        QFETCH(QString, hex);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fails);
        // Rows that fail carry an empty byte array only to fill the column; it is not compared.
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(HexParseError, util::hexstr_to_bytes(hex));
        } else {
            QCOMPARE(util::hexstr_to_bytes(hex), bytes);
        }
    }

    void hexstr_to_str() {
        QCOMPARE(util::hexstr_to_str(QStringLiteral("3 1 3 2 3 3")), QStringLiteral("123"));
        // c3 is well-formed hex, so the parsing succeeds and the error must come from the decoding
        // step: DecodeError, not HexParseError.
        QVERIFY_THROWS_EXCEPTION(DecodeError, util::hexstr_to_str(QStringLiteral("c3")));
    }

    void upper_hex_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("hex");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("one byte") << QByteArray("\x0a", 1) << "0A ";
        QTest::newRow("digits and letters")
            << QByteArray("\x00\x09\x10\xab\xcd\xef\xff", 7) << "00 09 10 AB CD EF FF ";
        QTest::newRow("text") << QByteArray("Hi\r\n") << "48 69 0D 0A ";
        // All 256 values, with an int as counter because an 8-bit one could not reach 256. Values
        // from 80 up are negative where char is signed, which would show up as wrong digits if
        // they were not treated as unsigned.
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all += char(i);
        QTest::newRow("every value") << all
                                     << QString::fromLatin1(all.toHex(' ').toUpper()) + QLatin1Char(' ');
    }
    void upper_hex() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, hex);
        const QString shown = util::upper_hex(bytes);
        QCOMPARE(shown, hex);
        // What the view shows can be sent again as it is.
        QCOMPARE(util::hexstr_to_bytes(shown), bytes);
    }

    void hexstr_to_int_data() {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<quint64>("value");
        QTest::addColumn<bool>("fails");
        // 0x1021 is 4096 + 33 = 4129.
        QTest::newRow("1021") << "1021" << quint64(4129) << false;
        QTest::newRow("crc32 poly") << "04C11DB7" << quint64(79764919) << false;
        // The top bit of 32 is set: a detour through a signed 32-bit integer would widen to a
        // different 64-bit value.
        QTest::newRow("all ones") << "FFFFFFFF" << quint64(0xFFFFFFFF) << false;
        // No digits at all count as zero and not as an error. One digit or a blank is refused, so
        // this parser is stricter than hexstr_to_bytes(), which skips blanks.
        QTest::newRow("empty") << "" << quint64(0) << false;
        QTest::newRow("one digit") << "7" << quint64(0) << true;
        QTest::newRow("space") << "10 21" << quint64(0) << true;
    }
    void hexstr_to_int() {
        QFETCH(QString, digits);
        QFETCH(quint64, value);
        QFETCH(bool, fails);
        if (fails)
            QVERIFY_THROWS_EXCEPTION(HexParseError, util::hexstr_to_int(digits));
        else
            QCOMPARE(util::hexstr_to_int(digits), value);
    }

    void is_color_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("color");
        // The hash is required but digits are not: a lone hash passes, while any character after
        // it must be a hex digit.
        QTest::newRow("hash") << "#" << true;
        QTest::newRow("mixed case") << "#FF00aa" << true;
        QTest::newRow("no hash") << "FF0000" << false;
        QTest::newRow("bad") << "#12G" << false;
        QTest::newRow("empty") << "" << false;
    }
    void is_color() {
        QFETCH(QString, text);
        QFETCH(bool, color);
        QCOMPARE(util::is_color(text), color);
    }

    void timestamp_format() {
        const QString ts = util::get_timestamp();
        // The time itself changes from run to run, so only the shape is checked, down to exactly
        // three digits of milliseconds.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$)"))
                     .match(ts)
                     .hasMatch(),
                 qPrintable(ts));
    }

    // A character split across chunks is shown whole; what is valid around a bad byte is
    // decoded, and only the bytes that are not valid stand as themselves (marked).
    void incremental_decoding_data() {
        // The three lists run in step: entry i of shown and ok is the result expected for chunk i.
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QList<bool>>("ok");
        // The literal is split before the b because a hex escape takes in every hex digit that
        // follows; written together, the escape would swallow the letter.
        QTest::newRow("utf-8 split 2") << "utf-8"
                                       << QList<QByteArray>{"a\xc3", "\xa9"
                                                                     "b"}
                                       << QStringList{"a", "éb"} << QList<bool>{true, true};
        QTest::newRow("utf-8 split 3 ways") << "utf-8" << QList<QByteArray>{"\xe4", "\xb8", "\xad"}
                                            << QStringList{"", "", "中"} << QList<bool>{true, true, true};
        QTest::newRow("gbk split") << "gbk" << QList<QByteArray>{"x\xd6", "\xd0"} << QStringList{"x", "中"}
                                   << QList<bool>{true, true};
        // c3 is held without complaint in the first call. The bracket cannot continue it, so the
        // failure belongs to the second call, and the held byte is shown there, ahead of the
        // bracket.
        QTest::newRow("held then invalid")
            << "utf-8" << QList<QByteArray>{"ok\xc3", "(z"} << QStringList{"ok", marked("\xc3") + "(z"}
            << QList<bool>{true, false};
        // The second e4 ends the wait for a third byte. The two held bytes are marked, and e4 then
        // starts a new character instead of being lost with them.
        QTest::newRow("held 2 then invalid")
            << "utf-8" << QList<QByteArray>{"\xe4\xb8", "\xe4\xb8\xad"}
            << QStringList{"", marked("\xe4\xb8") + "中"} << QList<bool>{true, false};
        QTest::newRow("invalid then fine")
            << "utf-8"
            << QList<QByteArray>{"\xff"
                                 "a",
                                 "b"}
            << QStringList{marked("\xff") + "a", "b"} << QList<bool>{false, true};
        QTest::newRow("one bad byte among Chinese")
            << "utf-8" << QList<QByteArray>{QStringLiteral("温度 23°C ").toUtf8() + "\xff ok\n"}
            << QStringList{QStringLiteral("温度 23°C ") + marked("\xff") + " ok\n"} << QList<bool>{false};
        // One call both fails and holds bytes back: fe is marked at once, e4 b8 wait, and ad
        // completes them in the next call, which is fine again.
        QTest::newRow("invalid, then a split character")
            << "utf-8" << QList<QByteArray>{"\xfe\xe4\xb8", "\xad"} << QStringList{marked("\xfe"), "中"}
            << QList<bool>{false, true};
        // 81 can open a GBK pair, but the blank, 20, is no valid second byte. Only 81 is marked
        // and the blank stays text.
        QTest::newRow("gbk lead byte without its trail")
            << "gbk" << QList<QByteArray>{"\xd6\xd0\x81 ok"} << QStringList{"中" + marked("\x81") + " ok"}
            << QList<bool>{false};
        QTest::newRow("ascii high bytes")
            << "ascii"
            << QList<QByteArray>{"a\x80\xff"
                                 "b"}
            << QStringList{"a" + marked("\x80\xff") + "b"} << QList<bool>{false};
        // With no codec of that name nothing can be decoded, so even the plain letter a is marked.
        QTest::newRow("unknown encoding")
            << "latin-9" << QList<QByteArray>{"a\xe9"} << QStringList{marked("a\xe9")} << QList<bool>{false};
    }
    void incremental_decoding() {
        QFETCH(QString, encoding);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, shown);
        QFETCH(QList<bool>, ok);
        // One decoder serves all chunks of a row, since it carries the unfinished bytes from call
        // to call. Each row gets a new one and starts with nothing held.
        util::IncrementalDecoder dec;
        for (int i = 0; i < chunks.size(); ++i) {
            auto r = dec.decode(chunks[i], encoding);
            QCOMPARE(r.text, shown[i]);
            QCOMPARE(r.ok, ok[i]);
            if (!r.ok) {
                QVERIFY(!r.error.isEmpty());
                // The log gets the whole chunk, with the bytes held for it in front.
                QVERIFY(r.failed.endsWith(chunks[i]));
            }
        }
    }
    // The first failure's message points at the first bad byte of the chunk as logged.
    void decoding_failure_message() {
        util::IncrementalDecoder dec;
        // Leaves c3 held. The next chunk is then logged as c3 28 ff fe, and the first bad byte is
        // c3 at position 0, not ff at position 2.
        QVERIFY(dec.decode("ab\xc3", QStringLiteral("utf-8")).ok);
        const auto r = dec.decode("(\xff\xfe", QStringLiteral("utf-8"));
        QCOMPARE(r.failed, QByteArray("\xc3(\xff\xfe"));
        QCOMPARE(r.error, QStringLiteral("'utf-8' codec can't decode byte 0xc3 in position 0: invalid byte"));
    }

    // Undecoded bytes: shown as the character of their code, encoded as the bytes themselves
    // in every encoding; decoded text around them as the encoding writes it.
    void undecoded_bytes_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("utf-8") << "utf-8" << QStringLiteral("é") + marked("\xff\xc3") + "a"
                               << QStringLiteral("é\u00ff\u00c3a")
                               << QByteArray("\xc3\xa9\xff\xc3"
                                             "a");
        QTest::newRow("gbk") << "gbk" << QStringLiteral("中") + marked("\x81") + " ok"
                             << QStringLiteral("中\u0081 ok") << QByteArray("\xd6\xd0\x81 ok");
        QTest::newRow("ascii") << "ascii"
                               << "a" + marked("\x80\xff") << QStringLiteral("a\u0080\u00ff")
                               << QByteArray("a\x80\xff");
        // U+10000 is the pair D800 DC00: its low half is no undecoded byte.
        QTest::newRow("after a pair")
            << "utf-8" << QStringLiteral("\U00010000") + marked(QByteArray(1, '\0'))
            << QStringLiteral("\U00010000") + QChar(0) << QByteArray("\xf0\x90\x80\x80\x00", 5);
    }
    void undecoded_bytes() {
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QByteArray, encoded);
        // show_undecoded() changes its argument in place, and the marked text is still needed for
        // the encoding checks below.
        QString view = text;
        util::show_undecoded(view);
        QCOMPARE(view, shown);
        QCOMPARE(util::encode_received(text, encoding), encoded);
        // The strict encoder refuses the marks; only encode_received() turns them back into bytes.
        QVERIFY_THROWS_EXCEPTION(EncodeError, util::encode(text, encoding));
        // Text the encoding cannot hold stays a failure.
        QVERIFY_THROWS_EXCEPTION(EncodeError,
                                 util::encode_received(text + QStringLiteral("\u20ac"), "ascii"));
        QVERIFY_THROWS_EXCEPTION(EncodeError, util::encode_received(QString(QChar(0xd800)), encoding));
    }

    void save_file_replaces_content() {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("out.txt"));
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Far longer than the three bytes saved later, so old content left behind the new
            // would be noticed. The enclosing block closes the file before the save starts.
            f.write(QByteArray(1000, 'x'));
        }
        ansyc::create_loop();
        auto task = util::save_file(name, QStringLiteral("中\n"), QStringLiteral("gbk"));
        // Calling save_file() only queues the work. It proceeds once QTRY_VERIFY lets events run,
        // so the loop has to exist before the call.
        QVERIFY(!task->started());
        QTRY_VERIFY(task->done());
        QVERIFY(!task->error());
        QFile f(name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("\xd6\xd0\n"));
        // A failure to open the file is not thrown at the caller; it is kept in the task and read
        // from error() once the task is done.
        auto failing = util::save_file(dir.filePath(QStringLiteral("no/such/dir.txt")), QStringLiteral("x"));
        QTRY_VERIFY(failing->done());
        QVERIFY(failing->error());
        ansyc::close_loop();
    }

    // A save that fails leaves the chosen file as it was: text the encoding cannot hold, or a
    // write the file system cuts short (a file size limit, which binds root too, as a full
    // disk would); and no temporary file is left beside it.
    void failed_save_keeps_previous_file_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("cut_short");
        QTest::newRow("not encodable") << QStringLiteral("abc中") << QStringLiteral("ascii") << false;
        QTest::newRow("cut short") << QString(10000, QLatin1Char('y')) << QStringLiteral("utf-8") << true;
    }
    void failed_save_keeps_previous_file() {
        QFETCH(QString, text);
        QFETCH(QString, encoding);
        QFETCH(bool, cut_short);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("out.txt"));
        const QByteArray before(1000, 'x');
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        ansyc::create_loop();
        // A failing QVERIFY or QCOMPARE returns from the function, so the clean-up sits in guards.
        // They run in reverse order: the limit is lifted before the loop closes.
        auto close_loop = qScopeGuard([] { ansyc::close_loop(); });
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ ends the process. While it is ignored, a write beyond the limit fails
        // with an error, which is what the save has to handle.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        // On a normal run this is called twice, directly and by the guard; the second call just
        // sets the same values again. The limit goes first, so that no write meets it with the
        // signal's old handling back in force.
        auto unlimit = [&] {
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, old_handler);
        };
        auto unlimit_on_failure = qScopeGuard(unlimit);
        if (cut_short) {
            rlimit small = old;
            // Only the soft limit is lowered. An unprivileged process could not raise the hard one
            // again. The 10000 bytes of the row exceed 4096, so the write breaks off partway.
            small.rlim_cur = 4096;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        auto task = util::save_file(name, text, encoding);
        QTRY_VERIFY(task->done());
        // The limit applies to every file the process writes, a test log included, so it is lifted
        // as soon as the task is done and before the checks report anything.
        unlimit();
        QVERIFY(task->error());
        QFile f(name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.txt")});
    }
};

// Supplies main() with a QCoreApplication, which gives the waiting macros an event loop without a
// display. The include after it is needed because a class with Q_OBJECT is defined in a source
// file.
QTEST_GUILESS_MAIN(TestUtil)
#include "test_util.moc"
