// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// XMODEM send speed: 1 MiB to lrzsz's rx, beside lrzsz's own sender sx to the
// same receiver on the same kind of line in the same run; YMODEM batch send of the
// same file to rb beside lrzsz's sb. Prints figures only,
// each with the path it measures:
//   - a user's transfer: the file send panel in XMODEM mode, Send pressed, through
//     the program's port (com() opened on a pty, as the side bar opens it), rx
//     on the far end of a relayed pty line (xpeer::RxLine); sx on the same line;
//   - lower level, the sender object (XMODEM) alone on the lines below, without
//     port or panel;
//   - the sender's own work with a receiver in the same process;
//   - raw writes into a pty: the test line, SerialPort::write through com(), cat.
//
//   bench_xmodem [repeats [-v]]   (default 3; the best run of each is printed,
//                                  with -v every run too)
//
// Lines between the sender object and rx (lower-level figures):
//   pty    rx on the slave side of a pty; a relay on the master side passes
//          the sender's writes on only once rx has discarded its input after
//          its last answer. rx does that discard right after every answer; a
//          sender quick enough to get its next block into the pty before it
//          loses the block and stalls the transfer (sx does too, now and then).
//          A serial cable cannot deliver that early; the relay makes the pty
//          behave the same. Both senders reach the relay through the same kind
//          of socket, so both pay the same extra hop.
//   socket rx straight on one end of a socket pair: its discards do nothing,
//          and the kernel's pty work is out of the figures. Closest to the
//          senders' own cost.
#include "com.h"
#include "file_receive.h"
#include "file_send_widget.h"
#include "program_fixture.h"
#include "stall_meter.h"
#include "xmodem.h"
#include "xmodem_peer.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

QByteArray random_bytes(qsizetype n) {
    std::mt19937 gen(12345);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen() & 0xFF);
    return b;
}

bool received_ok(const QString& path, const QByteArray& data, int packet) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray got = f.readAll();
    if (!got.startsWith(data) || got.size() - data.size() >= packet) return false;
    for (qsizetype i = data.size(); i < got.size(); ++i)
        if (got[i] != '\x1A') return false;
    return true;
}

// Waits for a child on a thread of its own, so that its end is timed while
// the sender still runs.
struct Reaper {
    pid_t pid;
    int status = -1;
    std::atomic<bool> done{false};
    Clock::time_point ended;
    std::thread t;
    explicit Reaper(pid_t p) : pid(p) {
        t = std::thread([this] {
            int st = 0;
            waitpid(pid, &st, 0);
            ended = Clock::now();
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            done.store(true);
        });
    }
    ~Reaper() {
        if (t.joinable()) join_within(0);
    }
    // Waits up to `ms` for the end; kills the child when it has not come.
    bool join_within(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (!done.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const bool in_time = done.load();
        if (!in_time) kill(pid, SIGKILL);
        t.join();
        return in_time;
    }
};

// Relay counts, for -v: writes held back until rx's discard came, and writes
// let go after waiting in vain.
std::atomic<int> g_held{0}, g_released_unflushed{0};
// Passes bytes between a sender's socket and the pty master (packet mode),
// holding the sender's writes back until rx has discarded its input.
class Relay {
public:
    Relay(int sender_fd, int master_fd) : m_s(sender_fd), m_m(master_fd) {
        int on = 1;
        ioctl(m_m, TIOCPKT, &on);
        m_t = std::thread([this] { run(); });
    }
    ~Relay() {
        m_stop.store(true);
        m_t.join();
    }

private:
    void run() {
        std::vector<char> buf(1 << 16);
        QByteArray held;
        bool flushed = false;
        bool had_to_wait = false;
        Clock::time_point held_since;
        while (!m_stop.load()) {
            pollfd p[2] = {{m_s, POLLIN, 0}, {m_m, POLLIN | POLLPRI, 0}};
            if (::poll(p, 2, held.isEmpty() ? 20 : 1) < 0) continue;
            if (p[1].revents & (POLLIN | POLLPRI)) {
                const ssize_t r = ::read(m_m, buf.data(), buf.size());
                if (r > 0) {
                    if (buf[0] == TIOCPKT_DATA)
                        xpeer::write_all(m_s, buf.data() + 1, r - 1);
                    else if (buf[0] & TIOCPKT_FLUSHREAD)
                        flushed = true;
                }
            }
            if (held.isEmpty() && (p[0].revents & POLLIN)) {
                const ssize_t r = ::read(m_s, buf.data(), buf.size());
                if (r > 0) {
                    held = QByteArray(buf.data(), r);
                    held_since = Clock::now();
                    had_to_wait = !flushed;
                }
            }
            if (!held.isEmpty() && (flushed || Clock::now() - held_since > std::chrono::milliseconds(50))) {
                if (!flushed)
                    ++g_released_unflushed;
                else if (had_to_wait)
                    ++g_held;
                flushed = false;
                xpeer::write_all(m_m, held.constData(), held.size());
                held.clear();
            }
        }
    }

