// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real executable the way a user starts it and ends it with a signal.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "config_text.h"
#include "rows_text.h"

#include <functional>
#include <initializer_list>

namespace {
const QByteArray& default_line = default_config_line;

// A stored multiple send row as the program writes it, for texts without quotes.
QByteArray row(const char* uid, const char* input) {
    return QByteArray("{\"uid\": \"") + uid + "\", \"send\": true, \"hex_send\": false, \"input\": \"" +
           input + "\", \"tip\": \"\", \"newline\": false, \"verbatim\": true}";
}

// Whether the process has a handler of its own for each of the signals (SigCgt of its status).
bool catches(qint64 pid, std::initializer_list<int> wanted) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:")) continue;
        bool ok = false;
        const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        if (!ok) return false;
        for (int sig : wanted)
            if (!(mask & (quint64(1) << (sig - 1)))) return false;
        return true;
    }
    return false;
}

// The default line with other stored rows.
QByteArray with_rows(QByteArray text, const QList<QByteArray>& rows) {
    text.replace("\"multiple_send_nums\": 4, \"multiple_send\": []",
                 "\"multiple_send_nums\": " + QByteArray::number(rows.size()) + ", \"multiple_send\": [" +
                     rows.join(", ") + "]");
    return text;
}
} // namespace

