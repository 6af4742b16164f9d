// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal display mode under load, each figure beside a peer measured in the same run.
//
// The data: console output recorded at the start of the run (top and a scripted vim session
// on a pseudo-terminal, 80x24, TERM=xterm-256color; kept beside this program and recorded
// again only when missing) and a generated colour log (device log lines with SGR colours),
// repeated to the asked size with a numbered marker line between repetitions and an end
// marker line last.
//
//   bench_terminal [MB, default 100] [part: all|core|tmux|window|memory|keys] [rounds of the
//                  window floods, default 1; the goals take each one's best rate and longest stall]
//     core    the terminal unit alone: Terminal::feed in 64 KiB pieces, changes taken after each
//     tmux    tmux fed the same bytes: a pane running cat on a second pseudo-terminal; from the
//             first byte written until capture-pane shows the end marker
//     window  the real window on a pseudo-terminal (offscreen), 80 columns wide: terminal mode
//             until the end marker is on its screen, and the text view (terminal mode off;
//             default options, then ANSI colours on) until every byte is shown; the longest GUI
//             stall of each; tmux again, at the size the window's terminal had
//     memory  resident memory of the window in terminal mode after a flood that fills a
//             scrollback of 10,000 and of 100,000 lines, less the same window idle
//     keys    key to screen under a private X server: xdotool's key press (libxdo) to the
//             device's echo drawn by the terminal view (a call queued from the paint that
//             shows it, so run once that paint is flushed), 1,000 keys, each 30 ms after the
//             last echo; tmux's figure for a key written to an attached client's terminal
//             until the client draws the echo there (no X server or outer terminal in it)
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "main_window.h"
#include "program_fixture.h"
#include "stall_meter.h"
#include "xmodem_peer.h"

#include "terminal.h"
#include "terminal_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

const QByteArray end_marker = "KORVEL-BENCH-END";

[[maybe_unused]] long rss_kib() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A figure of a part run in its own process, for the goals printed at the end.
void result(const char* name, double value) {
    QFile f(qEnvironmentVariable("KORVEL_BENCH_RESULTS"));
    if (f.fileName().isEmpty() || !f.open(QIODevice::Append)) return;
    f.write(QByteArray(name) + ' ' + QByteArray::number(value, 'f', 3) + '\n');
}

// ---- the recording ------------------------------------------------------------------------

// Runs argv on a new pseudo-terminal of 80x24 as its controlling terminal and returns all it
// wrote there; drive(master) runs beside it (typing keys), then the program is waited for.
QByteArray run_in_pty(const std::vector<std::string>& argv, const std::function<void(int)>& drive,
                      const std::string& cwd) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return {};
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    QByteArray out;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        char buf[65536];
        while (reading) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break; // EIO: the program and its children have gone
            out.append(buf, n);
        }
    });
    if (drive) drive(master);
    int status = 0;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    reading = false;
    reader.join();
    ::close(master);
    return out;
}