    int m_s, m_m;
    std::atomic<bool> m_stop{false};
    std::thread m_t;
};

enum class Wire { Pty, Socket, PtyDirect };

struct Run {
    double rx_done = 0; // start to rx's exit
    bool ok = false;    // rx exited 0 and the file arrived whole
    bool acked = false; // the sender saw the last ACK
};

// One transfer of `src` to rx; the sender is sx when `sx` is given, else ours.
Run transfer(Wire wire, const QString& rx, const QString& sx, const QString& dir, const QString& src,
             const QByteArray& data, bool one_k) {
    const int packet = one_k ? 1024 : 128;
    const QString out = QStringLiteral("received-%1.bin").arg(packet);
    QFile::remove(dir + QLatin1Char('/') + out);

    xpeer::Pty pty;
    int sp[2] = {-1, -1};
    int rx_fd = -1, sender_fd = -1;
    std::unique_ptr<Relay> relay;
    if (wire == Wire::Socket) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return {};
        rx_fd = sp[0];
        sender_fd = sp[1];
    } else {
        if (!pty.open()) return {};
        rx_fd = pty.slave;
        if (wire == Wire::Pty) {
            // Message boundaries keep a block whole on its way through the relay.
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sp) != 0) return {};
            relay = std::make_unique<Relay>(sp[0], pty.master);
            sender_fd = sp[1];
        } else {
            sender_fd = pty.master;
        }
    }
    const auto close_sockets = [&] {
        relay.reset();
        for (int fd : sp)
            if (fd >= 0) ::close(fd);
    };

    const QStringList rx_argv{
        rx, QStringLiteral("-X"), QStringLiteral("-b"), QStringLiteral("-c"), QStringLiteral("-q"), out};
    Run run;
    const auto start = Clock::now();
    Reaper r(xpeer::spawn(rx_argv, rx_fd, dir));
    if (!sx.isEmpty()) {
        QStringList sx_argv{sx, QStringLiteral("-X"), QStringLiteral("-b"), QStringLiteral("-q")};
        if (one_k) sx_argv << QStringLiteral("-k");
        sx_argv << src;
        Reaper s(xpeer::spawn(sx_argv, sender_fd, dir));
        if (!r.join_within(120000)) {
            close_sockets();
            return {};
        }
        // sx waits long for an ACK that rx threw away on exit; once rx is
        // gone nothing more can come.
        run.acked = s.join_within(3000) && s.status == 0;
    } else {
        QFile file(src);
        file.open(QIODevice::ReadOnly);
        xpeer::Line line(sender_fd, wire == Wire::PtyDirect);
        XMODEM x(line.getc_fn(), line.putc_fn());
        x.mode = one_k ? QStringLiteral("xmodem1k") : QStringLiteral("xmodem");
        run.acked = x.send(&file, file.size(), 16, 2.0);
        if (!r.join_within(120000)) {
            close_sockets();
            return {};
        }
    }
    close_sockets();
    run.rx_done = secs(start, r.ended);
    run.ok = r.status == 0 && received_ok(dir + QLatin1Char('/') + out, data, packet);
    return run;
}

