// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "logger.h"
#include "path.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <vector>

// Checks the logger from the text of a single line up to several threads writing one file. The
// file tests share the logger's output: save_file() directs it to a temporary file before anything
// is logged, and setup() is called once the logging is over. The throttle is tested apart from
// this, with times passed in as numbers, so its verdicts depend on no clock.
class TestLogger : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void line_format() {
        const QString line =
            logger::format_line(logger::Level::Error, "/x/y/side_bar.cpp", 42, QStringLiteral("boom"));
        static const QRegularExpression re(QStringLiteral(
            "^\\[ERROR\\] \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}\\] \\[side_bar 42\\] boom$"));
        QVERIFY2(re.match(line).hasMatch(), qPrintable(line));
        // Backslash paths are cut like slash paths: "c:\src\com.cpp" gives the tag "com 7",
        // without directory or extension. The message may be empty.
        QVERIFY(logger::format_line(logger::Level::Info, "c:\\src\\com.cpp", 7, QString())
                    .contains(QStringLiteral("[INFO] ")));
        QVERIFY(logger::format_line(logger::Level::Info, "c:\\src\\com.cpp", 7, QString())
                    .contains(QStringLiteral("[com 7]")));
    }

    void byte_notation_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("abc") << "b'abc'";
        QTest::newRow("empty") << QByteArray() << "b''";
        // The length is given because the data hold a zero byte; without it the array would end
        // there, after 3 of the 6 bytes.
        QTest::newRow("controls") << QByteArray("\t\n\r\x00\x15\x7f", 6) << "b'\\t\\n\\r\\x00\\x15\\x7f'";
        QTest::newRow("high") << QByteArray("\xff\x80") << "b'\\xff\\x80'";
        // Single quotes enclose the text unless it contains a single quote and no double one. With
        // both kinds present, single quotes stay and the inner one is escaped, as in Python's
        // notation for bytes.
        QTest::newRow("single quote") << QByteArray("it's") << "b\"it's\"";
        QTest::newRow("both quotes") << QByteArray("'\"") << "b'\\'\"'";
        QTest::newRow("backslash") << QByteArray("a\\b") << "b'a\\\\b'";
        QTest::newRow("C") << QByteArray("C") << "b'C'";
    }
    void byte_notation() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(logger::bytes_repr(bytes), text);
    }

    void file_gets_errors_only_and_appends() {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("log.txt"));
        {
            // The earlier content shows that the logger appends. The inner scope closes the file,
            // so "old" is on disk before the logger opens it.
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old\n");
        }
        QVERIFY(logger::save_file(name));
        QVERIFY(QFile::exists(name));
        const auto& log = logger::init(QStringLiteral("unit"));
        KLOG_INFO(log, QStringLiteral("informational"));
        KLOG_ERROR(log, QStringLiteral("bad thing"));
        // Read before setup() is called, so the error line must already have reached the file when
        // the logging call returned.
        QFile f(name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The error follows the old content directly, which also shows that the informational line
        // logged before it left nothing behind.
        QVERIFY(text.startsWith(QStringLiteral("old\n[ERROR] ")));
        // The tag comes from the source file of the call, not from the name "unit" given to
        // init().
        QVERIFY(text.contains(QStringLiteral("[test_logger ")));
        QVERIFY(text.endsWith(QStringLiteral("] bad thing\n")));
        QVERIFY(!text.contains(QStringLiteral("informational")));
        logger::setup();
    }

    void default_name_is_start_time() {
        QTemporaryDir dir;
        path::set_current_dir(dir.path());
        const QString name = logger::default_file_name();
        static const QRegularExpression re(QStringLiteral("^\\d{10}\\.\\d+\\.txt$"));
        // Cuts the directory off by length, so data_dir() has to include its final separator;
        // otherwise the rest would start with a slash and fail the pattern.
        const QString base = name.mid(path::data_dir().size());
        QVERIFY2(re.match(base).hasMatch(), qPrintable(base));
        // Dropping ".txt" leaves seconds since the epoch with a fraction: "1700000000.25.txt"
        // becomes 1700000000.25. It may differ from the present time by less than 5 s.
        QVERIFY(std::abs(base.chopped(4).toDouble() - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 5);
    }

    // A failure repeated under a flood: the first is logged whole, then one counting line per
    // interval at most, each count covering what was left out since the last line.
    void throttle_data() {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QString>("verdicts");
        QTest::newRow("one") << QList<qint64>{0} << "L";
        // The line at 1000 counts 4 failures (10, 20, 999 and itself), the one at 2500 counts 2
        // (1001 and itself). With the first logged whole, that makes all 7.
        QTest::newRow("flood") << QList<qint64>{0, 10, 20, 999, 1000, 1001, 2500} << "LQQQCQC";
        QTest::newRow("apart") << QList<qint64>{0, 1500, 3000} << "LLL";
        // At 5000 the interval has passed with nothing left out since the count at 1200, so the
        // failure is logged whole again.
        QTest::newRow("flood then calm") << QList<qint64>{0, 5, 1200, 5000} << "LQCL";
    }
    void throttle() {
        QFETCH(QList<qint64>, times);
        QFETCH(QString, verdicts);
        logger::Throttle t(1000);
        QString got;
        qint64 counted = 0;
        for (qint64 at : times) {
            switch (t.next(at)) {
            case logger::Throttle::Verdict::Log:
                got += QLatin1Char('L');
                break;
            case logger::Throttle::Verdict::Count:
                got += QLatin1Char('C');
                // Taking the number also restarts the count; otherwise the next counting line
                // would include the same failures again and the sum below would be too high.
                counted += t.take_left_out();
                break;
            case logger::Throttle::Verdict::Quiet:
                got += QLatin1Char('Q');
                break;
            }
        }
        QCOMPARE(got, verdicts);
        // Every failure is either logged whole or counted once.
        QCOMPARE(counted + got.count(QLatin1Char('L')) + t.left_out(), qint64(times.size()));
    }

    void threads_never_mix_lines() {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("mix.txt"));
        QVERIFY(logger::save_file(name));
        const auto& log = logger::init(QStringLiteral("mix"));
        std::vector<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            threads.push_back(QThread::create([&log, t] {
                // One letter repeated 200 times per thread, so a piece of another thread's line
                // inside it shows up as a foreign letter. The number t is captured by value
                // because the loop goes on changing it.
                const QString payload = QString(200, QLatin1Char(char('a' + t)));
                for (int i = 0; i < 200; ++i)
                    KLOG_ERROR(log, payload);
            }));
            threads.back()->start();
        }
        for (auto* th : threads) {
            // A QThread must have finished before it is deleted. Waiting for all of them also
            // keeps `log`, captured by reference, valid while they use it.
            th->wait();
            delete th;
        }
        logger::setup();
        QFile f(name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        int n = 0;
        // The back-reference asks for the first letter 199 times more, up to the end of the line:
        // exactly 200 equal letters, neither cut short nor joined to another message.
        static const QRegularExpression re(
            QStringLiteral("^\\[ERROR\\] \\[[^\\]]+\\] \\[test_logger \\d+\\] ([a-d])\\1{199}$"));
        for (const QByteArray& l : lines) {
            // The newline after the last record leaves an empty piece at the end of the split.
            if (l.isEmpty()) continue;
            QVERIFY2(re.match(QString::fromUtf8(l)).hasMatch(), l.constData());
            ++n;
        }
        // 4 threads with 200 lines each; the pattern alone would not notice a line that was lost.
        QCOMPARE(n, 800);
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