void type(int fd, const QByteArray& keys, int pause_ms) {
    for (char c : keys) {
        if (::write(fd, &c, 1) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
}

QByteArray record_top() {
    return run_in_pty({"top", "-d", "0.1", "-n", "60"}, {}, {});
}

// A C file for vim to show with its syntax colours.
QByteArray c_source() {
    QByteArray s = "/* sensor driver */\n#include <stdint.h>\n#include \"board.h\"\n\n";
    for (int i = 0; i < 60; ++i) {
        s += "static int sensor_read_" + QByteArray::number(i) + "(struct device *dev, uint32_t *out)\n{\n";
        s += "    /* channel " + QByteArray::number(i) + " of the front panel */\n";
        s += "    int rc = bus_read(dev, 0x" + QByteArray::number(0x40 + i, 16) + ", out, sizeof(*out));\n";
        s += "    if (rc < 0) {\n        LOG_ERR(\"read failed: %d\", rc);\n        return rc;\n    }\n";
        s += "    return 0;\n}\n\n";
    }
    return s;
}

QByteArray record_vim(const QString& scratch) {
    const QString file = scratch + QStringLiteral("/sensor.c");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(c_source());
    f.close();
    return run_in_pty(
        {"vim", "-u", "NONE", "-i", "NONE", "-n", "-N", "sensor.c"},
        [](int m) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            type(m, ":syntax on\r:set number\r", 10);
            type(m, QByteArray(30, 'j'), 25);
            type(m, "\x04\x04\x04\x04\x15\x15", 60);
            type(m, "\x06\x06\x06\x06\x06\x06\x02\x02", 60);
            type(m, "G", 60);
            type(m, "gg", 60);
            type(m, "/bus_read\r", 20);
            type(m, "nnnnnnnnnn", 40);
            type(m, "oint added_value = sensor_read_1(dev, &out);\x1b", 15);
            type(m, "dddddd", 40);
            type(m, "uuu", 60);
            type(m, ":%s/int/long/g\r", 20);
            type(m, "\x06\x06\x06\x06", 60);
            type(m, "u", 60);
            type(m, "50%", 60);
            type(m, "zt", 60);
            type(m, "\x05\x05\x05\x05\x05\x05\x05\x05\x19\x19\x19\x19", 30);
            type(m, QByteArray(12, '\x06') + QByteArray(12, '\x02'), 40);
            type(m, ":q!\r", 20);
        },
        scratch.toStdString());
}

// Log lines as device consoles print them: ESP-IDF level colours, Zephyr's stamps and
// level tags, a kernel-style line with bold and 256-colour tags, one in eight a warning or error.
QByteArray colour_log(int lines, quint64 first = 0) {
    QByteArray out;
    for (quint64 n = first; n < first + quint64(lines); ++n) {
        const QByteArray num = QByteArray::number(n * 7919 % 100000);
        switch (n % 4) {
        case 0:
            out += n % 8 == 0 ? "\x1b[0;31mE (" : "\x1b[0;32mI (";
            out += QByteArray::number(n * 13) + ") sensor: reading=" + num + " status=ok\x1b[0m\r\n";
            break;
        case 1:
            out += "[00:" + QByteArray::number(10 + n % 50) + ":" + QByteArray::number(10 + n % 49) +
                   ".123,456] \x1b[0m<inf> net_mgmt: iface 0x2000" + QByteArray::number(n % 9) +
                   " link up, rx " + num + "\x1b[0m\r\n";
            break;
        case 2:
            out += n % 8 == 2 ? "\x1b[1;33m<wrn> \x1b[0mspi: retry " + num + "\r\n"
                              : "\x1b[38;5;244m[" + QByteArray::number(n * 3 % 1000) +
                                    ".000000]\x1b[0m \x1b[1mmmc0:\x1b[0m new high speed card at address " +
                                    QByteArray::number(n % 65536, 16) + "\r\n";
            break;
        default:
            out +=
                "\x1b[36mU-Boot>\x1b[0m md 0x8000" + QByteArray::number(n % 9000 + 1000) + " " + num + "\r\n";
        }
    }
    return out;
}

struct Recording {
    QByteArray top;
    QByteArray vim;
};

// The recording kept beside the program; recorded when missing (or empty).
Recording recording() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/terminal-recording");
    QDir().mkpath(dir);
    Recording r;
    const auto load = [&](const QString& name, QByteArray& into, const std::function<QByteArray()>& make) {
        QFile f(dir + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly)) into = f.readAll();
        f.close();
        if (into.size() > 1000) return;
        std::printf("recording %s ...\n", qPrintable(name));
        std::fflush(stdout);
        into = make();
        if (f.open(QIODevice::WriteOnly)) f.write(into);
    };
    QTemporaryDir scratch;
    load(QStringLiteral("top.bin"), r.top, record_top);
    load(QStringLiteral("vim.bin"), r.vim, [&] { return record_vim(scratch.path()); });
    return r;
}

QByteArray marker(int n) {
    return "\x1b[0m\r\nKORVEL-BENCH-MARK " + QByteArray::number(n).rightJustified(6, '0') + "\r\n";
}

// The recording and the colour log repeated to about size bytes, markers between, the end
// marker last.
QByteArray make_flood(const Recording& rec, qint64 size) {
    const QByteArray log = colour_log(1500);
    const QByteArray unit = log + rec.top + log.left(log.size() / 2) + rec.vim;
    const QByteArray end = "\x1b[0m\r\n" + end_marker + "\r\n";
    QByteArray out;
    out.reserve(size + unit.size());
    int n = 0;
    while (out.size() + unit.size() + 40 + end.size() <= size) {
        out += unit;
        out += marker(++n);
    }
    quint64 line = 0;
    while (out.size() + 120 + end.size() <= size)
        out += colour_log(1, line++);
    out += end;
    return out;
}

QString flood_path(qint64 size) {
    return QCoreApplication::applicationDirPath() +
           QStringLiteral("/terminal-recording/flood-%1.bin").arg(size);
}

// ---- tmux ---------------------------------------------------------------------------------

