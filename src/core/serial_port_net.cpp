// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// SerialPort on a TCP connection to a serial-over-network server (ser2net and the like):
// the socket takes the tty's place as m_fd, so reads, writes, close() and its wake-up work
// as for a local device. With RFC 2217 the stream is Telnet: received bytes go through the
// decoder, written data are escaped, and the line settings, the control lines, breaks and
// purges become COM-PORT-OPTION commands. Only outgoing connections are made.
#ifndef _WIN32

#include "serial_port.h"

#include "serial_port_common.h"
#include "telnet_rfc2217.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using serial_port_common::Clock;
using serial_port_common::number_text;
using serial_port_common::seconds_of;
using serial_port_common::throw_open_error;

std::string errno_text(int err) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err);
}

// The connection is gone: the server closed it, reset it, or stopped answering.
bool connection_lost(int err) {
    return err == EPIPE || err == ECONNRESET || err == ECONNABORTED || err == ETIMEDOUT || err == ENOTCONN ||
           err == EHOSTUNREACH || err == ENETUNREACH || err == EIO;
}

// A network port's device is the connection: when it ends, say so in its own words. `err` 0:
// the server ended it in order.
[[noreturn]] void throw_disconnected(const char* op, std::size_t sent = 0, int err = 0) {
    if (err == 0 || err == EPIPE || err == ECONNRESET || err == ECONNABORTED || err == ENOTCONN)
        throw SerialPortError(std::string(op) + " failed: " + serial_port_server_closed, sent);
    throw SerialPortError(
        std::string(op) + " failed: the connection to the server was lost " + errno_text(err), sent);
}

int ms_until(Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return left < 0 ? 0 : left > 1000000 ? 1000000 : int(left);
}

// 0 once the socket is connected, else the reason; -1 when `wake` became readable.
int wait_connected(int fd, int wake, Clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        const int r = ::poll(fds, 2, ms_until(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (fds[1].revents) return -1;
        if (r == 0) return ETIMEDOUT;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        return err;
    }
}

// A name lookup that may take as long as the name service likes runs in a thread of its own,
// so that open() can give up on it at its deadline or at close(); a lookup given up finishes
// unseen and frees what it found.
struct Lookup {
    std::string host, service;
    addrinfo* found = nullptr;
    int rc = 0;
    int err = 0;
    std::atomic<bool> done{false};
    int ready[2] = {-1, -1}; // made readable when done
    ~Lookup() {
        if (found) ::freeaddrinfo(found);
        for (int f : ready)
            if (f >= 0) ::close(f);
    }
};

// A TCP port written in the name must be a number in 1..65535 (a service name is looked up);
// getaddrinfo would take 68538 as 68538 - 65536 and a sign as part of the number.
bool bad_port_number(const std::string& service) {
    std::size_t i = 0;
    if (!service.empty() && (service[0] == '-' || service[0] == '+')) i = 1;
    if (i == service.size()) return i > 0;
    unsigned long long v = 0;
    for (std::size_t k = i; k < service.size(); ++k) {
        const char c = service[k];
        if (c < '0' || c > '9') return i > 0; // a name, unless it follows a sign
        if (v <= 65535) v = v * 10 + unsigned(c - '0');
    }
    return i > 0 || v == 0 || v > 65535;
}

} // namespace

