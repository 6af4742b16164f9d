// Runs the real executable the way a user starts it and ends it with a signal.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "config_text.h"

namespace {
const QByteArray& default_line = default_config_line;
}

// Every run works on the config.json next to the copied program. The tests prepare that file,
// start and stop the program through run(), and compare the text it leaves behind.
class TestStartup : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString exe;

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
    void run(const QStringList& args, int sig, QByteArray* while_running = nullptr) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(exe, args);
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("config.json"))), 20000);
        if (while_running) *while_running = config();
        QTest::qWait(1500);
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), sig);
        QVERIFY(p.waitForFinished(20000));
        // A signal left to its default action would end the process as a crash. A normal exit with
        // code 0 shows that the program caught it and shut down in order.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase() {
        const QString built = qEnvironmentVariable("KORVEL_PROGRAM_DIR") + QStringLiteral("/korvel");
        QVERIFY2(QFile::exists(built), qPrintable(built));
        // The program is run from a copy, so its configuration lands in the temporary directory
        // and the built tree stays untouched.
        exe = dir.filePath(QStringLiteral("korvel"));
        QVERIFY(QFile::copy(built, exe));
    }
    // Without this, run() would take the file of the previous test for a sign that the program has
    // started.
    void init() { QFile::remove(dir.filePath(QStringLiteral("config.json"))); }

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

    void sigint_also_shuts_down_and_unknown_keys_survive() {
        QByteArray text = default_line;
        // The unknown key goes in front of the known ones. After the rewrite it must still be
        // there, in the same place and with its escape unchanged.
        text.replace("{", "{\"mine\": [\"\\u00e9\", 1], ");
        write_config(text);
        run({}, SIGINT);
        QVERIFY(config().startsWith(R"({"mine": ["\u00e9", 1], "language": )"));
    }

    // The option counts only as the first argument and only in lower case.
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
        // Even with -restore the file keeps its old text at first; the defaults reach it when the
        // program ends.
        QCOMPARE(during, text); // untouched while running
        const QByteArray after = config();
        QCOMPARE(after.contains(R"("language": "English")"), !restored);
        QCOMPARE(after.contains(R"("stand_send_text": "hello")"), !restored);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
