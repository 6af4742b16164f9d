// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A raw ("binary") file send through the real file send panel into a pseudo-terminal
// whose master side is drained, beside `cat file > slave` through the same kind of pty,
// in the same run (and the port layer alone, for scale). Prints the rates, their ratio,
// the longest stall of the GUI event loop during the panel's send and how many
// progress texts the panel showed.
//
//   bench_file_send [MiB, default 64] [runs, default 1]
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "file_send_widget.h"
#include "language.h"
#include "path.h"
#include "program_fixture.h"
#include "stall_meter.h"
#include "test_data.h"
#include "xmodem_peer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Reads the master side until `total` bytes have come, or it stays silent for 10 s;
// gives the time the last byte arrived and how many came.
struct Drained {
    Clock::time_point last;
    qint64 got = 0;
};
Drained drain(int fd, qint64 total) {
    std::vector<char> buf(1 << 16);
    Drained d;
    d.last = Clock::now();
    while (d.got < total) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r <= 0) break;
        d.got += r;
        d.last = Clock::now();
    }
    return d;
}

struct PanelRun {
    double mbps = 0;
    qint64 max_stall_ms = 0;
    int texts = 0;
    bool ok = false;
};

// The program's path: the port opened on the slave side as the side bar opens it (its
// receive thread running), the panel in the mode "binary", Send pressed.
PanelRun panel_send(const QString& src, qint64 size) {
    PanelRun run;
    xpeer::Pty pty;
    if (!pty.open()) return run;
    com().port = std::string(ptsname(pty.master));
    try {
        com().open();
    } catch (const std::exception& e) {
        std::printf("  (the port could not open the pty: %s)\n", e.what());
        return run;
    }
    FileSendWidget panel(nullptr);
    panel.send_mode->setCurrentText(QStringLiteral("binary"));
    panel.input_file->setText(src);
    QObject::connect(panel.text, &QPlainTextEdit::textChanged, [&] { ++run.texts; });

    Drained d;
    std::thread reader([&] { d = drain(pty.master, size); });
    StallMeter meter(10);
    const auto start = Clock::now();
    panel.send_btn->click();
    // Until the send has ended (the controls come back after the file is closed); the
    // loop sleeps between events, as the program's does.
    QEventLoop loop;
    QTimer check;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (panel.send_btn->isEnabled() || waited.elapsed() > 600000) loop.quit();
    });
    check.start(20);
    loop.exec();
    run.max_stall_ms = meter.longest_stall();
    reader.join();
    run.ok = d.got == size && panel.text->toPlainText().endsWith(QStringLiteral("transfer completed!\n"));
    run.mbps = double(d.got) / 1e6 / secs(start, d.last);
    com().close();
    return run;
}

// The port layer alone, for scale: the same 1024-byte pieces written through com() from
// one thread, without the panel (its receive thread running too).
double port_send(const QString& src, qint64 size) {
    xpeer::Pty pty;
    if (!pty.open()) return 0;
    com().port = std::string(ptsname(pty.master));
    try {
        com().open();
    } catch (const std::exception&) {
        return 0;
    }
    QFile file(src);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    Drained d;
    std::thread reader([&] { d = drain(pty.master, size); });
    const auto start = Clock::now();
    QByteArray piece(1024, Qt::Uninitialized);
    for (qint64 n; (n = file.read(piece.data(), 1024)) > 0;)
        com().write(n == 1024 ? piece : piece.first(n));
    reader.join();
    com().close();
    if (d.got != size) return 0;
    return double(size) / 1e6 / secs(start, d.last);
}

// The peer: cat writing the file into the slave side of the same kind of pty.
double cat_send(const QString& src, qint64 size) {
    xpeer::Pty pty;
    if (!pty.open()) return 0;
    Drained d;
    std::thread reader([&] { d = drain(pty.master, size); });
    const auto start = Clock::now();
    xpeer::Child cat(xpeer::spawn({QStringLiteral("/bin/cat"), src}, pty.slave, {}));
    reader.join();
    cat.wait(10000);
    if (d.got != size) return 0;
    return double(size) / 1e6 / secs(start, d.last);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const qint64 mib = argc > 1 ? std::max(1LL, QByteArray(argv[1]).toLongLong()) : 64;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    QTemporaryDir dir;
    QApplication app(argc, argv);
    fixture::start_program(dir.path());

    const qint64 size = mib << 20;
    const QString src = dir.filePath(QStringLiteral("raw.bin"));
    {
        QFile f(src);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        const QByteArray block = pattern(1 << 20, 1);
        for (qint64 i = 0; i < mib; ++i)
            f.write(block);
    }

    std::printf("raw file send, %lld MiB into a pty whose master is drained, %d run(s)\n", mib, runs);
    std::printf(
        "path: panel: the file send panel in binary mode, Send pressed, through the program's port;\n"
        "port: the same 1024-byte pieces by SerialPort::write straight through com(), without the panel\n"
        "(lower level, for scale); cat: cat file > slave (peer). ratio = panel / cat. Stall and texts are\n"
        "the panel's.\n");
    std::printf("%-4s %12s %12s %12s %8s %14s %16s\n", "run", "panel MB/s", "port MB/s", "cat MB/s", "ratio",
                "max stall ms", "progress texts");
    bool all_ok = true;
    std::vector<double> panels, ports, cats, ratios;
    qint64 worst_stall = 0;
    for (int i = 1; i <= runs; ++i) {
        const PanelRun p = panel_send(src, size);
        const double port = port_send(src, size);
        const double cat = cat_send(src, size);
        const double ratio = cat > 0 ? p.mbps / cat : 0.0;
        all_ok = all_ok && p.ok && cat > 0;
        panels.push_back(p.mbps);
        ports.push_back(port);
        cats.push_back(cat);
        ratios.push_back(ratio);
        worst_stall = std::max(worst_stall, p.max_stall_ms);
        std::printf("%-4d %12.1f %12.1f %12.1f %8.2f %14lld %16d%s\n", i, p.mbps, port, cat, ratio,
                    p.max_stall_ms, p.texts, p.ok ? "" : "  (panel send incomplete)");
    }
    if (runs > 1) {
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        std::printf(
            "%-4s %12.1f %12.1f %12.1f %8.2f %14lld   (medians; the stall is the longest of all runs)\n",
            "med", median(panels), median(ports), median(cats), median(ratios), worst_stall);
    }
    fixture::stop_program();
    return all_ok ? 0 : 1;
}
