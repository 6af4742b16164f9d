// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A pseudo-terminal line with an external XMODEM peer (lrzsz's rx or sx) on
// its far end, for the sender's interoperability tests and its benchmark.
#pragma once

#include "xmodem.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

#include <sys/types.h>

namespace xpeer {

// Both ends raw (cfmakeraw), so no byte of a block is taken for a control character.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty() = default;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { close(); }
    bool open();
    void close();
    // The slave side's device name, for a port to open.
    QString path() const;
};

// The near end of the line, usually the master side of a pty (in packet mode).
//
// rx discards its terminal's input right after every answer it writes (C, NAK,
// ACK). On a real serial line the next block cannot arrive before that: it is
// still on the wire. Through a pty it can, and is then thrown away, leaving both
// sides waiting. With `wait_for_peer_flush` on, a write waits (briefly; it goes
// ahead after `flush_wait_ms`) until the kernel has reported the peer's discard
// since the last write, so the line behaves as a real one would. With it off
// the descriptor may be anything readable and writable (a socket, a pipe).
class Line {
public:
    explicit Line(int master_fd, bool wait_for_peer_flush, int flush_wait_ms = 50);

    // Waits up to `timeout` seconds (0: does not wait) for data; gives at most
    // `size` bytes, nothing on time-out. Descriptor failures throw SerialError.
    QByteArray getc(qsizetype size, double timeout);
    void putc(const QByteArray& data);

    XMODEM::Getc getc_fn() {
        return [this](qsizetype size, double timeout) { return getc(size, timeout); };
    }
    XMODEM::Putc putc_fn() {
        return [this](const QByteArray& data) { putc(data); };
    }

    // Writes that had to wait for the peer's discard, and those that gave up waiting.
    int flush_waits = 0;
    int flush_wait_expired = 0;
    qint64 bytes_written = 0;

private:
    // One read; false when nothing came within timeout_ms.
    bool read_some(int timeout_ms);

    int m_fd;
    bool m_wait_flush;
    int m_flush_wait_ms;
    bool m_flushed = false;
    QByteArray m_pending;
    qsizetype m_pos = 0;
    QByteArray m_buf;
};

// lrzsz's rx on the slave side of one pty, the sender (the program's port, or sx) on the
// slave side of another, and a relay between the two masters. rx discards its input right
// after every answer it writes; a block that reached the pty before that would be lost,
// which a real line never does (the block is still on the wire). The relay therefore holds
// the sender's bytes back after each answer until rx has reported its discard (packet mode;
// the report may come before the answer itself), or for 50 ms at most.
class RxLine {
public:
    RxLine() = default;
    RxLine(const RxLine&) = delete;
    RxLine& operator=(const RxLine&) = delete;
    ~RxLine();
    bool open();
    // The sender's side: the device name a port opens, and a descriptor for a program.
    QString port_name() const { return m_port.path(); }
    int port_fd() const { return m_port.slave; }
    // rx's side.
    int rx_fd() const { return m_rx.slave; }

private:
    void run();

    Pty m_port;
    Pty m_rx;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The first of the names found in PATH, or an empty string.
QString find_program(const QStringList& names);

void write_all(int fd, const char* data, qsizetype len);

// Starts `argv` with `io` as its standard input and output, in `dir`, with its
// standard error going to `stderr_path` (or /dev/null when empty).
pid_t spawn(const QStringList& argv, int io, const QString& dir, const QString& stderr_path = {});
// The exit status, or -1 when the program did not end within `timeout_ms`
// (it is then killed) or ended by a signal.
int wait_exit(pid_t pid, int timeout_ms);

// A started program that is killed if nobody waited for it, so that a failed
// check does not leave it running.
struct Child {
    pid_t pid = -1;
    explicit Child(pid_t p) : pid(p) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();
    int wait(int timeout_ms);
};

} // namespace xpeer