struct Tmux {
    QString socket;
    QString conf;
    explicit Tmux(const QString& name, const QString& dir)
        : socket(name), conf(dir + QStringLiteral("/tmux.conf")) {
        QFile f(conf);
        if (f.open(QIODevice::WriteOnly))
            f.write("set -g status off\nset -g history-limit 10000\nset -g default-terminal tmux-256color\n");
    }
    ~Tmux() { run({QStringLiteral("kill-server")}); }
    QStringList base() const { return {QStringLiteral("-L"), socket, QStringLiteral("-f"), conf}; }
    QByteArray run(const QStringList& args) const {
        QProcess p;
        p.start(QStringLiteral("tmux"), base() + args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return p.readAllStandardOutput();
    }
    bool start(const QString& command, int cols = 80, int rows = 24) const {
        QProcess p;
        p.start(QStringLiteral("tmux"),
                base() + QStringList{QStringLiteral("new-session"), QStringLiteral("-d"),
                                     QStringLiteral("-x"), QString::number(cols), QStringLiteral("-y"),
                                     QString::number(rows), QStringLiteral("-s"), QStringLiteral("bench"),
                                     command});
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }
    QByteArray screen() const {
        return run({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"),
                    QStringLiteral("bench")});
    }
};

bool wait_until(const std::function<bool()>& done, int timeout_ms, int poll_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
}

struct TmuxFlood {
    double mbps = 0;
    bool complete = false;
};

// tmux fed the flood: a pane running cat on a second pseudo-terminal (both sides raw, so the
// bytes reach tmux as written).
TmuxFlood tmux_flood(const QByteArray& data, const QString& dir, int cols = 80, int rows = 24) {
    TmuxFlood r;
    xpeer::Pty pty;
    if (!pty.open()) return r;
    Tmux tmux(QStringLiteral("korvel-bench-flood-%1").arg(getpid()), dir);
    if (!tmux.start(QStringLiteral("stty raw -echo; exec cat < ") + pty.path(), cols, rows)) {
        std::printf("  tmux did not start\n");
        return r;
    }
    // Ready once the pane shows what came through cat; then the history is emptied.
    const QByteArray ready = "\x1b[H\x1b[2JKORVEL-BENCH-READY\r\n";
    if (::write(pty.master, ready.constData(), size_t(ready.size())) != ready.size() ||
        !wait_until([&] { return tmux.screen().contains("KORVEL-BENCH-READY"); }, 10000, 20)) {
        std::printf("  tmux pane did not show the first line\n");
        return r;
    }
    tmux.run({QStringLiteral("clear-history"), QStringLiteral("-t"), QStringLiteral("bench")});
    const auto t0 = Clock::now();
    qint64 off = 0;
    while (off < data.size()) {
        const ssize_t n =
            ::write(pty.master, data.constData() + off, size_t(std::min<qint64>(65536, data.size() - off)));
        if (n > 0)
            off += n;
        else if (errno != EINTR && errno != EAGAIN)
            break;
    }
    r.complete = wait_until([&] { return tmux.screen().contains(end_marker); }, 600000, 10);
    r.mbps = data.size() / 1e6 / (ms_since(t0, Clock::now()) / 1000.0);
    return r;
}

// Skips escape sequences in what a terminal program draws, to find the text it prints.
class DrawnText {
public:
    // True when c was drawn in data (as a character, not inside a sequence).
    bool feed(const char* data, ssize_t n, char c) {
        bool seen = false;
        for (ssize_t i = 0; i < n; ++i) {
            const char b = data[i];
            switch (m_state) {
            case Text:
                if (b == '\x1b')
                    m_state = Esc;
                else if (b == c)
                    seen = true;
                break;
            case Esc:
                m_state = b == '['                             ? Csi
                          : (b == ']' || b == 'P' || b == '_') ? Str
                          : (b == '(' || b == ')')             ? Charset
                                                               : Text;
                break;
            case Charset:
                m_state = Text;
                break;
            case Csi:
                if (b >= 0x40 && b <= 0x7e) m_state = Text;
                break;
            case Str:
                if (b == '\x07' || b == '\\') m_state = Text;
                break;
            }
        }
        return seen;
    }

private:
    enum { Text, Esc, Csi, Str, Charset } m_state = Text;
};

// The pause after each echo before the next key: a fast typist's pace (about 20 keys a second
// with the echo), so that the next key never lands in the paint of the last one.
constexpr int key_gap_ms = 30;

// The device side of the key measure: echoes each byte at once, a line end after every 60th.
const char* echo_program = "import os,tty\n"
                           "tty.setraw(0)\n"
                           "n=0\n"
                           "while True:\n"
                           "    b=os.read(0,1)\n"
                           "    if not b: break\n"
                           "    n+=1\n"
                           "    os.write(1,b+(b'\\r\\n' if n%60==0 else b''))\n";

struct Latency {
    std::vector<double> ms;
    double median() const { return at(0.5); }
    double p99() const { return at(0.99); }
    double at(double q) const {
        if (ms.empty()) return -1;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, size_t(q * double(s.size())))];
    }
};

