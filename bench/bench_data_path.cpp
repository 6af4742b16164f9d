// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The data path under the conditions that used to lose bytes or freeze the window, each
// through the real window and its panels on a pseudo-terminal device:
//   - CPU time of an open, idle port at a chunk gap of 0 and of 10 ms, beside socat
//     reading the same kind of idle pseudo-terminal;
//   - the longest GUI stall while a timed send runs against a device that stops reading,
//     and how long Close then takes;
//   - what a kill -9 costs of an auto-saved slow stream, beside socat appending the same
//     stream to a file and killed the same way;
//   - log bytes written per MiB of input the encoding cannot decode;
//   - the longest GUI stall while a line without a line break grows to 8 MB;
//   - how long Close, and stopping the receive thread as a file transfer does, take while a
//     read waits out a chunk gap of 10 ms, 2 s and 9999 ms, beside a gap of 0 (reads of
//     50 ms slices).
//
//   bench_data_path [idle|stall|kill|log|line|close ...]   (all when none is named)
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "huge_pages.h"
#include "language.h"
#include "logger.h"
#include "main_window.h"
#include "path.h"
#include "program_fixture.h"
#include "side_bar.h"
#include "stall_meter.h"
#include "stand_send_widget.h"
#include "tab_widget.h"
#include "window_child.h"
#include "xmodem_peer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A raw pseudo-terminal pair, open from the start; the bench cannot go on without one.
struct Pty : xpeer::Pty {
    Pty() {
        if (!open()) {
            std::perror("openpty");
            std::exit(1);
        }
    }
};

// Turns the GUI loop without spinning it, so that the process's CPU time is the program's.
void run_for(qint64 ms) {
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename F> bool run_until(F done, qint64 ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        run_for(5);
    }
    return true;
}