void SerialPort::net_open(const std::string& device, const NetAddress& address) {
    if (address.host.empty() || address.service.empty())
        throw_open_error(device, std::string("expected ") + (address.rfc2217 ? "rfc2217" : "tcp") +
                                     "://host:port, with the server's name or address and its TCP port");
    const std::string where = address.host + ":" + address.service;
    const auto deadline = Clock::now() + seconds_of(net_timeout);

    if (bad_port_number(address.service))
        throw_open_error(device, "invalid TCP port \"" + address.service + "\" (a number from 1 to 65535)");

    // The lookup shares the connection's time limit and gives way to close().
    auto lookup = std::make_shared<Lookup>();
    lookup->host = address.host;
    lookup->service = address.service;
    if (::pipe2(lookup->ready, O_CLOEXEC | O_NONBLOCK) != 0)
        throw_open_error(device, "cannot look up " + address.host + ": " + errno_text(errno));
    try {
        std::thread([lookup] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            lookup->rc = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &hints, &lookup->found);
            lookup->err = errno;
            lookup->done.store(true, std::memory_order_release);
            const char b = 1;
            [[maybe_unused]] const ssize_t w = ::write(lookup->ready[1], &b, 1);
        }).detach();
    } catch (const std::system_error& e) {
        throw_open_error(device, "cannot look up " + address.host + ": " + e.what());
    }
    while (!lookup->done.load(std::memory_order_acquire)) {
        pollfd fds[2] = {{lookup->ready[0], POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, ms_until(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (fds[1].revents) throw_open_error(device, "closed while connecting");
        if (r == 0)
            throw_open_error(device, "host " + address.host +
                                         " not found: no answer from the name service within " +
                                         number_text(net_timeout) + " s");
        if (r < 0) throw_open_error(device, "cannot look up " + address.host + ": " + errno_text(errno));
    }
    const int rc = lookup->rc;
    if (rc != 0) {
        if (rc == EAI_SERVICE) throw_open_error(device, "invalid TCP port \"" + address.service + "\"");
        if (rc == EAI_SYSTEM)
            throw_open_error(device, "host " + address.host + " not found: " + errno_text(lookup->err));
        throw_open_error(device, "host " + address.host + " not found (" + ::gai_strerror(rc) + ")");
    }
    const addrinfo* found = lookup->found;

    int fd = -1;
    int last = 0;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = errno;
            continue;
        }
        int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (err == EINPROGRESS) err = wait_connected(fd, m_wake[0], deadline);
        if (err == 0) break;
        ::close(fd);
        fd = -1;
        if (err < 0) throw_open_error(device, "closed while connecting");
        last = err;
        if (err == ETIMEDOUT) break;
    }
    if (fd < 0) {
        if (last == ECONNREFUSED)
            throw_open_error(device, "connection refused by " + where + " (no server listens there)");
        if (last == ETIMEDOUT)
            throw_open_error(device,
                             "no answer from " + where + " within " + number_text(net_timeout) + " s");
        throw_open_error(device, "cannot connect to " + where + " " + errno_text(last));
    }
    // Single bytes typed in a terminal go out at once; a dead peer shows in the end.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);

    m_fd = fd;
    m_net = address.rfc2217 ? Net::Rfc2217 : Net::Raw;
    if (m_net == Net::Rfc2217) {
        m_telnet = std::make_unique<rfc2217::Decoder>();
        auto fail = [&](const std::string& why) {
            release();
            throw_open_error(device, why);
        };
        // Sends what is queued and reads the server's answers until `done` holds; false on
        // time-out. Data that come meanwhile are kept for the first read.
        auto exchange = [&](auto done) {
            char buf[4096];
            for (;;) {
                while (!m_net_out.empty()) {
                    const ssize_t k = ::send(m_fd, m_net_out.data(), m_net_out.size(), MSG_NOSIGNAL);
                    if (k > 0) {
                        m_net_out.erase(0, std::size_t(k));
                        continue;
                    }
                    const int err = k < 0 ? errno : EAGAIN;
                    if (err == EINTR) continue;
                    if (err != EAGAIN && err != EWOULDBLOCK) fail("connection lost: " + errno_text(err));
                    pollfd w[2] = {{m_fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
                    if (::poll(w, 2, ms_until(deadline)) == 0) return false;
                    if (w[1].revents) fail("closed while connecting");
                }
                if (done()) return true;
                // A server that never stops sending keeps poll() ready: the clock is read on
                // every pass.
                if (Clock::now() >= deadline) return false;
                pollfd r[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
                const int got = ::poll(r, 2, ms_until(deadline));
                if (got < 0 && errno == EINTR) continue;
                if (got == 0) return false;
                if (r[1].revents) fail("closed while connecting");
                const ssize_t k = ::recv(m_fd, buf, sizeof buf, 0);
                if (k == 0) fail("the server at " + where + " closed the connection");
                if (k < 0) {
                    if (errno == EAGAIN || errno == EINTR) continue;
                    fail("connection lost: " + errno_text(errno));
                }
                const std::size_t n = m_telnet->feed(buf, std::size_t(k), buf, m_net_out);
                // The first bytes are kept for the first read, up to a bound; the rest are
                // dropped (the decoder has seen them, so the stream stays in step).
                if (m_net_in.size() < net_early_max)
                    m_net_in.append(buf, std::min(n, net_early_max - m_net_in.size()));
            }
        };
        m_net_out = m_telnet->start();
        const bool negotiated =
            exchange([&] { return m_telnet->com_port_accepted() || m_telnet->com_port_refused(); });
        if (!negotiated)
            fail("the server at " + where + " did not answer the RFC 2217 negotiation within " +
                 number_text(net_timeout) + " s (for a raw TCP port use tcp://)");
        if (!m_telnet->com_port_accepted())
            fail("the server at " + where +
                 " refuses RFC 2217 serial port control (for a raw TCP port use tcp://)");
        m_net_out += rfc2217::baudrate_command(std::uint32_t(baudrate));
        m_net_out += rfc2217::datasize_command(bytesize);
        m_net_out += rfc2217::parity_command(parity);
        m_net_out += rfc2217::stopsize_command(stopbits);
        // A query of the flow control setting last: servers answer in order, so its answer
        // says that they are through the settings, including one they leave unanswered
        // (ser2net does not take 1.5 stop bits, and says nothing).
        // A flow control chosen goes in its place: its answer says the same.
        const std::optional<std::uint8_t> flow = rfc2217::flow_value(flow_control);
        m_net_out += rfc2217::control_command(
            flow_control != FlowControl::None && flow ? *flow : rfc2217::control_query_flow);
        // Overrun, parity, framing and break, counted as the line's errors.
        const char mask = 0x1e;
        m_net_out += rfc2217::command(rfc2217::set_linestate_mask, std::string_view(&mask, 1));
        for (std::uint8_t c : {rfc2217::set_baudrate, rfc2217::set_datasize, rfc2217::set_parity,
                               rfc2217::set_stopsize, rfc2217::set_control})
            m_telnet->clear_answer(c);
        exchange([&] {
            return m_telnet->answered(rfc2217::set_control) ||
                   (m_telnet->answered(rfc2217::set_baudrate) && m_telnet->answered(rfc2217::set_datasize) &&
                    m_telnet->answered(rfc2217::set_parity) && m_telnet->answered(rfc2217::set_stopsize));
        });
        // The rate is the one setting every server confirms.
        if (!m_telnet->answered(rfc2217::set_baudrate))
            fail("the server at " + where + " did not confirm the baud rate " + std::to_string(baudrate) +
                 " within " + number_text(net_timeout) + " s");
    }

    m_writes_aborted = false;
    m_no_modem = false;
    ++m_session;
    m_open = true;
    if (keep_lines) return;
    try {
        apply_line(ModemLine::Dtr, dtr);
        apply_line(ModemLine::Rts, rts);
    } catch (const SerialPortError& e) {
        release();
        throw_open_error(device, e.what());
    }
}

void SerialPort::net_read_lost(int err) {
    throw_disconnected("read", 0, err);
}

long SerialPort::net_read(char* buf, std::size_t n, std::size_t& data) {
    std::unique_lock lock(m_net_lock);
    const ssize_t k = ::recv(m_fd, buf, n, MSG_DONTWAIT);
    data = 0;
    if (k <= 0) return long(k);
    if (m_net == Net::Rfc2217) {
        data = m_telnet->feed(buf, std::size_t(k), buf, m_net_out);
        if (!m_net_out.empty()) {
            lock.unlock();
            net_kick();
        }
    } else {
        data = std::size_t(k);
    }
    return long(k);
}

void SerialPort::net_kick() {
    {
        std::lock_guard lock(m_net_lock);
        if (m_net_out.empty()) return;
    }
    std::unique_lock sock(m_sock, std::try_to_lock);
    if (sock.owns_lock()) net_send_out(false);
}

void SerialPort::net_send_out(bool must, const WriteStop* stop) {
    std::string out;
    {
        std::lock_guard lock(m_net_lock);
        out.swap(m_net_out);
    }
    std::size_t sent = 0;
    // What did not go out stays first in the queue, ahead of anything queued meanwhile: the
    // next sender sends it before its own bytes, so that no command is cut.
    const auto keep_rest = [&] {
        std::lock_guard lock(m_net_lock);
        if (sent > 0) m_escape_owed = false;
        m_net_out.insert(0, out, sent, std::string::npos);
    };
    auto stalled_at = Clock::now() + seconds_of(stall_timeout.load());
    while (sent < out.size()) {
        const ssize_t k = ::send(m_fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            sent += std::size_t(k);
            stalled_at = Clock::now() + seconds_of(stall_timeout.load());
            continue;
        }
        const int err = k < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            keep_rest();
            // The reader finds the loss itself.
            if (!must) return;
            if (connection_lost(err)) throw_disconnected("write", 0, err);
            throw SerialPortError("write failed: " + errno_text(err));
        }
        if (m_closing) {
            keep_rest();
            if (!must) return;
            throw SerialPortNotOpen();
        }
        if (!must) {
            keep_rest();
            return;
        }
        if (stop || m_writes_aborted) {
            try {
                check_write_stop(stop ? *stop : WriteStop{}, 0);
            } catch (const SerialPortError&) {
                keep_rest();
                throw;
            }
        }
        if (Clock::now() >= stalled_at) {
            keep_rest();
            bool owed = false;
            {
                std::lock_guard lock(m_net_lock);
                owed = m_escape_owed;
            }
            if (owed) {
                // The server holds the first half of a doubled 0xFF and takes nothing more:
                // the stream cannot be made whole, and whatever came next would be read as a
                // command. The connection ends here; the reader reports it.
                ::shutdown(m_fd, SHUT_RDWR);
                throw SerialPortError("write failed: the server took no data for " +
                                      number_text(stall_timeout.load()) +
                                      " s in the middle of an escaped 0xFF; the connection is closed");
            }
            throw SerialPortError("write failed: the server took no data for " +
                                  number_text(stall_timeout.load()) + " s");
        }
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        ::poll(fds, 2, int(write_slice.count()));
    }
    if (sent > 0) {
        std::lock_guard lock(m_net_lock);
        m_escape_owed = false;
    }
}

void SerialPort::net_command(const std::string& cmd) {
    {
        std::lock_guard lock(m_net_lock);
        m_net_out += cmd;
    }
    std::unique_lock sock(m_sock, std::defer_lock);
    const auto until = Clock::now() + seconds_of(stall_timeout.load());
    while (!sock.try_lock_for(write_slice)) {
        if (m_closing) throw SerialPortNotOpen();
        if (Clock::now() >= until)
            throw SerialPortError(
                "could not send a command to the server: a write has held the connection for " +
                number_text(stall_timeout.load()) + " s");
    }
    net_send_out(true);
}

std::size_t SerialPort::net_write(std::string_view data, const WriteStop& stop) {
    const bool telnet = m_net == Net::Rfc2217;
    std::size_t done = 0;
    std::string wire;
    auto stalled_at = Clock::now() + seconds_of(stall_timeout.load());
    while (done < data.size()) {
        // Parts small enough that answers owed to the server wait little between them.
        const std::string_view part = data.substr(done, 4096);
        // Taken for each part only, so that a line switched during a long write goes out
        // after the part under way rather than after the whole write.
        std::unique_lock sock(m_sock, std::defer_lock);
        while (!sock.try_lock_for(write_slice))
            check_write_stop(stop, done);
        std::string_view out = part;
        if (telnet) {
            // What an earlier write owes (the second half of an escape) and answers still
            // queued go before this part.
            bool queued = false;
            {
                std::lock_guard lock(m_net_lock);
                queued = !m_net_out.empty();
            }
            if (queued) {
                try {
                    net_send_out(true, &stop);
                } catch (const SerialPortNotOpen&) {
                    throw SerialPortNotOpen(done);
                } catch (const SerialPortCancelled&) {
                    throw SerialPortCancelled(done);
                } catch (const SerialPortError& e) {
                    throw SerialPortError(e.what(), done);
                }
            }
            wire.clear();
            rfc2217::escape_to(part, wire);
            out = wire;
        }
        std::size_t sent = 0;
        const auto taken = [&] { return done + (telnet ? rfc2217::data_bytes_in(part, sent) : sent); };
        // A part given up halfway through a doubled 0xFF owes the server its second half: it
        // goes first in the queue, ahead of answers and of the next write, so that the server
        // never reads the bytes after it as a command.
        const auto finish_escape = [&] {
            if (!telnet || sent == 0 || sent >= out.size()) return;
            const std::size_t whole = rfc2217::data_bytes_in(part, sent);
            const std::size_t wire_whole =
                whole + std::size_t(std::count(part.begin(), part.begin() + long(whole), char(rfc2217::iac)));
            if (sent > wire_whole) {
                {
                    std::lock_guard lock(m_net_lock);
                    m_net_out.insert(m_net_out.begin(), char(rfc2217::iac));
                    m_escape_owed = true;
                }
                net_send_out(false);
            }
        };
        while (sent < out.size()) {
            const ssize_t k = ::send(m_fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0) {
                sent += std::size_t(k);
                stalled_at = Clock::now() + seconds_of(stall_timeout.load());
                continue;
            }
            const int err = k < 0 ? errno : EAGAIN;
            if (err == EINTR) continue;
            if (err != EAGAIN && err != EWOULDBLOCK) {
                if (connection_lost(err)) throw_disconnected("write", taken(), err);
                throw SerialPortError("write failed: " + errno_text(err), taken());
            }
            try {
                check_write_stop(stop, taken());
                if (Clock::now() >= stalled_at)
                    throw SerialPortError(
                        "write failed: the server took no data for " + number_text(stall_timeout.load()) +
                            " s (the device does not read, or its flow control holds the line)",
                        taken());
            } catch (const SerialPortError&) {
                finish_escape();
                throw;
            }
            const int wait = std::min(ms_until(stalled_at), int(write_slice.count()));
            pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, wait) < 0) {
                if (errno == EINTR) continue;
                throw SerialPortError("write failed: " + errno_text(errno), taken());
            }
            if (fds[1].revents) {
                finish_escape();
                throw SerialPortNotOpen(taken());
            }
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT))
                throw_disconnected("write", taken());
        }
        done += part.size();
        if (telnet) {
            net_send_out(false);
            sock.unlock();
            // An answer queued while this part held the socket goes now.
            net_kick();
        }
    }
    return done;
}