// A key written to a tmux client's terminal (as a terminal emulator passes a key press on)
// until the client draws the echo there: client, server, the pane's program echoing, server,
// client.
Latency tmux_keys(int keys, const QString& dir) {
    Latency r;
    Tmux tmux(QStringLiteral("korvel-bench-keys-%1").arg(getpid()), dir);
    const QString script = dir + QStringLiteral("/echo.py");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly)) return r;
    f.write(echo_program);
    f.close();
    if (!tmux.start(QStringLiteral("exec python3 ") + script)) return r;
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    const QStringList args =
        tmux.base() + QStringList{QStringLiteral("attach"), QStringLiteral("-t"), QStringLiteral("bench")};
    std::vector<std::string> argv{"tmux"};
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return r;
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        unsetenv("TMUX");
        std::vector<char*> a;
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    char buf[65536];
    // Whatever the client draws until it has been quiet for half a second.
    const auto drain = [&](int quiet_ms) {
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, quiet_ms) <= 0) return;
            if (::read(master, buf, sizeof buf) <= 0) return;
        }
    };
    drain(500);
    DrawnText drawn;
    for (int k = 0; k < keys; ++k) {
        const char c = char('a' + k % 26);
        const auto t0 = Clock::now();
        if (::write(master, &c, 1) != 1) break;
        bool seen = false;
        while (!seen) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen = drawn.feed(buf, n, c);
        }
        if (!seen) break;
        r.ms.push_back(ms_since(t0, Clock::now()));
        drain(key_gap_ms);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ::close(master);
    return r;
}

// ---- the terminal unit alone --------------------------------------------------------------

double core_feed(const QByteArray& data) {
    term::Terminal t(24, 80, 10000);
    const auto t0 = Clock::now();
    for (qsizetype off = 0; off < data.size(); off += 65536) {
        t.feed(
            std::string_view(data.constData() + off, size_t(std::min<qsizetype>(65536, data.size() - off))));
        (void)t.take_changes();
        (void)t.take_output();
    }
    const double secs = ms_since(t0, Clock::now()) / 1000.0;
    bool shown = false;
    for (int i = 0; i < t.rows(); ++i)
        shown = shown || QByteArray::fromStdString(t.text(i)).contains(end_marker);
    if (!shown) std::printf("  the terminal unit's screen lacks the end marker\n");
    return data.size() / 1e6 / secs;
}

// ---- the parts run in their own process ---------------------------------------------------
// Each window measure runs in a fresh process: its memory is its own, and the key measure
// needs the X platform while the floods run offscreen.

int run_child(const QStringList& args);

// What the parts in their own processes left in the results file.
void read_results(QMap<QByteArray, double>& f, const QString& results) {
    QFile in(results);
    if (in.open(QIODevice::ReadOnly))
        for (const QByteArray& line : in.readAll().split('\n'))
            if (line.contains(' ')) {
                const QByteArray key = line.split(' ').first();
                const double v = line.split(' ').last().toDouble();
                // Over rounds: the best rate, the longest stall.
                f[key] = (key.endsWith("_mbps") || key.endsWith("_stall")) && f.contains(key)
                             ? std::max(f[key], v)
                             : v;
            }
}

// The goals beside the figures of this run that they are about.
void print_goals(QMap<QByteArray, double> f, const QString& results) {
    read_results(f, results);
    std::printf("\ngoals, with this run's figures\n");
    const auto goal = [](const char* what, bool met, const QString& figures) {
        std::printf("  %-50s %-8s %s\n", what, met ? "met" : "NOT met", qPrintable(figures));
    };
    if (f.contains("terminal_mbps") && f.contains("tmux_mbps"))
        goal("terminal mode at least tmux's rate", f["terminal_mbps"] >= f["tmux_mbps"],
             QStringLiteral("%1 vs %2 MB/s")
                 .arg(f["terminal_mbps"], 0, 'f', 1)
                 .arg(f["tmux_mbps"], 0, 'f', 1));
    if (f.contains("terminal_mbps") && f.contains("text_mbps"))
        goal("terminal mode at least half the text view's rate", f["terminal_mbps"] >= f["text_mbps"] / 2,
             QStringLiteral("%1 vs %2 / 2 MB/s")
                 .arg(f["terminal_mbps"], 0, 'f', 1)
                 .arg(f["text_mbps"], 0, 'f', 1));
    if (f.contains("terminal_stall"))
        goal("terminal mode's longest stall under 100 ms", f["terminal_stall"] < 100,
             QStringLiteral("%1 ms (the text view's longest in the same rounds: %2 ms)")
                 .arg(f["terminal_stall"])
                 .arg(f.value("text_stall")));
    if (f.contains("memory_100000"))
        goal("at 100,000 lines at most 100 MB above idle", f["memory_100000"] * 1.048576 <= 100,
             QStringLiteral("%1 MiB").arg(f["memory_100000"], 0, 'f', 1));
    if (f.contains("keys_median"))
        goal("key to screen: median at most 5 ms", f["keys_median"] <= 5,
             QStringLiteral("%1 ms (tmux %2 ms)")
                 .arg(f["keys_median"], 0, 'f', 2)
                 .arg(f.value("tmux_keys_median"), 0, 'f', 2));
    if (f.contains("keys_p99"))
        goal("key to screen: 99th percentile at most 20 ms", f["keys_p99"] <= 20,
             QStringLiteral("%1 ms (tmux %2 ms)")
                 .arg(f["keys_p99"], 0, 'f', 2)
                 .arg(f.value("tmux_keys_p99"), 0, 'f', 2));
}