// One YMODEM batch of `src` (one file) to rb; the sender is sb when `sb` is given,
// else ours. rb writes into a folder of its own, whose file is then checked.
Run ymodem_transfer(Wire wire, const QString& rb, const QString& sb, const QString& dir, const QString& src,
                    const QByteArray& data) {
    const QString in = dir + QStringLiteral("/ymodem-in");
    QDir(in).removeRecursively();
    QDir().mkpath(in);

    xpeer::Pty pty;
    int sp[2] = {-1, -1};
    int rb_fd = -1, sender_fd = -1;
    std::unique_ptr<Relay> relay;
    if (wire == Wire::Socket) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return {};
        rb_fd = sp[0];
        sender_fd = sp[1];
    } else {
        if (!pty.open()) return {};
        rb_fd = pty.slave;
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sp) != 0) return {};
        relay = std::make_unique<Relay>(sp[0], pty.master);
        sender_fd = sp[1];
    }
    const auto close_sockets = [&] {
        relay.reset();
        for (int fd : sp)
            if (fd >= 0) ::close(fd);
    };

    Run run;
    const auto start = Clock::now();
    Reaper r(xpeer::spawn({rb, QStringLiteral("-b"), QStringLiteral("-q")}, rb_fd, in));
    if (!sb.isEmpty()) {
        Reaper s(xpeer::spawn({sb, QStringLiteral("-b"), QStringLiteral("-k"), QStringLiteral("-q"), src},
                              sender_fd, dir));
        if (!r.join_within(120000)) {
            close_sockets();
            return {};
        }
        run.acked = s.join_within(3000) && s.status == 0;
    } else {
        QFile file(src);
        file.open(QIODevice::ReadOnly);
        xpeer::Line line(sender_fd, false);
        XMODEM x(line.getc_fn(), line.putc_fn());
        x.mode = QStringLiteral("ymodem");
        QList<XMODEM::BatchFile> files{{QFileInfo(src).fileName(), &file, file.size()}};
        run.acked = x.send_batch(files, 16, 2.0);
        if (!r.join_within(120000)) {
            close_sockets();
            return {};
        }
    }
    close_sockets();
    run.rx_done = secs(start, r.ended);
    QFile got(in + QLatin1Char('/') + QFileInfo(src).fileName());
    run.ok = r.status == 0 && got.open(QIODevice::ReadOnly) && got.readAll() == data;
    return run;
}

// A user's transfer of `src` to rx: the port opened on the sender's side of an
// RxLine, the file send panel in XMODEM mode (1K blocks with `one_k`), Send pressed
// and rx started once the panel waits for it. With `sx` given, the peer: sx to rx on a pty behind the same
// kind of relay, reaching it through a socket (on a pty of its own, sx discards its input after a block and
// with it an answer that came that early, and stalls; a serial line's delay keeps that from happening).
// `stall_ms` gets the longest GUI stall during the panel's transfer.
Run line_transfer(const QString& rx, const QString& sx, const QString& dir, const QString& src,
                  const QByteArray& data, bool one_k, qint64* stall_ms = nullptr) {
    if (!sx.isEmpty()) return transfer(Wire::Pty, rx, sx, dir, src, data, one_k);
    const int packet = one_k ? 1024 : 128;
    const QString out = QStringLiteral("received-%1.bin").arg(packet);
    QFile::remove(dir + QLatin1Char('/') + out);
    xpeer::RxLine line;
    if (!line.open()) return {};
    std::unique_ptr<FileSendWidget> panel;
    {
        com().port = line.port_name().toStdString();
        try {
            com().open();
        } catch (const std::exception& e) {
            std::printf("  (the port could not open the pty: %s)\n", e.what());
            return {};
        }
        panel = std::make_unique<FileSendWidget>(nullptr);
        panel->send_mode->setCurrentText(one_k ? QStringLiteral("xmodem1k") : QStringLiteral("xmodem"));
        panel->timeout->setText(QStringLiteral("2"));
        panel->input_file->setText(src);
    }
    const QStringList rx_argv{
        rx, QStringLiteral("-X"), QStringLiteral("-b"), QStringLiteral("-c"), QStringLiteral("-q"), out};
    Run run;
    // As a user does it: Send first (the panel discards what the port holds before it
    // starts), then rx once the panel waits for its start byte.
    StallMeter meter(10);
    panel->send_btn->click();
    {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (panel->text->toPlainText().startsWith(QStringLiteral("Begin start"))) loop.quit();
        });
        check.start(5);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const auto start = Clock::now();
    Reaper r(xpeer::spawn(rx_argv, line.rx_fd(), dir));
    {
        // Until rx has exited and the panel is idle again; the loop sleeps between events,
        // as the program's does.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            const bool over = r.done.load() && panel->send_btn->isEnabled();
            if (over || Clock::now() - start > std::chrono::seconds(30)) loop.quit();
        });
        check.start(5);
        loop.exec();
        if (stall_ms) *stall_ms = meter.longest_stall();
        run.acked =
            panel->text->toPlainText().endsWith(QStringLiteral("Transmission successful (ACK received).\n"));
        com().close();
        // A transfer still under way ends with the port; the panel goes only once it is idle.
        for (int i = 0; i < 1000 && !panel->send_btn->isEnabled(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        fixture::finish_tasks(5000);
        if (!r.join_within(0)) return {};
    }
    run.rx_done = secs(start, r.ended);
    run.ok = r.status == 0 && received_ok(dir + QLatin1Char('/') + out, data, packet);
    return run;
}

