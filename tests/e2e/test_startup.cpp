// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real executable the way a user starts it and ends it with a signal.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <csignal>
#include <elf.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "config_text.h"
#include "huge_pages.h"
#include "rows_text.h"

#include <functional>
#include <initializer_list>

// A program with elevated rights is not dumpable, and the leak checker (on in the
// AddressSanitizer build, which also ignores the environment there) stops the program's threads
// through ptrace at its end, which then fails and turns the exit status to 1. Every other run
// of that build checks leaks.
#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_LEAK_CHECKED 1
#endif
#endif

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

// The environment the process was started with, as /proc shows it; GLIBC_TUNABLES whole again
// (glibc ends each tunable it read with a NUL in that start-up copy). Null when unset.
QByteArray tunables_of(qint64 pid) {
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly)) return "?";
    QByteArray seen;
    const QList<QByteArray> items = environ.readAll().split('\0');
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items[i].startsWith("GLIBC_TUNABLES=")) continue;
        seen = items[i].mid(15);
        while (i + 1 < items.size() && items[i + 1].startsWith("glibc."))
            seen += ':' + items[++i];
    }
    return seen;
}

QByteArray comm_of(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

// The value of one entry of the process's auxiliary vector, -1 when it cannot be read.
long auxv_of(qint64 pid, unsigned long type) {
    QFile f(QStringLiteral("/proc/%1/auxv").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray data = f.readAll();
    for (qsizetype at = 0; at + qsizetype(2 * sizeof(unsigned long)) <= data.size();
         at += 2 * sizeof(unsigned long)) {
        unsigned long entry[2];
        std::memcpy(entry, data.constData() + at, sizeof entry);
        if (entry[0] == type) return long(entry[1]);
    }
    return -1;
}

// The dynamic loader an executable names (its PT_INTERP), empty when it names none.
QString loader_of(const QString& exe) {
    QFile f(exe);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray elf = f.readAll();
    if (elf.size() < qsizetype(sizeof(Elf64_Ehdr)) ||
        !elf.startsWith("\x7f"
                        "ELF") ||
        elf[EI_CLASS] != ELFCLASS64)
        return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.constData(), sizeof eh);
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        const qsizetype at = qsizetype(eh.e_phoff) + i * qsizetype(eh.e_phentsize);
        if (at + qsizetype(sizeof ph) > elf.size()) return {};
        std::memcpy(&ph, elf.constData() + at, sizeof ph);
        if (ph.p_type == PT_INTERP && qsizetype(ph.p_offset + ph.p_filesz) <= elf.size())
            return QString::fromLocal8Bit(elf.constData() + ph.p_offset);
    }
    return {};
}

