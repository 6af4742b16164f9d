// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "xmodem_peer.h"

#include "errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace xpeer {

namespace {

QString os_error(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    // A read then blocks until one byte is there and returns without waiting for more.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

// Closes any earlier pair first, so opening again leaks nothing. Both ends are close-on-exec: a
// program started by spawn() keeps only the copies that dup2 puts on its standard streams.
bool Pty::open() {
    close();
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    if (!make_raw(master) || !make_raw(slave)) {
        close();
        return false;
    }
    return true;
}

void Pty::close() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    master = slave = -1;
}

QString Pty::path() const {
    char name[128];
    return master >= 0 && ptsname_r(master, name, sizeof name) == 0 ? QString::fromLocal8Bit(name)
                                                                    : QString();
}

// Packet mode has to be on before the thread starts, because run() takes the first byte of each
// read from rx's side as a status byte.
bool RxLine::open() {
    if (!m_port.open() || !m_rx.open()) return false;
    int on = 1;
    if (ioctl(m_rx.master, TIOCPKT, &on) != 0) return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

RxLine::~RxLine() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

// Passes rx's answers to the port at once but holds the sender's bytes until rx has discarded its
// input, since a block arriving before that discard would be thrown away with it. The gate shuts
// on an answer and opens on the discard report or after 50 ms.
void RxLine::run() {
    using Clock = std::chrono::steady_clock;
    // Room for the packet-mode status byte plus 8192 bytes of data.
    QByteArray buf(8193, Qt::Uninitialized);
    QByteArray held;
    bool gate_open = true;
    // rx's discard reported before the answer it follows. The kernel passes a
    // slave's written bytes on to the master through a work queue, but reports a
    // discard at once, so the report often arrives first; a gate that waited for
    // it after the answer would then hold every block for the full 50 ms.
    bool early_flush = false;
    Clock::time_point answered;
    while (!m_stop) {
        pollfd p[2] = {{m_port.master, POLLIN, 0}, {m_rx.master, POLLIN | POLLPRI, 0}};
        if (::poll(p, 2, 5) < 0) continue;
        if (p[1].revents & (POLLIN | POLLPRI)) {
            const ssize_t r = ::read(m_rx.master, buf.data(), size_t(buf.size()));
            if (r > 1 && buf[0] == TIOCPKT_DATA) {
                write_all(m_port.master, buf.constData() + 1, r - 1);
                // A discard already reported counts for this answer, so the gate stays open;
                // otherwise it shuts until the report comes.
                gate_open = early_flush;
                early_flush = false;
                answered = Clock::now();
            } else if (r > 0 && (buf[0] & TIOCPKT_FLUSHREAD)) {
                // With the gate shut, the report belongs to the last answer and is used up by
                // opening it; only with the gate open is it kept for the answer to come.
                if (gate_open) early_flush = true;
                gate_open = true;
            }
        }
        if (p[0].revents & POLLIN) {
            const ssize_t r = ::read(m_port.master, buf.data(), size_t(buf.size()));
            if (r > 0) held.append(buf.constData(), r);
        }
        // Covers an answer that no discard follows: the held bytes go out on the first pass more
        // than 50 ms after it.
        if (!gate_open && Clock::now() - answered > std::chrono::milliseconds(50)) gate_open = true;
        if (gate_open && !held.isEmpty()) {
            write_all(m_rx.master, held.constData(), held.size());
            held.clear();
            // The sender went on, so any discard seen so far belongs to answers it has had.
            early_flush = false;
        }
    }
}

QString find_program(const QStringList& names) {
    const QStringList dirs = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Names are the outer loop, so an earlier name wins even if a later one sits in an earlier
    // PATH directory.
    for (const QString& name : names)
        for (const QString& dir : dirs) {
            const QFileInfo fi(QDir(dir).filePath(name));
            if (fi.isFile() && fi.isExecutable()) return fi.absoluteFilePath();
        }
    return {};
}

Line::Line(int master_fd, bool wait_for_peer_flush, int flush_wait_ms)
    : m_fd(master_fd), m_wait_flush(wait_for_peer_flush), m_flush_wait_ms(flush_wait_ms) {
    int on = 1;
    if (m_wait_flush && ioctl(m_fd, TIOCPKT, &on) != 0) throw SerialError(os_error("TIOCPKT"));
    m_buf.resize(8193);
}

// True means "look again", not that data came: an interrupted call or a discard report also
// returns true. False is a timeout or the end of input.
bool Line::read_some(int timeout_ms) {
    pollfd p{m_fd, POLLIN | POLLPRI, 0};
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0) {
        if (errno == EINTR) return true;
        throw SerialError(os_error("poll"));
    }
    if (n == 0) return false;
    const ssize_t r = ::read(m_fd, m_buf.data(), size_t(m_buf.size()));
    if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        throw SerialError(os_error("read"));
    }
    if (r == 0) return false;
    // Packet mode: the first byte tells data from a report of the far end.
    if (!m_wait_flush || m_buf[0] == TIOCPKT_DATA) {
        // Once getc() has taken everything, the buffer starts over instead of growing for the
        // whole transfer.
        if (m_pos > 0 && m_pos == m_pending.size()) {
            m_pending.clear();
            m_pos = 0;
        }
        const int skip = m_wait_flush ? 1 : 0;
        m_pending.append(m_buf.constData() + skip, r - skip);
    } else if (m_buf[0] & TIOCPKT_FLUSHREAD) {
        m_flushed = true;
    }
    return true;
}