// Reads the far end of a pty until `total` bytes have come; gives the time
// the last one arrived.
Clock::time_point drain(int fd, qint64 total) {
    std::vector<char> buf(1 << 16);
    qint64 got = 0;
    while (got < total) {
        const ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r <= 0) break;
        got += r;
    }
    return Clock::now();
}

// 1024-byte pieces of the file, each handed to `put` as the file send panel does.
template <typename Put> double raw_pieces(const QString& src, qint64 size, int drain_fd, Put put) {
    QFile file(src);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    Clock::time_point end;
    std::thread reader([&] { end = drain(drain_fd, size); });
    const auto start = Clock::now();
    QByteArray piece(1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), 1024);
        if (n <= 0) break;
        put(n == 1024 ? piece : piece.left(n));
    }
    reader.join();
    return double(size) / 1e6 / secs(start, end);
}

double raw_fd(const QString& src, qint64 size) {
    xpeer::Pty pty;
    if (!pty.open()) return 0;
    return raw_pieces(src, size, pty.slave,
                      [&](const QByteArray& b) { xpeer::write_all(pty.master, b.constData(), b.size()); });
}

// The program's own write path: com() opened on the slave side.
double raw_com(const QString& src, qint64 size) {
    xpeer::Pty pty;
    if (!pty.open()) return 0;
    com().port = std::string(ptsname(pty.master));
    try {
        com().open();
    } catch (const std::exception& e) {
        std::printf("  (com() could not open the pty: %s)\n", e.what());
        return 0;
    }
    com().recv_thread->stop();
    const double mb = raw_pieces(src, size, pty.master, [](const QByteArray& b) { com().putc(b); });
    com().close();
    return mb;
}

double raw_cat(const QString& src, qint64 size) {
    xpeer::Pty pty;
    if (!pty.open()) return 0;
    Clock::time_point end;
    std::thread reader([&] { end = drain(pty.slave, size); });
    const auto start = Clock::now();
    xpeer::Child cat(xpeer::spawn({QStringLiteral("/bin/cat"), src}, pty.master, {}));
    reader.join();
    cat.wait(10000);
    return double(size) / 1e6 / secs(start, end);
}

// ---- Receiving: XMODEM-1K from sx, the program's receiver beside lrzsz's rx ---------------

struct ReceiveRun {
    double done = 0;       // start until the receiver is done (ours: file saved; rx: exited)
    bool ok = false;       // the receiver ended well and the file arrived whole
    bool ack_lost = false; // sx did not end well: it never saw the ACK of its EOT
};