void SerialPort::net_break(std::chrono::milliseconds length) {
    if (m_net != Net::Rfc2217) return; // raw TCP has no line to break
    net_command(rfc2217::control_command(rfc2217::control_break_on));
    const auto until = Clock::now() + length;
    bool closing = false;
    for (;;) {
        const int left = ms_until(until);
        if (left <= 0) break;
        pollfd wake{m_wake[0], POLLIN, 0};
        const int r = ::poll(&wake, 1, left);
        if (r > 0) {
            closing = true;
            break;
        }
        if (r < 0 && errno != EINTR) break;
    }
    // Released even when the wait went wrong: a line left in break is a dead line.
    try {
        net_command(rfc2217::control_command(rfc2217::control_break_off));
    } catch (const SerialPortError&) {
        if (!closing) throw;
    }
    if (closing) throw SerialPortNotOpen();
}

void SerialPort::net_discard_input() {
    {
        std::lock_guard lock(m_net_lock);
        m_net_in.clear();
        // What has reached this machine goes unread; the decoder still sees it, to stay in
        // step with the stream.
        char buf[4096];
        for (;;) {
            const ssize_t k = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (k <= 0) break;
            if (m_net == Net::Rfc2217) m_telnet->feed(buf, std::size_t(k), buf, m_net_out);
        }
    }
    if (m_net == Net::Rfc2217) net_command(rfc2217::purge_command(rfc2217::purge_rx));
}

#endif // !_WIN32