// Runs this program with args (a part in its own process) and passes its lines on.
bool child(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
           int timeout_ms = 900000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel); // the window's log lines left out
    p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        std::printf("  %s: timed out\n", qPrintable(args.join(QLatin1Char(' '))));
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--child") {
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return run_child(args);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const QString part = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("all");
    const int rounds = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 1;
    const auto wanted = [&](const char* p) {
        return part == QStringLiteral("all") || part == QLatin1String(p);
    };
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString results = dir.path() + QStringLiteral("/results");
    qputenv("KORVEL_BENCH_RESULTS", results.toLocal8Bit());
    QMap<QByteArray, double> figures;

    const Recording rec = recording();
    if (rec.top.size() < 1000 || rec.vim.size() < 1000)
        std::printf("the recording of top or vim is missing (are procps and vim installed?)\n");
    const qint64 size = mb * 1000 * 1000;
    const QByteArray data = make_flood(rec, size);
    {
        QFile f(flood_path(size));
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::printf("cannot write %s\n", qPrintable(flood_path(size)));
            return 1;
        }
    }
    std::printf(
        "terminal mode benchmark: %.1f MB of console output (top %lld bytes and vim %lld bytes recorded "
        "at 80x24,\na colour log; %lld repetitions with marker lines), in %s\n",
        data.size() / 1e6, qint64(rec.top.size()), qint64(rec.vim.size()),
        qint64(data.count("KORVEL-BENCH-MARK")), qPrintable(flood_path(size)));
    bool ok = true;

    if (wanted("core") || wanted("tmux")) {
        std::printf("\nthroughput of the emulators alone                            MB/s\n");
        if (wanted("core"))
            std::printf("%-58s %8.1f\n", "Korvel's terminal unit: Terminal::feed, 64 KiB pieces",
                        core_feed(data));
        const TmuxFlood t = tmux_flood(data, dir.path());
        std::printf("%-58s %8.1f%s\n", "tmux 3.3a: cat on a pty into a pane, until capture-pane", t.mbps,
                    t.complete ? "" : "  (end marker never shown)");
        ok = ok && t.complete;
    }

    if (wanted("window")) {
        std::printf("\nthe window on a pseudo-terminal (offscreen)                  MB/s   max stall ms\n");
        // Rounds in turn, so that a busy spell of the machine falls on all of them alike.
        for (int round = 1; round <= rounds; ++round) {
            if (rounds > 1) std::printf("round %d\n", round);
            ok = child({QStringLiteral("flood"), QStringLiteral("terminal"), flood_path(size)}) && ok;
            ok = child({QStringLiteral("flood"), QStringLiteral("text"), flood_path(size)}) && ok;
            ok = child({QStringLiteral("flood"), QStringLiteral("text-colours"), flood_path(size)}) && ok;
            // tmux at the size the window's terminal had (its smallest height is above 24 rows).
            QMap<QByteArray, double> size_of;
            read_results(size_of, results);
            const int cols = int(size_of.value("terminal_cols", 80)),
                      rows = int(size_of.value("terminal_rows", 24));
            const TmuxFlood t = tmux_flood(data, dir.path(), cols, rows);
            std::printf(
                "%-58s %8.1f%s\n",
                qPrintable(QStringLiteral("tmux 3.3a, the same bytes, same run, %1x%2").arg(cols).arg(rows)),
                t.mbps, t.complete ? "" : "  (end marker never shown)");
            ok = ok && t.complete;
            figures["tmux_mbps"] = std::max(figures.value("tmux_mbps"), t.mbps);
        }
    }

    if (wanted("memory")) {
        std::printf("\nresident memory, terminal mode, after a flood filling the scrollback\n");
        std::printf("%-20s %12s %12s %12s %12s\n", "scrollback lines", "idle MiB", "filled MiB", "added MiB",
                    "lines kept");
        ok = child({QStringLiteral("memory"), QStringLiteral("10000")}) && ok;
        ok = child({QStringLiteral("memory"), QStringLiteral("100000")}) && ok;
    }

    if (wanted("keys")) {
        const int keys = 1000;
        std::printf("\nkey to screen, %d keys, the device echoing each at once       median ms    p99 ms\n",
                    keys);
        QProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
        QByteArray number;
        QElapsedTimer t;
        t.start();
        while (xvfb.waitForStarted(5000) && !number.contains('\n') && t.elapsed() < 10000) {
            xvfb.waitForReadyRead(200);
            number += xvfb.readAllStandardOutput();
        }
        if (number.contains('\n')) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"),
                       QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            ok = child({QStringLiteral("keys"), QString::number(keys)}, env) && ok;
        } else {
            std::printf("  Xvfb did not start\n");
            ok = false;
        }
        xvfb.terminate();
        xvfb.waitForFinished(5000);
        const Latency l = tmux_keys(keys, dir.path());
        figures["tmux_keys_median"] = l.median();
        figures["tmux_keys_p99"] = l.p99();
        std::printf("%-58s %10.2f %9.2f%s\n", "tmux 3.3a: byte into an attached client's pty, echo drawn",
                    l.median(), l.p99(), int(l.ms.size()) == keys ? "" : "  (incomplete)");
    }
    print_goals(figures, results);
    return ok ? 0 : 1;
}