// Ours: sx on the slave side of one pty, the receiver object on its master.
ReceiveRun receive_ours(const QString& sx, const QString& dir, const QByteArray& data) {
    const QString out = dir + QStringLiteral("/ours");
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    xpeer::Pty pty;
    if (!pty.open()) return {};
    xpeer::Line line(pty.master, false);
    FileReceive r(line.getc_fn(), line.putc_fn());
    r.folder = out;
    const auto start = Clock::now();
    Reaper sender(xpeer::spawn({sx, QStringLiteral("-k"), QStringLiteral("source.bin")}, pty.slave, dir));
    ReceiveRun run;
    const bool saved = r.receive();
    run.done = secs(start, Clock::now());
    run.ack_lost = !(sender.join_within(5000) && sender.status == 0);
    run.ok = saved && r.saved.size() == 1 && received_ok(r.saved.first(), data, 1024);
    return run;
}

// The peer: sx to rx over the relayed pty line the sender figures use (rx discards its
// input after every answer; the relay holds sx's next block until it has).
ReceiveRun receive_rx(const QString& rx, const QString& sx, const QString& dir, const QByteArray& data) {
    const QString out = dir + QStringLiteral("/rx-received.bin");
    QFile::remove(out);
    xpeer::RxLine line;
    if (!line.open()) return {};
    const auto start = Clock::now();
    Reaper receiver(xpeer::spawn({rx, QStringLiteral("-X"), QStringLiteral("-b"), QStringLiteral("-c"),
                                  QStringLiteral("rx-received.bin")},
                                 line.rx_fd(), dir));
    Reaper sender(
        xpeer::spawn({sx, QStringLiteral("-k"), QStringLiteral("source.bin")}, line.port_fd(), dir));
    const bool rx_ok = receiver.join_within(60000) && receiver.status == 0;
    ReceiveRun run;
    run.done = secs(start, receiver.ended);
    // rx throws its terminal's output away as it exits, its last ACK at times with it.
    run.ack_lost = !(sender.join_within(5000) && sender.status == 0);
    run.ok = rx_ok && received_ok(out, data, 1024);
    return run;
}

