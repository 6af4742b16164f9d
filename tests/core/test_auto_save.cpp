// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The auto-save writer on its own: its targets, when it writes, how it finishes, and how it
// fails.
#include "auto_save.h"
#include "config.h"
#include "errors.h"
#include "logger.h"
#include "path.h"
#include "util.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestAutoSave : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // A path in the test's folder with no file at it yet.
    QString fresh(const QString& name) {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        return path;
    }
    static QByteArray contents(const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The error lines logged by the current test function.
    QStringList errors;
    int sink = 0;

private Q_SLOTS:
    void initTestCase() {
        path::set_current_dir(dir.path());
        config::load();
        sink = logger::add_sink([this](logger::Level l, const QString& line) {
            if (l == logger::Level::Error) errors << line;
        });
    }
    void cleanupTestCase() { logger::remove_sink(sink); }
    void init() {
        config::set(config::key::encoding_format, "utf-8");
        errors.clear();
    }

    // Text waits until 1024 characters (not bytes) are pending or the caller forces it out;
    // whatever waits is in the file half a second after it came.
    void when_text_is_written_data() {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("at_once");
        const QString e1000(1000, QChar(0xe9));
        QTest::newRow("a little") << QStringList{QStringLiteral("abc")} << false << false;
        QTest::newRow("1023 characters") << QStringList{e1000, QString(23, QChar(0xe9))} << false << false;
        QTest::newRow("1024 characters") << QStringList{e1000, QString(24, QChar(0xe9))} << false << true;
        QTest::newRow("forced") << QStringList{QStringLiteral("abc")} << true << true;
        QTest::newRow("nothing to force") << QStringList{QString()} << true << true;
    }
    void when_text_is_written() {
        QFETCH(QStringList, chunks);
        QFETCH(bool, force);
        QFETCH(bool, at_once);
        const QString file = fresh(QStringLiteral("when.txt"));
        AutoSave writer;
        writer.arm(file);
        QVERIFY(!QFile::exists(file)); // armed: the file is made by the first text
        QElapsedTimer since;
        since.start();
        for (int i = 0; i < chunks.size(); ++i)
            writer.append(chunks[i], force && i == chunks.size() - 1);
        const QByteArray all = chunks.join(QString()).toUtf8();
        QCOMPARE(contents(file), at_once ? all : QByteArray());
        QCOMPARE(writer.pending_chars(), at_once ? 0 : chunks.join(QString()).size());
        if (at_once) return;
        QTRY_COMPARE_WITH_TIMEOUT(contents(file), all, 10000);
        QVERIFY2(since.elapsed() >= AutoSave::delay_ms * 8 / 10,
                 qPrintable(QString::number(since.elapsed())));
        QCOMPARE(writer.pending_chars(), 0);
    }

    // Raw bytes go in exactly as they came, whatever the encoding (no line end made the
    // system's, no byte re-encoded), in order with the text around them; they wait like text
    // and a finish writes them.
    void raw_bytes_go_in_as_they_came_data() {
        QTest::addColumn<QString>("encoding");
        QTest::newRow("utf-8") << QStringLiteral("utf-8");
        QTest::newRow("gbk") << QStringLiteral("gbk");
        QTest::newRow("ascii") << QStringLiteral("ascii");
    }
    void raw_bytes_go_in_as_they_came() {
        QFETCH(QString, encoding);
        config::set(config::key::encoding_format, encoding);
        const QString file = fresh(QStringLiteral("raw.txt"));
        AutoSave writer;
        writer.arm(file);
        const QByteArray raw("\x1b[1;31mred\r\n\xff\xfe\xe4\xb8", 15);
        writer.append(QStringLiteral("before "));
        writer.append_raw(raw);
        writer.append_raw(QByteArray("\xad\n", 2));
        // The text before went out first; the raw bytes wait as text would.
        QCOMPARE(contents(file), QByteArray("before "));
        QCOMPARE(writer.pending_chars(), qsizetype(17));
        writer.append(QStringLiteral("after"));
        QVERIFY(writer.finish());
        QCOMPARE(contents(file), QByteArray("before ") + raw + QByteArray("\xad\n", 2) + "after");
        // Waiting raw bytes reach the file by the timer too.
        writer.append_raw(QByteArray("\x00\x07", 2));
        QTRY_COMPARE_WITH_TIMEOUT(contents(file).right(2), QByteArray("\x00\x07", 2), 10000);
    }

    // Arming another file finishes the earlier one first; a target set directly is taken
    // with the next text, the earlier file finished the same way.
    void rearming_finishes_the_earlier_file() {
        const QString first = fresh(QStringLiteral("first.txt"));
        const QString second = fresh(QStringLiteral("second.txt"));
        AutoSave writer;
        writer.arm(first);
        writer.append(QStringLiteral("one "));
        QCOMPARE(contents(first), QByteArray());
        writer.arm(second);
        QCOMPARE(contents(first), QByteArray("one "));
        QVERIFY(!writer.file());
        QVERIFY(!QFile::exists(second));
        writer.append(QStringLiteral("two"));
        writer.target = first;
        QCOMPARE(contents(second), QByteArray());
        writer.append(QStringLiteral("three"), true);
        QCOMPARE(contents(second), QByteArray("two"));
        QCOMPARE(contents(first), QByteArray("one three"));
    }

    // A close of the port finishes the file but leaves the writer armed: the next text is
    // appended to the same file.
    void finish_keeps_the_target() {
        const QString file = fresh(QStringLiteral("close.txt"));
        AutoSave writer;
        writer.arm(file);
        writer.append(QStringLiteral("before close"));
        QVERIFY(writer.finish());
        QCOMPARE(contents(file), QByteArray("before close"));
        QVERIFY(!writer.file());
        QCOMPARE(writer.target.value_or(QString()), file);
        writer.append(QStringLiteral(" and after"));
        QCOMPARE(writer.disarm(), AutoSave::Outcome::Saved);
        QCOMPARE(contents(file), QByteArray("before close and after"));
        QVERIFY(!writer.target);
        writer.append(QStringLiteral("off"), true);
        QCOMPARE(contents(file), QByteArray("before close and after"));
    }

    // What switching off leaves, and so what the user is told.
    void switching_off_data() {
        QTest::addColumn<QString>("target"); // empty: never armed
        QTest::addColumn<QByteArray>("already");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QByteArray>("saved");
        const auto out = [](AutoSave::Outcome o) { return int(o); };
        QTest::newRow("never armed") << "" << QByteArray() << "lost" << out(AutoSave::Outcome::NoFile)
                                     << QByteArray();
        QTest::newRow("nothing came")
            << "none.txt" << QByteArray() << "" << out(AutoSave::Outcome::NoFile) << QByteArray("<missing>");
        QTest::newRow("text came") << "some.txt" << QByteArray() << "tail" << out(AutoSave::Outcome::Saved)
                                   << QByteArray("tail");
        QTest::newRow("an earlier file, nothing came")
            << "old.txt" << QByteArray("old\n") << "" << out(AutoSave::Outcome::Saved) << QByteArray("old\n");
        QTest::newRow("appended to an earlier file")
            << "older.txt" << QByteArray("old\n") << "new" << out(AutoSave::Outcome::Saved)
            << QByteArray("old\nnew");
        QTest::newRow("disk full") << "/dev/full" << QByteArray() << "lost" << out(AutoSave::Outcome::Failed)
                                   << QByteArray();
    }
    void switching_off() {
        QFETCH(QString, target);
        QFETCH(QByteArray, already);
        QFETCH(QString, text);
        QFETCH(int, outcome);
        QFETCH(QByteArray, saved);
        const bool device = target.startsWith(QLatin1Char('/'));
        if (device && !QFileInfo::exists(target)) QSKIP("no /dev/full on this system");
        const QString file = target.isEmpty() || device ? target : fresh(target);
        if (!already.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(already);
        }
        AutoSave writer;
        QSignalSpy failed(&writer, &AutoSave::failed);
        if (!file.isEmpty()) writer.arm(file);
        if (!text.isEmpty()) writer.append(text);
        QCOMPARE(int(writer.disarm()), outcome);
        QVERIFY(!writer.target);
        QVERIFY(!writer.file());
        if (!file.isEmpty() && !device) QCOMPARE(contents(file), saved);
        const bool failure = outcome == int(AutoSave::Outcome::Failed);
        QCOMPARE(failed.count(), failure ? 1 : 0);
        QCOMPARE(writer.failure().startsWith(QStringLiteral("cannot write ") + file + QStringLiteral(": ")),
                 failure);
        QCOMPARE(errors.size(), failure ? 1 : 0);
    }

    // A disk that stays full under a flood: reported when it happens, then about once a
    // second, and the next file starts without the old failure.
    void write_failures_are_reported_sparingly() {
        if (!QFileInfo::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full on this system");
        AutoSave writer;
        QSignalSpy failed(&writer, &AutoSave::failed);
        writer.arm(QStringLiteral("/dev/full"));
        for (int i = 0; i < 200; ++i)
            writer.append(QString(100, QLatin1Char('x')), true);
        QVERIFY(failed.count() >= 1);
        QVERIFY2(failed.count() <= 3, qPrintable(QString::number(failed.count())));
        QVERIFY2(errors.size() <= 3, qPrintable(errors.join(QLatin1Char('\n'))));
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("cannot write /dev/full: ")));
        QVERIFY(!writer.finish());
        const QString file = fresh(QStringLiteral("after_full.txt"));
        writer.arm(file);
        writer.append(QStringLiteral("fine"));
        QVERIFY(writer.finish());
        QVERIFY(writer.failure().isEmpty());
        QCOMPARE(contents(file), QByteArray("fine"));
    }

    // A file that cannot be opened switches the writer off instead of failing every chunk.
    void a_file_that_cannot_be_opened_stops_the_writer() {
        AutoSave writer;
        QSignalSpy failed(&writer, &AutoSave::failed);
        QSignalSpy gave_up(&writer, &AutoSave::gave_up);
        const QString file = dir.filePath(QStringLiteral("no/such/folder/x.txt"));
        writer.arm(file);
        writer.append(QStringLiteral("one"));
        writer.append(QStringLiteral("two"));
        QCOMPARE(gave_up.count(), 1);
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("cannot open ") + file));
        QVERIFY(!writer.target);
        QCOMPARE(writer.disarm(), AutoSave::Outcome::NoFile);
    }

    // Text the file's encoding (taken when the file is opened) cannot hold goes in as the
    // bytes that came, a time stamp in front of it as UTF-8; the text around it is kept, and
    // the log gets one line.
    void text_the_encoding_cannot_hold() {
        const QString file = fresh(QStringLiteral("ascii.txt"));
        config::set(config::key::encoding_format, "ascii");
        AutoSave writer;
        QSignalSpy failed(&writer, &AutoSave::failed);
        writer.arm(file);
        writer.append(QStringLiteral("before "));
        writer.append({}, QStringLiteral("\u00e9\u4e2d"), QByteArray("\xc3\xa9\xe4\xb8\xad"));
        config::set(config::key::encoding_format, "utf-8");
        writer.append(QStringLiteral(" mid"));
        writer.append(QStringLiteral("\n12:00:00.000: "), QStringLiteral("\u00fc"), QByteArray("\xfc"), true);
        QCOMPARE(contents(file), QByteArray("before \xc3\xa9\xe4\xb8\xad mid\n12:00:00.000: \xfc"));
        writer.append(QStringLiteral(" end"), true);
        QCOMPARE(contents(file), QByteArray("before \xc3\xa9\xe4\xb8\xad mid\n12:00:00.000: \xfc end"));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(QStringLiteral("saved as they came")), qPrintable(errors[0]));
    }

    // ---- Log files without a dialog ---------------------------------------------------

    void pattern_expansion_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("expected");
        const QString usb = QStringLiteral("/dev/ttyUSB0");
        QTest::newRow("every placeholder")
            << "{port}-{date}-{time}.txt" << usb << "/logs/ttyUSB0-20261216-060509.txt";
        QTest::newRow("placeholders twice, unknown kept")
            << "{date}{date}-{foo}-{time}" << usb << "/logs/2026121620261216-{foo}-060509";
        QTest::newRow("windows port") << "{port}.txt"
                                      << "COM3"
                                      << "/logs/COM3.txt";
        QTest::newRow("windows device namespace") << "{port}.txt"
                                                  << "\\\\.\\COM10"
                                                  << "/logs/COM10.txt";
        QTest::newRow("colons of a by-path name") << "{port}.txt"
                                                  << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"
                                                  << "/logs/pci-0000_00_14.0-usb-0_1_1.0-port0.txt";
        QTest::newRow("characters no file name holds") << "{port}.txt"
                                                       << "/dev/a*b?c\"d<e>f|g\th"
                                                       << "/logs/a_b_c_d_e_f_g_h.txt";
        QTest::newRow("no device") << "{port}.txt"
                                   << ""
                                   << "/logs/port.txt";
        QTest::newRow("relative with folders")
            << "serial/{date}/{port}.log" << usb << "/logs/serial/20261216/ttyUSB0.log";
        QTest::newRow("absolute") << "/var/tmp/{port}.log" << usb << "/var/tmp/ttyUSB0.log";
    }
    void pattern_expansion() {
        QFETCH(QString, pattern);
        QFETCH(QString, device);
        QFETCH(QString, expected);
        const QDateTime now(QDate(2026, 12, 16), QTime(6, 5, 9));
        QCOMPARE(log_files::expand(pattern, device, now, QStringLiteral("/logs")), expected);
    }

    // A relative pattern goes where auto-save already saves: the folder of the last file
    // chosen, or the data directory while there is none.
    void pattern_folder_data() {
        QTest::addColumn<QString>("autosave_path");
        QTest::addColumn<bool>("data_dir");
        QTest::newRow("default") << "." << true;
        QTest::newRow("chosen folder") << dir.path() << false;
        QTest::newRow("folder gone") << dir.filePath(QStringLiteral("gone")) << true;
    }
    void pattern_folder() {
        QFETCH(QString, autosave_path);
        QFETCH(bool, data_dir);
        config::set(config::key::autosave_path, autosave_path);
        QCOMPARE(log_files::folder(), data_dir ? path::data_dir() : autosave_path);
        config::set(config::key::autosave_path, QStringLiteral("."));
    }

    // The rotation's names, and the files in the order they were written.
    static QStringList rotation(const QString& first) {
        QStringList files{first};
        for (int n = 1; QFile::exists(log_files::numbered(first, n)); ++n)
            files << log_files::numbered(first, n);
        return files;
    }

    // Chunks straddle the size: each file stops at the last character that fits, the next
    // one goes on from there, and the files one after the other are what came.
    void rotation_keeps_every_byte_once_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("force");
        QString letters;
        for (int i = 0; i < 100; ++i)
            letters += QChar(u'a' + i % 26);
        QTest::newRow("ascii, chunks of 7 over 10") << "ascii" << letters << 7 << 10 << true;
        QTest::newRow("utf-8, 1 to 4 bytes a character")
            << "utf-8" << QStringLiteral("a\u00e9\u20ac\U0001F600").repeated(12) << 5 << 10 << true;
        QTest::newRow("gbk, 1 and 2 bytes a character")
            << "gbk" << QStringLiteral("\u4e2d\u6587ab").repeated(15) << 4 << 7 << true;
        QTest::newRow("character longer than the size")
            << "utf-8" << QStringLiteral("\u20ac").repeated(5) << 2 << 1 << true;
        QTest::newRow("written 1024 characters at a time")
            << "utf-8" << (letters + QStringLiteral("\u00e9")).repeated(50) << 300 << 1000 << false;
    }
    void rotation_keeps_every_byte_once() {
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QFETCH(int, chunk);
        QFETCH(int, size);
        QFETCH(bool, force);
        config::set(config::key::encoding_format, encoding);
        QTemporaryDir folder;
        const QString first = folder.filePath(QStringLiteral("log.txt"));
        AutoSave writer;
        writer.arm(first, size);
        for (qsizetype at = 0; at < text.size(); at += chunk)
            writer.append(text.mid(at, chunk), force);
        QVERIFY(writer.finish());
        const QStringList files = rotation(first);
        QByteArray joined;
        for (int i = 0; i < files.size(); ++i) {
            const QByteArray part = contents(files[i]);
            joined += part;
            // Whole characters in each file, and no file beyond the size unless one
            // character is; every file but the last is filled up to a character of it.
            QString decoded;
            try {
                decoded = util::decode(part, encoding);
            } catch (const KorvelError& e) {
                QFAIL(qPrintable(files[i] + QStringLiteral(" is cut inside a character: ") + e.message()));
            }
            QVERIFY2(part.size() <= size || decoded.size() == 1, qPrintable(files[i]));
            if (i + 1 < files.size()) QVERIFY2(part.size() > size - 4, qPrintable(files[i]));
        }
        QCOMPARE(joined, util::encode(text, encoding));
        QCOMPARE(writer.current_path(), files.last());
        QVERIFY(files.size() > 2);
    }

    // Bytes that did not decode go in as the bytes received, in every encoding and across
    // rotated files; the decoded text around them as the encoding writes it, a stamp in front
    // in the file's encoding.
    void undecoded_bytes_go_in_as_received_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("size");
        const QByteArray chinese = QStringLiteral("温度 23°C ").toUtf8();
        QTest::newRow("utf-8") << "utf-8" << QList<QByteArray>{chinese + "\xff ok\n"} << 0;
        QTest::newRow("utf-8, a split character that never ends")
            << "utf-8" << QList<QByteArray>{"a\xe4\xb8", "\xff\xc3"} << 0;
        QTest::newRow("gbk") << "gbk" << QList<QByteArray>{"\xce\xc2\xb6\xc8\x81 ok\n"} << 0;
        QTest::newRow("ascii") << "ascii" << QList<QByteArray>{"a\x80\xff b\n"} << 0;
        QTest::newRow("utf-8 rotated")
            << "utf-8" << QList<QByteArray>{chinese + "\xff ok\n", "\xfe\xfd"} << 4;
    }
    void undecoded_bytes_go_in_as_received() {
        QFETCH(QString, encoding);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, size);
        config::set(config::key::encoding_format, encoding);
        QTemporaryDir folder;
        const QString first = folder.filePath(QStringLiteral("raw.txt"));
        AutoSave writer;
        writer.arm(first, size);
        util::IncrementalDecoder dec;
        QByteArray expected;
        for (const QByteArray& c : chunks) {
            const QByteArray before = dec.pending();
            const util::IncrementalDecoder::Result r = dec.decode(c, encoding);
            QByteArray raw = before + c;
            raw.chop(dec.pending().size());
            writer.append(QStringLiteral("\n[1]: "), r.text, raw);
            expected += "\n[1]: " + raw;
        }
        // Held at the end and never completed: the bytes too.
        QString held;
        for (const char b : dec.pending())
            held += util::undecoded_char(b);
        writer.append({}, held, dec.pending());
        expected += dec.pending();
        QVERIFY(writer.finish());
        QByteArray joined;
        for (const QString& f : rotation(first))
            joined += contents(f);
        QCOMPARE(joined, expected);
        if (size) QVERIFY(rotation(first).size() > 3);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    }

    // An existing file is appended to up to the size and never written into after that: the
    // rotation passes names that exist, and a close of the port does not send the text back
    // to the first file.
    void rotation_never_writes_into_an_existing_file() {
        QTemporaryDir folder;
        const QString first = folder.filePath(QStringLiteral("log"));
        const auto put = [](const QString& name, const QByteArray& bytes) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        put(first, "existing");
        put(log_files::numbered(first, 1), "keep");
        AutoSave writer;
        writer.arm(first, 10);
        writer.append(QStringLiteral("0123456789ABCDE"), true);
        QVERIFY(writer.finish());
        writer.append(QStringLiteral("FGHIJ"), true);
        QVERIFY(writer.finish());
        QCOMPARE(rotation(first), (QStringList{first, folder.filePath(QStringLiteral("log-1")),
                                               folder.filePath(QStringLiteral("log-2")),
                                               folder.filePath(QStringLiteral("log-3"))}));
        QCOMPARE(contents(first), QByteArray("existing01"));
        QCOMPARE(contents(log_files::numbered(first, 1)), QByteArray("keep"));
        QCOMPARE(contents(log_files::numbered(first, 2)), QByteArray("23456789AB"));
        QCOMPARE(contents(log_files::numbered(first, 3)), QByteArray("CDEFGHIJ"));
        // Arming again starts from the first name, which is full: the text goes to the next
        // free one.
        writer.arm(first, 10);
        writer.append(QStringLiteral("x"), true);
        QCOMPARE(writer.current_path(), log_files::numbered(first, 4));
        QCOMPARE(contents(first), QByteArray("existing01"));
        QCOMPARE(contents(log_files::numbered(first, 4)), QByteArray("x"));
    }
};

QTEST_GUILESS_MAIN(TestAutoSave)
#include "test_auto_save.moc"
