// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the start costs and what it buys.
//
// 1. The huge page restart: the built program's time until its window is up with the restart
//    (GLIBC_TUNABLES unset) beside the same start without it (GLIBC_TUNABLES already asking for
//    huge pages); and what huge pages save on one fresh copy of the receive view's text block
//    at several buffer limits (each copy in a fresh process, the view's first copy: small pages
//    beside huge pages). The restart pays where the saving of a few copies exceeds its cost.
// 2. A remembered one-line send text of 1 MB shown at start: the rich text box the panel used
//    beside a plain text box, both wrapping (the layout of one wrapped line grows far faster
//    than its length), and the plain text box without wrapping, as the panel shows such a line.
//
//   bench_startup [runs, default 7]
//   bench_startup --send-box      (the send box only, without wrapping)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool catches_sigterm(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1));
    return false;
}

// Milliseconds from the start of the program until it takes SIGTERM (right before its window
// is made); -1 when it did not come up.
double time_to_window(const QString& exe, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = Clock::now();
    p.start(exe, {});
    if (!p.waitForStarted()) return -1;
    double ms = -1;
    while (std::chrono::duration<double>(Clock::now() - start).count() < 30) {
        if (catches_sigterm(p.processId())) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        if (p.state() != QProcess::Running) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    p.waitForFinished(30000);
    return ms;
}

// In a fresh process: microseconds for the first copy of a text of `chars` characters, as the
// view copies its text block.
int copy_child(qsizetype chars) {
    const QString text(chars, QLatin1Char('x'));
    const auto start = Clock::now();
    QString copy(text.constData(), text.size());
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::printf("%.1f\n", us + (copy.size() == 0 ? 1 : 0));
    return 0;
}

double copy_us(const QString& self, qsizetype chars, bool huge) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("GLIBC_TUNABLES"));
    if (huge) env.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.malloc.hugetlb=1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(self, {QStringLiteral("--copy"), QString::number(chars)});
    p.waitForFinished(60000);
    return p.readAllStandardOutput().trimmed().toDouble();
}

template <class Box> double show_long_text_ms(const QString& text, bool wrap = true) {
    Box box;
    if (!wrap) box.setLineWrapMode(Box::NoWrap);
    box.resize(600, 120);
    box.show();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    box.setPlainText(text);
    QApplication::processEvents();
    (void)box.grab();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--copy") == 0) return copy_child(std::atoll(argv[2]));
    const bool box_only = argc > 1 && std::strcmp(argv[1], "--send-box") == 0;
    const int runs = argc > 1 && !box_only ? std::max(1, std::atoi(argv[1])) : 7;
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    if (box_only) {
        const QString t200(200 << 10, QLatin1Char('a'));
        const QString t1m(1 << 20, QLatin1Char('a'));
        std::printf("200 KB no wrap: plain %.0f ms, rich %.0f ms\n",
                    show_long_text_ms<QPlainTextEdit>(t200, false),
                    show_long_text_ms<QTextEdit>(t200, false));
        std::printf("1 MB no wrap: plain %.0f ms\n", show_long_text_ms<QPlainTextEdit>(t1m, false));
        return 0;
    }
    std::printf("== The huge page restart ==\n");
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("korvel"));
    if (!QFile::copy(QStringLiteral(KORVEL_BUILT_PROGRAM_DIR "korvel"), exe)) {
        std::printf("the built program is missing\n");
        return 1;
    }
    {
        // A buffer limit at which the program restarts.
        QFile f(dir.filePath(QStringLiteral("config.json")));
        f.open(QIODevice::WriteOnly);
        f.write(R"({"language": "English", "recv_buffer_max_bytes": 104857600})");
    }
    QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    plain.remove(QStringLiteral("GLIBC_TUNABLES"));
    QProcessEnvironment asked = plain;
    asked.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.malloc.hugetlb=1"));
    time_to_window(exe, asked); // warm the page cache
    std::vector<double> with_restart, without;
    for (int i = 0; i < runs; ++i) {
        with_restart.push_back(time_to_window(exe, plain));
        without.push_back(time_to_window(exe, asked));
    }
    const double restart_ms = median(with_restart) - median(without);
    std::printf("start until the window, median of %d: with the restart %.1f ms, without %.1f ms: "
                "the restart costs %.1f ms\n",
                runs, median(with_restart), median(without), restart_ms);

    std::printf("first copy of the view's text block (UTF-16), median of %d fresh processes:\n", runs);
    std::printf("%14s %12s %12s %12s %18s\n", "buffer limit", "small pages", "huge pages", "saved",
                "copies to repay");
    const QString self = QCoreApplication::applicationFilePath();
    for (qint64 limit : {qint64(102400), qint64(1) << 20, qint64(4) << 20, qint64(16) << 20, qint64(64) << 20,
                         qint64(256) << 20}) {
        std::vector<double> small, huge;
        for (int i = 0; i < runs; ++i) {
            small.push_back(copy_us(self, limit, false));
            huge.push_back(copy_us(self, limit, true));
        }
        const double saved_ms = (median(small) - median(huge)) / 1000;
        char repay[32] = "never";
        if (saved_ms > 0.01) std::snprintf(repay, sizeof repay, "%.0f", std::max(1.0, restart_ms / saved_ms));
        std::printf("%11lld KiB %9.2f ms %9.2f ms %9.2f ms %18s\n", limit / 1024, median(small) / 1000,
                    median(huge) / 1000, saved_ms, repay);
    }

    std::printf("\n== A remembered one-line send text of 1 MB shown at start ==\n");
    const QString one_line(1 << 20, QLatin1Char('a'));
    const QString smaller(200 << 10, QLatin1Char('a'));
    std::printf("200 KB: rich text box %.0f ms, plain text box %.0f ms\n",
                show_long_text_ms<QTextEdit>(smaller), show_long_text_ms<QPlainTextEdit>(smaller));
    std::printf("1 MB:   plain text box without wrapping %.0f ms\n",
                show_long_text_ms<QPlainTextEdit>(one_line, false));
    std::printf("1 MB:   plain text box %.0f ms", show_long_text_ms<QPlainTextEdit>(one_line));
    std::fflush(stdout);
    std::printf(", rich text box %.0f ms\n", show_long_text_ms<QTextEdit>(one_line));
    return 0;
}