double cpu_seconds_self() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Starts a program, lets it run, kills it with `sig` and returns its CPU seconds.
double child_cpu(const QStringList& args, qint64 ms, int sig) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<QByteArray> keep;
        std::vector<char*> argv;
        for (const QString& a : args)
            keep.push_back(a.toLocal8Bit());
        for (QByteArray& k : keep)
            argv.push_back(k.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    run_for(ms);
    ::kill(pid, sig);
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

MainWindow* open_window(std::unique_ptr<MainWindow>& w, const QString& device) {
    w = std::make_unique<MainWindow>();
    w->show();
    w->side_bar->com_select->setEditText(device);
    w->side_bar->com_open_btn->click();
    if (!run_until([] { return com().is_open(); }, 10000)) {
        std::printf("  could not open %s\n", qPrintable(device));
        std::exit(1);
    }
    run_until([&] { return w->side_bar->com_open_btn->text() == language::tr("Close"); }, 10000);
    return w.get();
}

void close_window(std::unique_ptr<MainWindow>& w) {
    if (com().is_open()) {
        w->side_bar->com_open_btn->click();
        run_until([] { return !com().is_open(); }, 15000);
        run_until([&] { return w->side_bar->com_open_btn->text() == language::tr("Open"); }, 5000);
    }
    w->release();
    ansyc::pool()->waitForDone(15000);
    QCoreApplication::processEvents();
    w.reset();
}

void idle_cpu() {
    for (const char* gap : {"0", "10"}) {
        Pty dev;
        std::unique_ptr<MainWindow> w;
        MainWindow* win = open_window(w, dev.path());
        win->side_bar->timestamp_edit->setText(QString::fromLatin1(gap));
        win->side_bar->timestamp->click();
        run_for(300);
        const double before = cpu_seconds_self();
        run_for(3000);
        const double used = cpu_seconds_self() - before;
        std::printf("idle open port, gap %2s ms: %6.3f CPU s in 3 s (whole process; the window, port opened "
                    "with the side bar's Open)\n",
                    gap, used);
        close_window(w);
    }
    Pty dev;
    const double peer =
        child_cpu({QStringLiteral("socat"), QStringLiteral("-u"),
                   QStringLiteral("OPEN:%1,rawer").arg(dev.path()), QStringLiteral("/dev/null")},
                  3000, SIGTERM);
    std::printf("idle pseudo-terminal read by socat:  %6.3f CPU s in 3 s (peer)\n", peer);
}

void stalled_device() {
    Pty dev; // the master is never read: the device has stopped taking bytes
    std::unique_ptr<MainWindow> w;
    MainWindow* win = open_window(w, dev.path());
    StandSendWidget* panel = win->tab_widget->stand_widget;
    panel->input->setPlainText(QString(1024, QLatin1Char('x')));
    panel->loop_send_time->setText(QStringLiteral("10"));
    panel->loop_send->click();
    StallMeter meter(10);
    run_for(5000);
    panel->loop_send->click();
    QElapsedTimer closing;
    closing.start();
    win->side_bar->com_open_btn->click();
    const bool closed = run_until(
        [&] { return !com().is_open() && win->side_bar->com_open_btn->text() == language::tr("Open"); },
        15000);
    std::printf(
        "timed send (1 KiB every 10 ms) into a device that stopped reading, 5 s, through the standard "
        "send panel's Timing Send: longest GUI stall %lld ms; the side bar's Close took %lld ms%s\n",
        meter.longest_stall(), closing.elapsed(), closed ? "" : " (DID NOT CLOSE within 15 s)");
    close_window(w);
}

// A slow stream auto-saved by a child process that is killed: bytes that never reached the
// file, and how old the oldest of them was.
struct Loss {
    qint64 sent = 0;
    qint64 lost = 0;
    qint64 oldest_ms = 0;
};

Loss kill_loss(const QStringList& program, const QString& file, const QString& ready) {
    Pty dev;
    QFile::remove(file);
    QStringList args = program;
    args.replaceInStrings(QStringLiteral("@DEV@"), dev.path());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setProcessEnvironment(window_child::environment(dev.path(), file));
    child.start(args.first(), args.mid(1));
    child.waitForStarted();
    if (!ready.isEmpty())
        run_until([&] { return QFile::exists(ready); }, 20000);
    else
        run_for(500);
    // 30 bytes every 100 ms for 3 s: a device that reports a little, as most do.
    QElapsedTimer clock;
    clock.start();
    QByteArray sent;
    std::vector<std::pair<qint64, qint64>> when; // (offset after piece, ms)
    for (int i = 0; i < 30; ++i) {
        const QByteArray piece = QByteArray::number(1000000 + i) + QByteArray(" reading=42 status=ok  \n");
        ::write(dev.master, piece.constData(), size_t(piece.size()));
        sent += piece;
        when.emplace_back(sent.size(), clock.elapsed());
        run_for(100);
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    const qint64 killed_at = clock.elapsed();
    child.waitForFinished();
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    const QByteArray saved = f.readAll();
    Loss r;
    r.sent = sent.size();
    r.lost = sent.startsWith(saved) ? sent.size() - saved.size() : sent.size();
    for (const auto& [end, ms] : when)
        if (end > saved.size()) {
            r.oldest_ms = killed_at - ms;
            break;
        }
    return r;
}

void kill_during_auto_save(const QString& dir) {
    const QString file = dir + QStringLiteral("/killed.txt");
    const Loss k = kill_loss({QCoreApplication::applicationFilePath()}, file, window_child::ready_file(file));
    std::printf(
        "kill -9 during an auto-saved stream of %lld bytes (300 B/s), through the window's receive view "
        "and auto-save in a child process: %lld bytes lost, the oldest sent "
        "%lld ms before the kill\n",
        k.sent, k.lost, k.oldest_ms);
    const QString peer_file = dir + QStringLiteral("/socat.txt");
    const Loss p =
        kill_loss({QStringLiteral("socat"), QStringLiteral("-u"), QStringLiteral("OPEN:@DEV@,rawer"),
                   QStringLiteral("OPEN:%1,creat,append").arg(peer_file)},
                  peer_file, {});
    std::printf("  socat appending the same stream to a file, killed the same way (peer): %lld bytes lost\n",
                p.lost);
}

void undecodable_log(const QString& dir) {
    const QString log_file = dir + QStringLiteral("/log.txt");
    QFile::remove(log_file);
    logger::save_file(log_file);
    Pty dev;
    std::unique_ptr<MainWindow> w;
    open_window(w, dev.path());
    const qint64 mib = 8;
    QByteArray data(mib << 20, Qt::Uninitialized);
    QRandomGenerator gen(7);
    gen.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        qint64 off = 0;
        while (off < data.size()) {
            const ssize_t n = ::write(dev.master, data.constData() + off,
                                      size_t(std::min<qint64>(65536, data.size() - off)));
            if (n > 0) off += n;
        }
        done = true;
    });
    run_until(
        [&] { return done && com().recv_cnt >= data.size() && !w->content_widget->update_text_pending(); },
        120000);
    writer.join();
    close_window(w);
    const qint64 size = QFileInfo(log_file).size();
    std::printf(
        "random bytes in text mode (utf-8), %lld MiB, through the window's receive view: %.0f log bytes per "
        "MiB\n",
        mib, double(size) / mib);
}

