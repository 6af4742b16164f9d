// The auto-save writer on its own: its targets, when it writes, how it finishes, and how it
// fails.
#include "auto_save.h"
#include "config.h"
#include "logger.h"
#include "path.h"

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
};

QTEST_GUILESS_MAIN(TestAutoSave)
#include "test_auto_save.moc"