// The default line with a receive buffer limit large enough for huge pages to pay.
QByteArray with_large_buffer() {
    return QByteArray(default_config_line)
        .replace("\"recv_buffer_max_bytes\": 102400", "\"recv_buffer_max_bytes\": 33554432");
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
    // environment already set, under its own name; a huge page setting of the user's own stands.
    // At the default buffer limit huge pages gain less than the new start costs: none is made.
    void runs_with_huge_pages_asked_of_glibc_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("large_buffer");
        QTest::addColumn<QByteArray>("running");
        QTest::newRow("unset") << QString() << true << QByteArray("glibc.malloc.hugetlb=1");
        QTest::newRow("other tunables") << QStringLiteral("glibc.malloc.check=0") << true
                                        << QByteArray("glibc.malloc.check=0:glibc.malloc.hugetlb=1");
        QTest::newRow("user's own") << QStringLiteral("glibc.malloc.hugetlb=0") << true
                                    << QByteArray("glibc.malloc.hugetlb=0");
        QTest::newRow("default buffer limit") << QString() << false << QByteArray();
    }
    void runs_with_huge_pages_asked_of_glibc() {
#if !defined(__linux__) || !defined(__GLIBC__)
        QSKIP("glibc on Linux only");
#endif
        QFETCH(QString, before);
        QFETCH(bool, large_buffer);
        QFETCH(QByteArray, running);
        write_config(large_buffer ? with_large_buffer() : default_line);
        env.remove(QStringLiteral("GLIBC_TUNABLES"));
        if (!before.isNull()) env.insert(QStringLiteral("GLIBC_TUNABLES"), before);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setProcessEnvironment(env);
        p.start(exe, {});
        QVERIFY(p.waitForStarted());
        // The window comes up in the process that was started, not in a child of it.
        QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), {SIGINT, SIGTERM}), 20000);
        const QByteArray seen = tunables_of(p.processId());
        // Started by its own file's name, not as /proc/self/exe: pgrep, pidof and top find it.
        const QByteArray comm = comm_of(p.processId());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(seen, running);
        QCOMPARE(comm, QByteArray("korvel"));
    }

    // Started through the dynamic loader, /proc/self/exe is the loader: the program goes on
    // without a new start instead of starting the loader with its own arguments.
    void started_through_the_loader_goes_on_without_restart() {
#if !defined(__linux__) || !defined(__GLIBC__)
        QSKIP("glibc on Linux only");
#endif
        const QString loader = loader_of(exe);
        if (loader.isEmpty() || !QFile::exists(loader)) QSKIP("the program names no dynamic loader");
        write_config(with_large_buffer());
        env.remove(QStringLiteral("GLIBC_TUNABLES"));
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setProcessEnvironment(env);
        p.start(loader, {exe});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), {SIGINT, SIGTERM}) || p.state() != QProcess::Running,
                                 20000);
        QCOMPARE(p.state(), QProcess::Running);
        const QByteArray seen = tunables_of(p.processId());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(seen, QByteArray());
    }

    // A setgid copy (group dialout, which the user running it is not in) run by another user:
    // the kernel sets AT_SECURE and glibc drops GLIBC_TUNABLES at every start, so a restart
    // would never see its setting. The window comes up in the first process, which is not
    // started again.
    void elevated_rights_never_restart() {
#if !defined(__linux__) || !defined(__GLIBC__)
        QSKIP("glibc on Linux only");
#else
        if (::geteuid() != 0) QSKIP("needs root to make a setgid copy and run it as another user");
        const group* dialout = ::getgrnam("dialout");
        if (!dialout) QSKIP("no group dialout");
        if (!::getpwnam("korveltest"))
            QProcess::execute(QStringLiteral("useradd"),
                              {QStringLiteral("--create-home"), QStringLiteral("korveltest")});
        const passwd* user = ::getpwnam("korveltest");
        if (!user) QSKIP("cannot create the user korveltest");
        const uid_t uid = user->pw_uid;
        const gid_t gid = user->pw_gid;
        if (gid == dialout->gr_gid) QSKIP("korveltest's group is dialout");
        QTemporaryDir place;
        QVERIFY(place.isValid());
        struct statvfs fs = {};
        QCOMPARE(::statvfs(QFile::encodeName(place.path()).constData(), &fs), 0);
        if (fs.f_flag & ST_NOSUID) QSKIP("the temporary directory's file system is mounted nosuid");
        // The user's own folder for the program and its settings.
        QCOMPARE(::chmod(QFile::encodeName(place.path()).constData(), 0755), 0);
        const QString prog = place.filePath(QStringLiteral("korvel"));
        QVERIFY(QFile::copy(exe, prog));
        QCOMPARE(::chown(QFile::encodeName(prog).constData(), 0, dialout->gr_gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(prog).constData(), 02755), 0);
        const QString settings = place.filePath(QStringLiteral("config.json"));
        {
            QFile f(settings);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(with_large_buffer());
        }
        QCOMPARE(::chown(QFile::encodeName(place.path()).constData(), uid, gid), 0);
        QCOMPARE(::chown(QFile::encodeName(settings).constData(), uid, gid), 0);

        env.remove(QStringLiteral("GLIBC_TUNABLES"));
        env.insert(QStringLiteral("HOME"), place.path());
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(place.path());
        p.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                 QStringLiteral("--clear-groups"), QStringLiteral("--"), prog});
        QVERIFY(p.waitForStarted());
        // Once the program runs (setpriv has started it), the kernel marks it.
        QTRY_VERIFY_WITH_TIMEOUT(comm_of(p.processId()) == "korvel" || p.state() != QProcess::Running, 20000);
        const long secure = auxv_of(p.processId(), AT_SECURE);
        if (secure != 1) {
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished(20000);
            QSKIP("AT_SECURE is not set for the setgid copy here");
        }
        // Today's fault: the program starts itself again without end and never gets this far.
        QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), {SIGINT, SIGTERM}) || p.state() != QProcess::Running,
                                 20000);
        QCOMPARE(p.state(), QProcess::Running);
        QCOMPARE(auxv_of(p.processId(), AT_SECURE), 1L);
        QCOMPARE(comm_of(p.processId()), QByteArray("korvel"));
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
#if !defined(KORVEL_LEAK_CHECKED)
        QCOMPARE(p.exitCode(), 0);