namespace {

// ---- the window ---------------------------------------------------------------------------

// Sizes the window so that the terminal has tmux's 80x24 and the recording's full-screen
// programs draw as they were recorded (as far as the window's smallest size allows).
void fit_80x24(MainWindow& w) {
    auto* tv = w.findChild<TerminalView*>();
    if (!tv) return;
    for (int i = 0; i < 4; ++i) {
        const term::Terminal& t = tv->terminal();
        if (t.cols() == 80 && t.rows() == 24) return;
        const QSizeF cell = tv->cell_size();
        w.resize(w.width() + int(std::ceil((80 - t.cols()) * cell.width())),
                 w.height() + int((24 - t.rows()) * cell.height()));
        QTest::qWait(100);
    }
}

// The flood through the real window: a pty into com() (serial layer, receive thread), the
// terminal view or the text view, the GUI loop turning.
int window_flood(const QString& mode, const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 1;
    const QByteArray data = f.readAll();
    const qint64 size = data.size();
    const bool terminal = mode == QStringLiteral("terminal");
    config::set(config::key::terminal_mode, terminal);
    config::set(config::key::ansi_colors, mode == QStringLiteral("text-colours"));

    xpeer::Pty pty;
    if (!pty.open()) return 1;
    const int master = pty.master;
    auto window = std::make_unique<MainWindow>();
    window->show();
    ContentWidget* view = window->content_widget;
    QTest::qWait(200);
    if (terminal) fit_80x24(*window);

    qint64 delivered = 0;
    qint64 chunks = 0; // pieces the receive thread handed to the GUI thread
    QObject counter;
    QObject::connect(com().recv_thread, &SerialReceiveThread::received, &counter,
                     [&delivered, &chunks](const QByteArray&, int n) {
                         delivered += n;
                         ++chunks;
                     });
    com().recv_cnt = 0;
    com().timeout = 0.01;
    com().port = pty.path().toStdString();
    com().open();

    const auto done = [&]() -> bool {
        if (delivered < size) return false;
        if (terminal) {
            auto* tv = window->findChild<TerminalView*>();
            if (!tv) return false;
            const term::Terminal& t = tv->terminal();
            for (int i = 0; i < t.rows(); ++i)
                if (QByteArray::fromStdString(t.text(i)).contains(end_marker)) return true;
            return false;
        }
        return !view->update_text_pending();
    };

    StallMeter meter(10);
    std::atomic<qint64> written{0};
    std::thread writer([&] {
        qint64 off = 0;
        while (off < size) {
            const ssize_t n =
                ::write(master, data.constData() + off, size_t(std::min<qint64>(65536, size - off)));
            if (n > 0) {
                off += n;
                written = off;
            } else if (errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
    });
    QElapsedTimer wall;
    wall.start();
    QElapsedTimer still;
    still.start();
    qint64 seen = -1;
    bool gave_up = false;
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (delivered != seen || written < size) {
            seen = delivered;
            still.restart();
        }
        if (still.elapsed() > 30000 || wall.elapsed() > 900000) {
            gave_up = true;
            break;
        }
    }
    const double secs = wall.elapsed() / 1000.0;
    writer.join();
    const qint64 stall = meter.longest_stall();
    com().close();
    window->release();
    const char* label = terminal ? "terminal mode, until the end marker is on its screen"
                        : mode == QStringLiteral("text")
                            ? "text view (terminal mode off, default options), all shown"
                            : "text view with ANSI colours on, all shown";
    std::printf(
        "%-58s %8.1f %10lld  %lld chunks of %.0f bytes%s\n", label, size / 1e6 / secs, stall, chunks,
        chunks ? double(delivered) / double(chunks) : 0.0,
        gave_up
            ? qPrintable(
                  QStringLiteral("  (gave up: %1 of %2 bytes reached the window)").arg(delivered).arg(size))
            : "");
    if (terminal)
        if (auto* tv = window->findChild<TerminalView*>()) {
            result("terminal_cols", tv->terminal().cols());
            result("terminal_rows", tv->terminal().rows());
            std::printf("%-58s %s\n", "",
                        qPrintable(QStringLiteral("(its screen %1x%2)")
                                       .arg(tv->terminal().cols())
                                       .arg(tv->terminal().rows())));
        }
    result(qPrintable(mode + QStringLiteral("_mbps")), size / 1e6 / secs);
    result(qPrintable(mode + QStringLiteral("_stall")), double(stall));
    window.reset();
    return gave_up ? 1 : 0;
}

int window_memory(int lines) {
    config::set(config::key::terminal_mode, true);
    config::set(config::key::terminal_scrollback, lines);
    xpeer::Pty pty;
    if (!pty.open()) return 1;
    auto window = std::make_unique<MainWindow>();
    window->show();
    QTest::qWait(200);
    fit_80x24(*window);
    com().timeout = 0.01;
    com().port = pty.path().toStdString();
    com().open();
    // Made before the idle figure, so that it is in both.
    const QByteArray data = colour_log(lines + 2000) + "\x1b[0m\r\n" + end_marker + "\r\n";
    QTest::qWait(1000);
    const long idle = rss_kib();
    auto* tv = window->findChild<TerminalView*>();
    if (!tv) return 1;
    std::thread writer([&] {
        qint64 off = 0;
        while (off < data.size()) {
            const ssize_t n = ::write(pty.master, data.constData() + off,
                                      size_t(std::min<qint64>(65536, data.size() - off)));
            if (n > 0)
                off += n;
            else if (errno != EAGAIN && errno != EINTR)
                break;
        }
    });
    const auto shown = [&] {
        const term::Terminal& t = tv->terminal();
        for (int i = 0; i < t.rows(); ++i)
            if (QByteArray::fromStdString(t.text(i)).contains(end_marker)) return true;
        return false;
    };
    const bool ok = QTest::qWaitFor(shown, 300000);
    writer.join();
    QTest::qWait(500);
    const long filled = rss_kib();
    std::printf("%-20d %12.1f %12.1f %12.1f %12d%s\n", lines, idle / 1024.0, filled / 1024.0,
                (filled - idle) / 1024.0, tv->terminal().scrollback_size(),
                ok ? "" : "  (end marker never shown)");
    result(qPrintable(QStringLiteral("memory_%1").arg(lines)), (filled - idle) / 1024.0);
    com().close();
    window->release();
    window.reset();
    return ok ? 0 : 1;
}

using xdo_new_fn = void* (*)(const char*);
using xdo_keys_fn = int (*)(const void*, unsigned long, const char*, unsigned int);

// xdotool's key press (its library, so that no process start is timed) into the focused
// terminal view; the device echoes at once; timed until the view paints the echo.
int window_keys(int keys) {
    void* lib = dlopen("libxdo.so.3", RTLD_NOW);
    const auto xdo_new = lib ? reinterpret_cast<xdo_new_fn>(dlsym(lib, "xdo_new")) : nullptr;
    const auto xdo_keys =
        lib ? reinterpret_cast<xdo_keys_fn>(dlsym(lib, "xdo_send_keysequence_window")) : nullptr;
    if (!xdo_new || !xdo_keys) {
        std::printf("  xdotool's library (libxdo.so.3) is missing\n");
        return 1;
    }
    void* xdo = xdo_new(nullptr);
    config::set(config::key::terminal_mode, true);
    xpeer::Pty pty;
    if (!pty.open()) return 1;
    auto window = std::make_unique<MainWindow>();
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get(), 10000)) std::printf("  the window never became active\n");
    fit_80x24(*window);
    auto* tv = window->findChild<TerminalView*>();
    if (!tv) return 1;
    com().timeout = 0.01;
    com().port = pty.path().toStdString();
    com().open();
    tv->setFocus();
    QTest::qWait(500);