// Returns what is there, up to size bytes, without waiting to fill the request: asked for 10 with
// 3 pending, it gives 3. Empty means nothing came in time.
QByteArray Line::getc(qsizetype size, double timeout) {
    QElapsedTimer t;
    t.start();
    const qint64 limit_ms = qint64(timeout * 1000);
    while (m_pos >= m_pending.size()) {
        const qint64 left = limit_ms - t.elapsed();
        // Zero left still polls once, so a timeout of 0 picks up bytes that have already arrived.
        if (left < 0 || !read_some(int(left))) return {};
    }
    const qsizetype n = qMin(size, m_pending.size() - m_pos);
    QByteArray out(m_pending.constData() + m_pos, n);
    m_pos += n;
    return out;
}

// Each write uses up one discard by the peer, which may have been noticed earlier, during getc().
// If none comes within the limit, the data goes out anyway and the expiry is counted.
void Line::putc(const QByteArray& data) {
    if (m_wait_flush && !m_flushed) {
        ++flush_waits;
        QElapsedTimer t;
        t.start();
        while (!m_flushed) {
            const qint64 left = m_flush_wait_ms - t.elapsed();
            if (left <= 0) {
                ++flush_wait_expired;
                break;
            }
            // Data arriving during this wait is kept in m_pending for the next getc().
            read_some(int(left));
        }
    }
    m_flushed = false;
    write_all(m_fd, data.constData(), data.size());
    bytes_written += data.size();
}

// Carries on after short writes and waits while the descriptor is full, with no overall time
// limit; other errors throw.
void write_all(int fd, const char* data, qsizetype len) {
    while (len > 0) {
        const ssize_t w = ::write(fd, data, size_t(len));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            throw SerialError(os_error("write"));
        }
        data += w;
        len -= w;
    }
}

// argv must not be empty, and its first entry needs to be a path, as find_program() returns,
// because execv does not search PATH.
pid_t spawn(const QStringList& argv, int io, const QString& dir, const QString& stderr_path) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    QList<QByteArray> args;
    for (const QString& a : argv)
        args << a.toLocal8Bit();
    // These pointers lead into the arrays in args, which therefore has to stay unchanged until
    // execv.
    std::vector<char*> cargv;
    for (QByteArray& a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const QByteArray cdir = dir.toLocal8Bit();
    const QByteArray cerr = stderr_path.isEmpty() ? QByteArray("/dev/null") : stderr_path.toLocal8Bit();

    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Opened before chdir, so a relative stderr path is resolved against the parent's directory.
    const int err = ::open(cerr.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(io, 0) < 0 || dup2(io, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (!cdir.isEmpty() && chdir(cdir.constData()) != 0) _exit(126);
    execv(cargv[0], cargv.data());
    // 127 reports a failed exec, 126 a failed setup before it.
    _exit(127);
}

// Gives the exit code, or -1 if the child died by a signal, could not be waited for or ran out of
// time. The status is checked before the clock, so a child that has already ended keeps its code
// even with a timeout of 0.
int wait_exit(pid_t pid, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (t.elapsed() > timeout_ms) {
            kill(pid, SIGKILL);
            // Collects the killed child, so no zombie is left.
            waitpid(pid, &status, 0);
            return -1;
        }
        QThread::msleep(5);
    }
}

Child::~Child() {
    if (pid > 0) wait_exit(pid, 0);
}

int Child::wait(int timeout_ms) {
    const int status = wait_exit(pid, timeout_ms);
    // The number may be reused once the child is collected; clearing it keeps the destructor from
    // killing another process.
    pid = -1;
    return status;
}

} // namespace xpeer