class TestStartup : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString exe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    QByteArray config() {
        QFile f(dir.filePath(QStringLiteral("config.json")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write_config(const QByteArray& text) {
        QFile f(dir.filePath(QStringLiteral("config.json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Starts the program, waits until its window is up, then ends it with sig.
    // meanwhile runs once the window is up, before the signal.
    void run(const QStringList& args, int sig, QByteArray* while_running = nullptr,
             const std::function<void()>& meanwhile = {}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setProcessEnvironment(env);
        p.start(exe, args);
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("config.json"))), 20000);
        if (while_running) *while_running = config();
        // Up once it takes SIGINT and SIGTERM itself (it does so right before its window is
        // made): from then on either signal goes through the normal shutdown, which first
        // finishes the window's start.
        QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), {SIGINT, SIGTERM}), 20000);
        QCOMPARE(p.state(), QProcess::Running);
        if (meanwhile) meanwhile();
        ::kill(pid_t(p.processId()), sig);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase() {
        const QString built = qEnvironmentVariable("KORVEL_PROGRAM_DIR") + QStringLiteral("/korvel");
        QVERIFY2(QFile::exists(built), qPrintable(built));
        exe = dir.filePath(QStringLiteral("korvel"));
        QVERIFY(QFile::copy(built, exe));
    }
    void init() {
        QFile::remove(dir.filePath(QStringLiteral("config.json")));
        env = QProcessEnvironment::systemEnvironment();
    }

    void first_start_writes_defaults_and_sigterm_rewrites() {
        QByteArray first;
        run({}, SIGTERM, &first);
        QCOMPARE(first, default_line);
        const QByteArray after = config();
        // Settled at start and written at the normal end.
        QVERIFY(after.contains(R"("theme": "qdss_light")"));
        QVERIFY(!after.contains(R"("font": "")"));
        QVERIFY(after.startsWith(R"({"language": "\u7b80\u4f53\u4e2d\u6587", "theme": )"));
    }

    // The process the user started goes on with glibc asked for huge pages, keeping what the
    // environment already set; a huge page setting of the user's own stands.
    void runs_with_huge_pages_asked_of_glibc_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QByteArray>("running");
        QTest::newRow("unset") << QString() << QByteArray("glibc.malloc.hugetlb=1");
        QTest::newRow("other tunables") << QStringLiteral("glibc.malloc.check=0")
                                        << QByteArray("glibc.malloc.check=0:glibc.malloc.hugetlb=1");
        QTest::newRow("user's own") << QStringLiteral("glibc.malloc.hugetlb=0")
                                    << QByteArray("glibc.malloc.hugetlb=0");
    }
    void runs_with_huge_pages_asked_of_glibc() {
#if !defined(__linux__) || !defined(__GLIBC__)
        QSKIP("glibc on Linux only");
#endif
        QFETCH(QString, before);
        QFETCH(QByteArray, running);
        env.remove(QStringLiteral("GLIBC_TUNABLES"));
        if (!before.isNull()) env.insert(QStringLiteral("GLIBC_TUNABLES"), before);
        QByteArray seen;
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setProcessEnvironment(env);
        p.start(exe, {});
        QVERIFY(p.waitForStarted());
        // The window comes up in the process that was started, not in a child of it.
        QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), {SIGINT, SIGTERM}), 20000);
        QFile environ(QStringLiteral("/proc/%1/environ").arg(p.processId()));
        QVERIFY(environ.open(QIODevice::ReadOnly));
        // glibc ends each tunable it read with a NUL in the start-up copy that environ shows.
        const QList<QByteArray> items = environ.readAll().split('\0');
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (!items[i].startsWith("GLIBC_TUNABLES=")) continue;
            seen = items[i].mid(15);
            while (i + 1 < items.size() && items[i + 1].startsWith("glibc."))
                seen += ':' + items[++i];
        }
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(seen, running);
    }

    void sigint_also_shuts_down_and_unknown_keys_survive() {
        QByteArray text = default_line;
        text.replace("{", "{\"mine\": [\"\\u00e9\", 1], ");
        write_config(text);
        run({}, SIGINT);
        QVERIFY(config().startsWith(R"({"mine": ["\u00e9", 1], "language": )"));
    }

    void restore_option_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("restored");
        QTest::newRow("first") << QStringList{"-restore"} << true;
        QTest::newRow("second") << QStringList{"x", "-restore"} << false;
        QTest::newRow("other case") << QStringList{"-Restore"} << false;
    }
    void restore_option() {
        QFETCH(QStringList, args);
        QFETCH(bool, restored);
        QByteArray text = default_line;
        text.replace(R"("\u7b80\u4f53\u4e2d\u6587")", R"("English")");
        text.replace(R"("stand_send_text": "")", R"("stand_send_text": "hello")");
        write_config(text);
        QByteArray during;
        run(args, SIGTERM, &during);
        QCOMPARE(during, text); // untouched while running
        const QByteArray after = config();
        QCOMPARE(after.contains(R"("language": "English")"), !restored);
        QCOMPARE(after.contains(R"("stand_send_text": "hello")"), !restored);
    }

    // A row's texts come back after a restart exactly as typed; a row stored in the earlier
    // form shows what it always showed and is stored as shown from then on.
    void rows_come_back_after_restarts_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("quote, apostrophe and #") << rows_text::typed_row << rows_text::typed_row;
        QTest::newRow("earlier form") << rows_text::earlier_row << rows_text::earlier_saved;
    }
    void rows_come_back_after_restarts() {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, after);
        write_config(with_rows(default_line, {stored}));
        run({}, SIGTERM);
        const QByteArray first = config();
        QVERIFY2(first.contains("\"multiple_send\": [" + after + "]"), first.constData());
        run({}, SIGTERM);
        QCOMPARE(config(), first);
    }

    // Two copies from one folder, one per port: the other copy ends first and writes its
    // changes; this one keeps them and adds its own (the theme and font it settled at start).
    void a_copy_keeps_what_another_copy_wrote_meanwhile() {
        write_config(with_rows(default_line, {row("0", "a0"), row("1", "a1")}));
        QByteArray theirs = with_rows(default_line, {row("0", "a0"), row("1", "theirs"), row("2", "added")});
        theirs.replace("\"\\u7b80\\u4f53\\u4e2d\\u6587\"", "\"English\"");
        theirs.replace("\"stand_send_text\": \"\"", "\"stand_send_text\": \"theirs\"");
        run({}, SIGTERM, nullptr, [&] { write_config(theirs); });
        const QByteArray after = config();
        QVERIFY2(after.startsWith("{\"language\": \"English\", \"theme\": \"qdss_light\", "),
                 after.constData());
        QVERIFY2(after.contains("\"stand_send_text\": \"theirs\""), after.constData());
        QVERIFY2(!after.contains("\"font\": \"\""), after.constData());
        QVERIFY2(after.contains(with_rows("\"multiple_send_nums\": 4, \"multiple_send\": []",
                                          {row("0", "a0"), row("1", "theirs"), row("2", "added")})),
                 after.constData());
        // The next start reads the merged file and, alone, writes it back as it is.
        run({}, SIGTERM);
        QCOMPARE(config(), after);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