    // The device: each byte echoed at once, a line end after every 60th.
    std::atomic<bool> running{true};
    std::atomic<Clock::rep> echoed{0}; // when the device read the last key
    std::thread device([&] {
        int n = 0;
        char buf[256];
        while (running) {
            pollfd p{pty.master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::read(pty.master, buf, sizeof buf);
            if (got > 0) echoed = Clock::now().time_since_epoch().count();
            for (ssize_t i = 0; i < got; ++i) {
                QByteArray echo(1, buf[i]);
                if (++n % 60 == 0) echo += "\r\n";
                (void)!::write(pty.master, echo.constData(), size_t(echo.size()));
            }
        }
    });
    const QByteArray clear = "\x1b[H\x1b[2J";
    (void)!::write(pty.master, clear.constData(), size_t(clear.size()));
    QTest::qWait(300);

    // Stamps taken on the GUI thread: the key event reaching the view; the paint of its
    // viewport that starts with the echo on the terminal's screen; and "drawn", a call queued
    // from that paint, which runs once the paint and its flush to the X server are done.
    struct Hook : QObject {
        const term::Terminal* t = nullptr;
        QWidget* viewport = nullptr;
        int expect_col = -1;
        char32_t expect = 0;
        bool pressed = false, painted = false, drawn = false;
        Clock::time_point press, paint, done;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && !pressed) {
                pressed = true;
                press = Clock::now();
            } else if (e->type() == QEvent::Paint && o == viewport && !painted) {
                const term::Terminal::Cursor c = t->cursor();
                bool shown = c.col == expect_col;
                if (shown && expect_col > 0) {
                    const term::Line l = t->line(c.row);
                    shown = l.cells.size() >= size_t(c.col) && l.cells[size_t(c.col - 1)].ch == expect;
                }
                if (shown) {
                    painted = true;
                    paint = Clock::now();
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            done = Clock::now();
                            drawn = true;
                        },
                        Qt::QueuedConnection);
                }
            }
            return QObject::eventFilter(o, e);
        }
    } hook;
    hook.t = &tv->terminal();
    hook.viewport = tv->viewport();
    tv->installEventFilter(&hook);
    tv->viewport()->installEventFilter(&hook);

    QTimer wake; // the wait below never sleeps longer than this
    wake.start(50);
    Latency total, to_press, to_device, to_paint;
    for (int k = 1; k <= keys; ++k) {
        const char c = char('a' + (k - 1) % 26);
        hook.pressed = hook.painted = hook.drawn = false;
        hook.expect = char32_t(c);
        hook.expect_col = k % 60;
        const char name[2] = {c, 0};
        const auto t0 = Clock::now();
        xdo_keys(xdo, 0, name, 0);
        QElapsedTimer wait;
        wait.start();
        while (!hook.drawn && wait.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!hook.drawn) {
            std::printf("  key %d: no echo painted within 2 s\n", k);
            break;
        }
        total.ms.push_back(ms_since(t0, hook.done));
        to_paint.ms.push_back(ms_since(t0, hook.paint));
        if (hook.pressed) to_press.ms.push_back(ms_since(t0, hook.press));
        to_device.ms.push_back(ms_since(t0, Clock::time_point(Clock::duration(echoed.load()))));
        QTest::qWait(key_gap_ms);
    }
    running = false;
    device.join();
    std::printf("%-58s %10.2f %9.2f\n", "Korvel: xdotool key press to the echo drawn (Xvfb)", total.median(),
                total.p99());
    std::printf("%-58s %10.2f %9.2f\n", "  to the key event reaching the view", to_press.median(),
                to_press.p99());
    std::printf("%-58s %10.2f %9.2f\n", "  to the device reading the key (it echoes at once)",
                to_device.median(), to_device.p99());
    std::printf("%-58s %10.2f %9.2f\n", "  to the start of the paint showing the echo", to_paint.median(),
                to_paint.p99());
    com().close();
    window->release();
    window.reset();
    result("keys_median", total.median());
    result("keys_p99", total.p99());
    return int(total.ms.size()) == keys ? 0 : 1;
}

int run_child(const QStringList& args) {
    int argc = 1;
    char name[] = "bench_terminal";
    char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("DISPLAY") || args.value(0) != QStringLiteral("keys"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    QApplication app(argc, argv);
    fixture::start_program(dir.path());
    int rc = 1;
    if (args.value(0) == QStringLiteral("flood"))
        rc = window_flood(args.value(1), args.value(2));
    else if (args.value(0) == QStringLiteral("memory"))
        rc = window_memory(args.value(1).toInt());
    else if (args.value(0) == QStringLiteral("keys"))
        rc = window_keys(args.value(1).toInt());
    fixture::stop_program();
    return rc;
}

} // namespace