void receive_figures(const QString& rx, const QString& sx, const QString& dir, const QByteArray& data,
                     int repeats, bool verbose) {
    if (rx.isEmpty() || sx.isEmpty()) {
        std::printf("\nlrzsz's rx and sx are not both installed; no receive figures\n");
        return;
    }
    std::printf(
        "\nXMODEM-1K receive of 1 MiB from `sx -k`, CRC; best of %d; seconds from sx's start until the\n"
        "receiver is done (ours: file saved; rx: exited; rx waits ~1 s after the EOT before it exits).\n"
        "ours: the receiver object on the master of the pty whose slave is sx's; rx: on its own pty,\n"
        "behind the relay that holds sx's bytes until rx has discarded its input (as above)\n",
        repeats);
    double best[2] = {1e30, 1e30}; // ours, rx
    int failed[2] = {0, 0}, lost[2] = {0, 0};
    QString every[2];
    for (int i = 0; i < repeats; ++i) {
        // Interleaved, so that a busy moment of the machine hits both.
        const ReceiveRun runs[2] = {receive_ours(sx, dir, data), receive_rx(rx, sx, dir, data)};
        for (int k = 0; k < 2; ++k) {
            every[k] += QStringLiteral(" %1").arg(runs[k].done, 0, 'f', 3);
            lost[k] += runs[k].ok && runs[k].ack_lost;
            if (runs[k].ok)
                best[k] = std::min(best[k], runs[k].done);
            else
                ++failed[k];
        }
    }
    const auto shown = [](double v) {
        return v < 1e30 ? QString::number(v, 'f', 3) : QStringLiteral("failed");
    };
    std::printf("%-10s %12s %9s %17s\n", "receiver", "seconds", "failed", "sx lost last ACK");
    const char* names[2] = {"ours", "rx (peer)"};
    for (int k = 0; k < 2; ++k)
        std::printf("%-10s %12s %6d/%d %15d/%d\n", names[k], qPrintable(shown(best[k])), failed[k], repeats,
                    lost[k], repeats);
    if (best[0] < 1e30 && best[1] < 1e30) std::printf("ratio ours/rx: %.3f\n", best[0] / best[1]);
    if (verbose)
        std::printf("        every run: ours%s | rx%s\n", qPrintable(every[0]), qPrintable(every[1]));
}
// ---- end of receiving ----------------------------------------------------------------------

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const bool verbose = argc > 2 && std::string(argv[2]) == "-v";
    const QString rx = xpeer::find_program({QStringLiteral("rx"), QStringLiteral("lrx")});
    const QString sx = xpeer::find_program({QStringLiteral("sx"), QStringLiteral("lsx")});
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    QApplication app(argc, argv);
    fixture::start_program(dir.path());

    const QByteArray data = random_bytes(1 << 20);
    const QString src = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile f(src);
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }

    if (rx.isEmpty() || sx.isEmpty()) {
        std::printf("lrzsz's rx and sx are not both installed; no transfer figures\n");
    } else {
        std::printf(
            "1 MiB to %s, CRC; best of %d; seconds from rx's start until it exits (rx waits ~1 s after "
            "the EOT)\n",
            qPrintable(rx), repeats);
        std::printf(
            "path: the file send panel in XMODEM mode through the program's port (com() on a pty), as a\n"
            "user sends, rx on a second pty behind a relay that holds the sender's bytes until rx has\n"
            "discarded its input, as a serial line's delay would; peer: sx to rx on a pty behind the same\n"
            "kind of relay, reaching it through a socket (the \"pty\" line of the lower-level figures).\n");
        std::printf("%-7s %-6s %9s %9s %7s %10s   %s\n", "line", "block", "sx", "panel", "ratio", "stall ms",
                    "runs: failed / last ACK lost");
        for (bool one_k : {false, true}) {
            double best_sx = 1e30, best_panel = 1e30;
            int failed_sx = 0, failed_panel = 0, lost_sx = 0, lost_panel = 0;
            qint64 worst_stall = 0;
            QString all_sx, all_panel;
            for (int i = 0; i < repeats; ++i) {
                // Interleaved, so that a busy moment of the machine hits both.
                qint64 stall = 0;
                const Run t = line_transfer(rx, sx, dir.path(), src, data, one_k);
                const Run o = line_transfer(rx, {}, dir.path(), src, data, one_k, &stall);
                worst_stall = std::max(worst_stall, stall);
                if (t.ok)
                    best_sx = std::min(best_sx, t.rx_done);
                else
                    ++failed_sx;
                if (o.ok)
                    best_panel = std::min(best_panel, o.rx_done);
                else
                    ++failed_panel;
                lost_sx += t.ok && !t.acked;
                lost_panel += o.ok && !o.acked;
                all_sx += QStringLiteral(" %1").arg(t.rx_done, 0, 'f', 2);
                all_panel += QStringLiteral(" %1").arg(o.rx_done, 0, 'f', 2);
            }
            // A size none of whose runs arrived whole shows no time.
            const auto shown = [](double best) {
                return best < 1e30 ? QString::number(best, 'f', 3) : QStringLiteral("failed");
            };
            const QString ratio = best_sx < 1e30 && best_panel < 1e30
                                      ? QString::number(best_panel / best_sx, 'f', 3)
                                      : QStringLiteral("-");
            std::printf("%-7s %-6s %9s %9s %7s %10lld   sx %d/%d, panel %d/%d\n", "pty",
                        one_k ? "1024" : "128", qPrintable(shown(best_sx)), qPrintable(shown(best_panel)),
                        qPrintable(ratio), worst_stall, failed_sx, lost_sx, failed_panel, lost_panel);
            if (verbose)
                std::printf("        every run: sx%s | panel%s\n", qPrintable(all_sx), qPrintable(all_panel));
        }

        std::printf(
            "\nlower level: the sender object (XMODEM) alone, without port or panel, on the lines below\n"
            "(pty: one pty, rx on its slave, the sender behind a relay on a socket; socket: rx straight on\n"
            "a socket pair); same figures as above\n");
        std::printf("%-7s %-6s %9s %9s %7s   %s\n", "line", "block", "sx", "object", "ratio",
                    "runs: failed / last ACK lost");
        struct Case {
            Wire wire;
            const char* name;
        };
        for (const Case c : {Case{Wire::Pty, "pty"}, Case{Wire::Socket, "socket"}}) {
            for (bool one_k : {false, true}) {
                double best_sx = 1e30, best_ours = 1e30;
                int failed_sx = 0, failed_ours = 0, lost_sx = 0, lost_ours = 0;
                QString all_sx, all_ours;
                for (int i = 0; i < repeats; ++i) {
                    // Interleaved, so that a busy moment of the machine hits both.
                    const Run t = transfer(c.wire, rx, sx, dir.path(), src, data, one_k);
                    const Run o = transfer(c.wire, rx, {}, dir.path(), src, data, one_k);
                    if (t.ok)
                        best_sx = std::min(best_sx, t.rx_done);
                    else
                        ++failed_sx;
                    if (o.ok)
                        best_ours = std::min(best_ours, o.rx_done);
                    else
                        ++failed_ours;
                    lost_sx += t.ok && !t.acked;
                    lost_ours += o.ok && !o.acked;
                    all_sx += QStringLiteral(" %1").arg(t.rx_done, 0, 'f', 2);
                    all_ours += QStringLiteral(" %1").arg(o.rx_done, 0, 'f', 2);
                }
                std::printf("%-7s %-6s %9.3f %9.3f %7.3f   sx %d/%d, object %d/%d\n", c.name,
                            one_k ? "1024" : "128", best_sx, best_ours, best_ours / best_sx, failed_sx,
                            lost_sx, failed_ours, lost_ours);
                if (verbose) {
                    std::printf("        every run: sx%s | ours%s\n", qPrintable(all_sx),
                                qPrintable(all_ours));
                    if (c.wire == Wire::Pty)
                        std::printf("        relay: %d writes held for rx's discard, %d let go without one\n",
                                    g_held.exchange(0), g_released_unflushed.exchange(0));
                }
            }
        }
        // Ours alone, straight on the pty master (its line waits for rx's discard itself).
        for (bool one_k : {false, true}) {
            double best_ours = 1e30;
            int failed = 0;
            for (int i = 0; i < repeats; ++i) {
                const Run o = transfer(Wire::PtyDirect, rx, {}, dir.path(), src, data, one_k);
                if (o.ok)
                    best_ours = std::min(best_ours, o.rx_done);
                else
                    ++failed;
            }
            std::printf("%-7s %-6s %9s %9.3f %7s   object %d failed (no relay)\n", "pty",
                        one_k ? "1024" : "128", "-", best_ours, "-", failed);
        }
    }

    // YMODEM: one batch of the same 1 MiB file to rb, ours beside sb.
    const QString rb = xpeer::find_program({QStringLiteral("rb"), QStringLiteral("lrb")});
    const QString sb = xpeer::find_program({QStringLiteral("sb"), QStringLiteral("lsb")});
    if (rb.isEmpty() || sb.isEmpty()) {
        std::printf("\nlrzsz's rb and sb are not both installed; no YMODEM figures\n");
    } else {
        std::printf("\nYMODEM batch of the 1 MiB file to %s (CRC, 1024-byte blocks: sb -k); best of %d; "
                    "seconds from\n"
                    "rb's start until it exits; the sender object alone on the lines above\n",
                    qPrintable(rb), repeats);
        std::printf("%-7s %9s %9s %7s %9s %9s   %s\n", "line", "sb", "ours", "ratio", "sb MB/s", "ours MB/s",
                    "runs: failed / last ACK lost");
        struct Case {
            Wire wire;
            const char* name;
        };
        for (const Case c : {Case{Wire::Pty, "pty"}, Case{Wire::Socket, "socket"}}) {
            double best_sb = 1e30, best_ours = 1e30;
            int failed_sb = 0, failed_ours = 0, lost_sb = 0, lost_ours = 0;
            QString all_sb, all_ours;
            for (int i = 0; i < repeats; ++i) {
                // Interleaved, so that a busy moment of the machine hits both.
                const Run t = ymodem_transfer(c.wire, rb, sb, dir.path(), src, data);
                const Run o = ymodem_transfer(c.wire, rb, {}, dir.path(), src, data);
                if (t.ok)
                    best_sb = std::min(best_sb, t.rx_done);
                else
                    ++failed_sb;
                if (o.ok)
                    best_ours = std::min(best_ours, o.rx_done);
                else
                    ++failed_ours;
                lost_sb += t.ok && !t.acked;
                lost_ours += o.ok && !o.acked;
                all_sb += QStringLiteral(" %1").arg(t.rx_done, 0, 'f', 2);
                all_ours += QStringLiteral(" %1").arg(o.rx_done, 0, 'f', 2);
            }
            const double mb = double(data.size()) / 1e6;
            std::printf("%-7s %9.3f %9.3f %7.3f %9.2f %9.2f   sb %d/%d, ours %d/%d\n", c.name, best_sb,
                        best_ours, best_ours / best_sb, mb / best_sb, mb / best_ours, failed_sb, lost_sb,
                        failed_ours, lost_ours);
            if (verbose)
                std::printf("        every run: sb%s | ours%s\n", qPrintable(all_sb), qPrintable(all_ours));
        }
    }

    // The sender's own work per block (reading, framing, CRC), with a receiver
    // in the same process that acknowledges every block at once.
    {
        const QByteArray big = random_bytes(qsizetype(64) << 20);
        for (bool one_k : {false, true}) {
            double best = 1e30;
            for (int i = 0; i < repeats; ++i) {
                QByteArray copy = big;
                QBuffer buf(&copy);
                buf.open(QIODevice::ReadOnly);
                const QByteArray ack(1, '\x06'), crc(1, 'C');
                bool first = true;
                qint64 written = 0;
                XMODEM x([&](qsizetype, double) { return std::exchange(first, false) ? crc : ack; },
                         [&](const QByteArray& b) { written += b.size(); });
                x.mode = one_k ? QStringLiteral("xmodem1k") : QStringLiteral("xmodem");
                const auto start = Clock::now();
                x.send(&buf, big.size(), 16, 1);
                best = std::min(best, secs(start, Clock::now()));
            }
            std::printf("%s64 MiB through the sender object alone, %s blocks, receiver in the same process: "
                        "%.0f MB/s\n",
                        one_k ? "" : "\n", one_k ? "1024-byte" : "128-byte", double(big.size()) / 1e6 / best);
        }
    }

    const qint64 raw_size = qint64(16) << 20;
    const QString raw_src = dir.filePath(QStringLiteral("raw.bin"));
    {
        QFile f(raw_src);
        f.open(QIODevice::WriteOnly);
        for (int i = 0; i < 16; ++i)
            f.write(data);
    }
    double fd_mb = 0, com_mb = 0, cat_mb = 0;
    for (int i = 0; i < repeats; ++i) {
        fd_mb = std::max(fd_mb, raw_fd(raw_src, raw_size));
        com_mb = std::max(com_mb, raw_com(raw_src, raw_size));
        cat_mb = std::max(cat_mb, raw_cat(raw_src, raw_size));
    }
    std::printf("\n16 MiB raw into a pty with a reader draining the other side, best of %d\n", repeats);
    std::printf("%-56s %8.1f MB/s\n", "1024-byte writes on the master fd (the test line)", fd_mb);
    std::printf("%-56s %8.1f MB/s\n", "1024-byte SerialPort::write straight, through com()", com_mb);
    std::printf("%-56s %8.1f MB/s\n", "cat (peer)", cat_mb);
    // Receiving (its own section).
    receive_figures(rx, sx, dir.path(), data, repeats, verbose);
    fixture::stop_program();
    return 0;
}