#endif
#endif
    }

    // The run a restart started takes its mark away and gives GLIBC_TUNABLES back the user's own
    // value, so that the programs it starts (a file manager, its own restart) get what the user
    // gave; it never starts again, whatever glibc left in the environment.
    void restarted_run_gives_the_users_tunables_back_data() {
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("the user had none")
            << QByteArray("-") << QByteArray("glibc.malloc.hugetlb=1") << QByteArray();
        QTest::newRow("the user's own") << QByteArray("=glibc.malloc.check=0")
                                        << QByteArray("glibc.malloc.check=0:glibc.malloc.hugetlb=1")
                                        << QByteArray("glibc.malloc.check=0");
        // glibc dropped the setting (elevated rights): still no second restart.
        QTest::newRow("dropped by glibc") << QByteArray("-") << QByteArray() << QByteArray();
    }
    void restarted_run_gives_the_users_tunables_back() {
#if !defined(__linux__) || !defined(__GLIBC__)
        QSKIP("glibc on Linux only");
#endif
        QFETCH(QByteArray, mark);
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, after);
        const QByteArray saved = qgetenv("GLIBC_TUNABLES");
        const bool had = qEnvironmentVariableIsSet("GLIBC_TUNABLES");
        auto restore = qScopeGuard([&] {
            qunsetenv(huge_pages::restart_mark);
            if (had)
                qputenv("GLIBC_TUNABLES", saved);
            else
                qunsetenv("GLIBC_TUNABLES");
        });
        qputenv(huge_pages::restart_mark, mark);
        if (given.isEmpty())
            qunsetenv("GLIBC_TUNABLES");
        else
            qputenv("GLIBC_TUNABLES", given);
        // A new start here would replace this test process: it must return.
        QByteArray name = QFile::encodeName(exe);
        char* argv[] = {name.data(), nullptr};
        huge_pages::restart_with_huge_pages(argv, true);
        QVERIFY(!qEnvironmentVariableIsSet(huge_pages::restart_mark));
        QCOMPARE(qEnvironmentVariableIsSet("GLIBC_TUNABLES"), !after.isEmpty());
        QCOMPARE(qgetenv("GLIBC_TUNABLES"), after);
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

    // Two copies from one folder ending at the same moment: each keeps the other's changes,
    // whichever writes first, because the second waits on the lock and reads what the first
    // wrote. The first copy read a file with a theme of its own and no font (so it settles the
    // font); the second, started after the file changed, read a font and no theme (so it
    // settles the theme). Either write alone would lose the other's.
    void two_copies_ending_at_once_keep_both_changes() {
        QByteArray first_read = default_line;
        first_read.replace("\"theme\": \"\"", "\"theme\": \"qdss_dark\"");
        QByteArray second_read = default_line;
        second_read.replace("\"font\": \"\"", "\"font\": \"Mono\"");
        for (int round = 0; round < 2; ++round) {
            write_config(first_read);
            QProcess a;
            QProcess b;
            for (QProcess* p : {&a, &b}) {
                p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                p->setProcessEnvironment(env);
            }
            a.start(exe, {});
            QVERIFY(a.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(catches(a.processId(), {SIGINT, SIGTERM}), 20000);
            write_config(second_read);
            b.start(exe, {});
            QVERIFY(b.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(catches(b.processId(), {SIGINT, SIGTERM}), 20000);
            QCOMPARE(config(), second_read);
            // The lock held here (as by a third copy that is writing) holds both back: the two
            // then race for it when it goes, as two copies ending together do. A copy that wrote
            // without the lock would change the file meanwhile.
            QLockFile held(dir.filePath(QStringLiteral("config.json.lock")));
            QVERIFY(held.tryLock(0));
            ::kill(pid_t(a.processId()), SIGTERM);
            ::kill(pid_t(b.processId()), SIGTERM);
            QElapsedTimer meanwhile;
            meanwhile.start();
            while (meanwhile.elapsed() < 1500) {
                QCOMPARE(config(), second_read);
                QTest::qWait(20);
            }
            QCOMPARE(a.state(), QProcess::Running);
            QCOMPARE(b.state(), QProcess::Running);
            held.unlock();
            for (QProcess* p : {&a, &b}) {
                QVERIFY(p->waitForFinished(20000));
                QCOMPARE(p->exitStatus(), QProcess::NormalExit);
                QCOMPARE(p->exitCode(), 0);
            }
            const QByteArray after = config();
            QVERIFY2(after.contains("\"theme\": \"qdss_light\""), after.constData());
            QVERIFY2(!after.contains("\"font\": \"Mono\"") && !after.contains("\"font\": \"\""),
                     after.constData());
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("config.json.lock"))));
        }
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