void long_line() {
    config::set(config::key::recv_buffer_max_bytes, 10 * 1000 * 1000);
    Pty dev;
    std::unique_ptr<MainWindow> w;
    open_window(w, dev.path());
    StallMeter meter(10);
    // 8 MB without a line break at 1 MB/s.
    const QByteArray piece(10000, 'x');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 800; ++i) {
            qint64 off = 0;
            while (off < piece.size()) {
                const ssize_t n = ::write(dev.master, piece.constData() + off, size_t(piece.size() - off));
                if (n > 0) off += n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        done = true;
    });
    run_until([&] { return done && com().recv_cnt >= 8000000 && !w->content_widget->update_text_pending(); },
              180000);
    writer.join();
    w->content_widget->flush_view();
    std::printf(
        "a line without line break growing to 8 MB at 1 MB/s, through the window's receive view: longest "
        "GUI stall %lld ms\n",
        meter.longest_stall());
    close_window(w);
    config::set(config::key::recv_buffer_max_bytes, 102400);
}

// Close through the side bar, and the transfer's stop of the receive thread, while the
// thread's read holds a few bytes and waits for the rest of the chunk gap.
void close_at_gaps() {
    for (const char* gap : {"0", "10", "2000", "9999"}) {
        Pty dev;
        std::unique_ptr<MainWindow> w;
        MainWindow* win = open_window(w, dev.path());
        win->side_bar->timestamp_edit->setText(QString::fromLatin1(gap));
        win->side_bar->timestamp->click();
        // The read under way took the old gap; the next one takes this one.
        run_for(100);
        [[maybe_unused]] ssize_t k = ::write(dev.master, "held", 4);
        run_until([] { return com().in_waiting() == 0; }, 5000);
        run_for(50);
        QElapsedTimer stopping;
        stopping.start();
        com().recv_thread->stop();
        const qint64 stopped = stopping.elapsed();
        com().recv_thread->start();
        run_for(100);
        k = ::write(dev.master, "held", 4);
        run_until([] { return com().in_waiting() == 0; }, 5000);
        run_for(50);
        QElapsedTimer closing;
        closing.start();
        win->side_bar->com_open_btn->click();
        const bool closed = run_until(
            [&] { return !com().is_open() && win->side_bar->com_open_btn->text() == language::tr("Open"); },
            15000);
        std::printf("chunk gap %4s ms%s: the side bar's Close took %lld ms%s; a transfer's stop of the "
                    "receive thread %lld ms\n",
                    gap, std::strcmp(gap, "0") == 0 ? " (baseline: reads of 50 ms slices)" : "",
                    closing.elapsed(), closed ? "" : " (DID NOT CLOSE within 15 s)", stopped);
        close_window(w);
    }
}

} // namespace

int main(int argc, char** argv) {
    // As the program starts.
    huge_pages::restart_with_huge_pages(argv, true);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The child of the kill measure: a window whose auto-save is armed, reading the port.
    if (const auto child = window_child::run_child(argc, argv)) return *child;
    QTemporaryDir dir;
    QApplication app(argc, argv);
    fixture::start_program(dir.path());
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList want;
    for (int i = 1; i < argc; ++i)
        want << QString::fromLocal8Bit(argv[i]);
    auto on = [&want](const char* name) { return want.isEmpty() || want.contains(QLatin1String(name)); };
    if (on("idle")) idle_cpu();
    if (on("stall")) stalled_device();
    if (on("kill")) kill_during_auto_save(dir.path());
    if (on("log")) undecodable_log(dir.path());
    if (on("line")) long_line();
    if (on("close")) close_at_gaps();
    fixture::stop_program();
    return 0;
}
