// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// SerialPort on Linux: a tty opened non-blocking, configured through the
// kernel's termios2 interface, read and written with poll().
//
// termios2 (TCGETS2/TCSETS2) is used for every setting rather than glibc's
// <termios.h>: it is the only way to set a rate that has no Bxxx constant
// (74880, 250000, ...), and the two struct termios definitions cannot share a
// translation unit. Draining and discarding go through the matching ioctls.
#ifndef _WIN32

#ifndef __linux__
#error "serial_port_posix.cpp needs the Linux termios2 interface"
#endif

#include "serial_port.h"

#include "serial_port_common.h"
#include "telnet_rfc2217.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using serial_port_common::Clock;
using serial_port_common::number_text;
using serial_port_common::seconds_of;
using serial_port_common::throw_open_error;

std::string errno_text(int err) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err);
}

[[noreturn]] void throw_disconnected(const char* op, std::size_t sent = 0) {
    throw SerialPortError(std::string(op) + " failed: device disconnected or multiple access on port?", sent);
}

std::chrono::milliseconds ms_until(Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now());
    return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

// Rates with their own Bxxx code. Drivers handle these codes everywhere; other
// rates go out as BOTHER with the number itself.
unsigned standard_code(int rate) {
    struct Pair {
        int rate;
        unsigned code;
    };
    static const Pair table[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Pair& p : table)
        if (p.rate == rate) return p.code;
    return BOTHER;
}

// The driver's line error counts, which run from its start; none when it keeps none
// (pseudo-terminals refuse the call with ENOTTY or EINVAL).
std::optional<LineErrors> driver_counts(int fd) {
    serial_icounter_struct ic{};
    if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return std::nullopt;
    LineErrors e;
    e.overrun = std::uint64_t(unsigned(ic.overrun));
    e.buffer_overrun = std::uint64_t(unsigned(ic.buf_overrun));
    e.framing = std::uint64_t(unsigned(ic.frame));
    e.parity = std::uint64_t(unsigned(ic.parity));
    e.brk = std::uint64_t(unsigned(ic.brk));
    return e;
}

// A modem-line ioctl on a driver without modem lines (a pseudo-terminal) fails
// with one of these; the line simply does not exist there.
bool no_modem_lines(int err) {
    return err == ENOTTY || err == EINVAL;
}

// The flow control bits of a line setting: none, RTS/CTS (CRTSCTS) or XON/XOFF both ways
// (IXON: the driver stops sending at XOFF from the device; IXOFF: it sends XOFF when its own
// buffer fills). DTR/DSR never gets here.
void set_flow_bits(struct termios2& tio, FlowControl flow) {
    tio.c_cflag &= ~tcflag_t(CRTSCTS);
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (flow == FlowControl::RtsCts) tio.c_cflag |= CRTSCTS;
    if (flow == FlowControl::XonXoff) {
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
    }
}

// Why a driver refused RS-485 mode, in words a user can act on.
std::string rs485_refused(int err) {
    // ENOIOCTLCMD (515) leaks out of some drivers instead of ENOTTY.
    if (err == ENOTTY || err == EINVAL || err == 515 || err == EOPNOTSUPP)
        return "RS-485 mode refused by the device, which has none (a pseudo-terminal or an adapter without "
               "RS-485); switch RS-485 off in the settings. " +
               errno_text(err);
    return "RS-485 mode refused by the device: " + errno_text(err);
}

} // namespace

int SerialPort::set_termios(int fd, const termios2& tio) {
    if (line_calls) return line_calls->set_termios(fd, tio);
    return ::ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno;
}

int SerialPort::set_rs485(int fd, const serial_rs485& rs) {
    if (line_calls) return line_calls->set_rs485(fd, rs);
    return ::ioctl(fd, TIOCSRS485, &rs) == 0 ? 0 : errno;
}

SerialPort::SerialPort() {
    // Created once, so that close() can always reach it without a lock. When
    // it cannot be made, open() reports that.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    m_read_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialPort::~SerialPort() {
    close();
    for (int w : m_wake)
        if (w >= 0) ::close(w);
    if (m_read_wake >= 0) ::close(m_read_wake);
}

void SerialPort::wake_read() {
    if (m_read_wake < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(m_read_wake, &one, sizeof one);
}

void SerialPort::clear_read_wake() {
    if (m_read_wake < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t r = ::read(m_read_wake, &count, sizeof count);
}

void SerialPort::open() {
    std::unique_lock lock(m_state);
    if (m_fd >= 0) throw SerialPortError("Port is already open.");
    const std::string device = port;
    check_settings(device);

    if (m_wake[0] < 0 || m_read_wake < 0) throw_open_error(device, "no wake-up pipe: " + errno_text(EMFILE));
    if (const std::optional<NetAddress> address = net_address(device)) {
        // Half duplex is the business of the server's own port.
        if (rs485.enabled)
            throw_open_error(device,
                             "RS-485 mode cannot be set through a network port (set it on the server)");
        net_open(device, *address);
        return;
    }

    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw_open_error(device, errno_text(err), err == EACCES || err == EPERM);
    }
    auto fail = [&](const std::string& why) {
        ::close(fd);
        throw_open_error(device, why);
    };

    // Advisory lock: two programs that both lock never share a port by accident.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) fail("port is in use by another program (" + errno_text(err) + ")");
        // Some filesystems do not lock; the port works without.
    }

    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) fail(errno_text(errno));

    // Raw bytes both ways: no line editing, echo, signals, CR/LF mapping or
    // software flow control, so every byte value passes untouched (XON/XOFF, when chosen,
    // takes its two characters out of the data).
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                             IXANY | IUCLC | IMAXBEL | INPCK | IGNPAR);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN | ECHOCTL | ECHOKE);
    tio.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CBAUD | CIBAUD);
    tio.c_cflag |= CLOCAL | CREAD;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= sizes[bytesize - 5];
    // There is no 1.5 here; the UART sends 1.5 for CSTOPB with 5 data bits anyway.
    if (stopbits > 1) tio.c_cflag |= CSTOPB;
    switch (parity) {
    case 'O':
        tio.c_cflag |= PARENB | PARODD;
        break;
    case 'E':
        tio.c_cflag |= PARENB;
        break;
    case 'M':
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 'S':
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // With parity on, a byte that fails the check arrives as 0 rather than as
    // a wrong character.
    if (parity != 'N') tio.c_iflag |= INPCK;
    // CIBAUD left 0: the input rate follows the output rate.
    tio.c_cflag |= standard_code(baudrate);
    tio.c_ispeed = tio.c_ospeed = speed_t(baudrate);
    // Left set, HUPCL makes the last close drop DTR (and RTS), which resets a board wired
    // to it; a port that keeps its lines must not do that.
    if (keep_lines) tio.c_cflag &= ~tcflag_t(HUPCL);
    // Reads never block in the driver; poll() does the waiting.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    set_flow_bits(tio, flow_control);
    if (const int err = set_termios(fd, tio))
        fail("settings refused (baud rate " + std::to_string(baudrate) + "): " + errno_text(err));
    if (rs485.enabled) {
        serial_rs485 rs{};
        rs.flags = SER_RS485_ENABLED;
        if (rs485.rts_on_send) rs.flags |= SER_RS485_RTS_ON_SEND;
        if (rs485.rts_after_send) rs.flags |= SER_RS485_RTS_AFTER_SEND;
        rs.delay_rts_before_send = __u32(rs485.delay_before_ms);
        rs.delay_rts_after_send = __u32(rs485.delay_after_ms);
        if (const int err = set_rs485(fd, rs)) fail(rs485_refused(err));
    }

    const std::optional<LineErrors> base = driver_counts(fd);
    m_line_counts = base.has_value();
    m_line_base = base.value_or(LineErrors{});
    m_fd = fd;
    m_writes_aborted = false;
    m_no_modem = false;
    ++m_session;
    m_open = true;
    // The kernel has raised both lines already at the first open of the device (unless its
    // rate was 0); nothing before this point can prevent that.
    if (keep_lines) return;
    try {
        apply_line(Line::Dtr, dtr);
        apply_line(Line::Rts, rts);
    } catch (const SerialPortError& e) {
        release();
        throw_open_error(device, e.what());
    }
}

void SerialPort::release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_open = false;
    if (m_net != Net::None) {
        std::lock_guard net(m_net_lock);
        m_net = Net::None;
        m_telnet.reset();
        m_net_in.clear();
        m_net_out.clear();
        m_escape_owed = false;
    }
}

void SerialPort::close() {
    // Wake whoever waits in poll() (they hold m_state shared) before waiting
    // for them to leave; from here on new I/O is refused.
    m_closing = true;
    const char b = 1;
    if (m_wake[1] >= 0) {
        [[maybe_unused]] ssize_t r = ::write(m_wake[1], &b, 1);
    }
    std::unique_lock lock(m_state);
    release();
    char sink[64];
    while (m_wake[0] >= 0 && ::read(m_wake[0], sink, sizeof sink) > 0) {
    }
    m_writes_aborted = false;
    m_closing = false;
}

void SerialPort::abort_writes() {
    // Writes and flushes look at the flag between waits of write_slice; reads
    // never do, so the receive thread goes on until close() stops it.
    m_writes_aborted = true;
}

void SerialPort::apply_line(Line line, bool on) {
    // Hardware flow control drives RTS itself; setting it here would stop or free the device's
    // sending behind the driver's back.
    if (line == Line::Rts && rts_is_drivers()) return;
    if (modem_calls) {
        modem_calls->set_line(line, on);
        return;
    }
    if (m_net == Net::Rfc2217) {
        net_command(rfc2217::control_command(
            line == Line::Dtr ? (on ? rfc2217::control_dtr_on : rfc2217::control_dtr_off)
                              : (on ? rfc2217::control_rts_on : rfc2217::control_rts_off)));
        return;
    }
    // A raw TCP port has no lines to drive.
    if (m_net == Net::Raw) return;
    int bits = line == Line::Dtr ? TIOCM_DTR : TIOCM_RTS;
    if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        const int err = errno;
        if (!no_modem_lines(err))
            throw SerialPortError(std::string("could not set ") + (line == Line::Dtr ? "DTR" : "RTS") + ": " +
                                  errno_text(err));
    }
}

void SerialPort::set_dtr(bool on) {
    dtr = on;
    std::shared_lock lock(m_state);
    if (m_fd >= 0) apply_line(Line::Dtr, on);
}

void SerialPort::set_rts(bool on) {
    rts = on;
    std::shared_lock lock(m_state);
    if (m_fd >= 0) apply_line(Line::Rts, on);
}

void SerialPort::set_flow_control(FlowControl flow) {
    if (flow == FlowControl::DtrDsr)
        throw SerialPortError(std::string("could not set the flow control: ") +
                              serial_port_common::no_dtr_dsr);
    std::shared_lock lock(m_state);
    std::lock_guard one(m_flow_lock);
    const FlowControl before = flow_control.exchange(flow);
    if (m_fd < 0 || before == flow) return;
    try {
        apply_flow(flow);
    } catch (const SerialPortError&) {
        flow_control = before;
        throw;
    }
    // RTS is the port's again: it takes the state asked for meanwhile.
    if (before == FlowControl::RtsCts && !keep_lines) apply_line(Line::Rts, rts);
}

void SerialPort::apply_flow(FlowControl flow) {
    if (m_net == Net::Rfc2217) {
        if (const std::optional<std::uint8_t> value = rfc2217::flow_value(flow))
            net_command(rfc2217::control_command(*value));
        return;
    }
    // A raw TCP port has no line to set.
    if (m_net == Net::Raw) return;
    struct termios2 tio {};
    if (::ioctl(m_fd, TCGETS2, &tio) != 0)
        throw SerialPortError("could not set the flow control: " + errno_text(errno));
    set_flow_bits(tio, flow);
    if (const int err = set_termios(m_fd, tio))
        throw SerialPortError("could not set the flow control: " + errno_text(err));
}

void SerialPort::send_break(std::chrono::milliseconds length) {
    length = std::max(length, std::chrono::milliseconds(1));
    std::shared_lock lock(m_state);
    if (m_fd < 0 || m_closing) throw SerialPortNotOpen();
    if (modem_calls)
        modem_calls->send_break(length);
    else
        system_break(length);
}

void SerialPort::system_break(std::chrono::milliseconds length) {
    if (m_net != Net::None) return net_break(length);
    // TIOCSBRK and TIOCCBRK rather than tcsendbreak(): its length is the driver's choice
    // (TCSBRKP counts tenths of a second); this one is the caller's to the millisecond.
    if (::ioctl(m_fd, TIOCSBRK) != 0) {
        const int err = errno;
        if (no_modem_lines(err)) return;
        throw SerialPortError("could not send break: " + errno_text(err));
    }
    const auto until = Clock::now() + length;
    bool closing = false;
    for (;;) {
        const auto left = ms_until(until).count();
        if (left <= 0) break;
        pollfd wake{m_wake[0], POLLIN, 0};
        const int r = ::poll(&wake, 1, int(std::min<long long>(left, 1000000)));
        if (r > 0) {
            closing = true;
            break;
        }
        if (r < 0 && errno != EINTR) break;
    }
    // Released even when the wait went wrong: a line left in break is a dead line.
    while (::ioctl(m_fd, TIOCCBRK) != 0 && errno == EINTR) {
    }
    if (closing) throw SerialPortNotOpen();
}

std::optional<ModemStatus> SerialPort::system_modem_status() {
    if (m_net == Net::Raw) return std::nullopt;
    if (m_net == Net::Rfc2217) {
        // The server's last notification; all lines low until the first one.
        std::lock_guard net(m_net_lock);
        return m_telnet->modem().value_or(ModemStatus{});
    }
    int bits = 0;
    if (::ioctl(m_fd, TIOCMGET, &bits) != 0) {
        const int err = errno;
        if (no_modem_lines(err)) return std::nullopt;
        throw SerialPortError("could not read the modem lines: " + errno_text(err));
    }
    ModemStatus s;
    s.cts = bits & TIOCM_CTS;
    s.dsr = bits & TIOCM_DSR;
    s.dcd = bits & TIOCM_CAR;
    s.ri = bits & TIOCM_RNG;
    return s;
}

bool SerialPort::has_device() const {
    return m_fd >= 0;
}

std::optional<LineErrors> SerialPort::line_errors() {
    // Called from the GUI thread once a second: an open or close under way makes it skip.
    std::shared_lock lock(m_state, std::try_to_lock);
    if (lock.owns_lock() && m_fd >= 0 && !m_closing && m_net == Net::Rfc2217) {
        // Counted from the server's line-state notifications.
        std::lock_guard net(m_net_lock);
        return m_telnet->line_errors();
    }
    if (!lock.owns_lock() || m_fd < 0 || m_closing || !m_line_counts) return std::nullopt;
    const std::optional<LineErrors> now = driver_counts(m_fd);
    if (!now) return std::nullopt;
    // The kernel's counters are 32 bits wide and may wrap.
    const auto since = [](std::uint64_t is, std::uint64_t was) {
        return std::uint64_t(std::uint32_t(is - was));
    };
    LineErrors e;
    e.overrun = since(now->overrun, m_line_base.overrun);
    e.buffer_overrun = since(now->buffer_overrun, m_line_base.buffer_overrun);
    e.framing = since(now->framing, m_line_base.framing);
    e.parity = since(now->parity, m_line_base.parity);
    e.brk = since(now->brk, m_line_base.brk);
    return e;
}

std::size_t SerialPort::read_device(char* buf, std::size_t n, double seconds, bool first_byte) {
    const auto deadline = Clock::now() + seconds_of(seconds);
    std::size_t got = 0;
    if (m_net != Net::None) {
        // Data that came with the negotiation go first.
        std::lock_guard net(m_net_lock);
        got = std::min(n, m_net_in.size());
        std::memcpy(buf, m_net_in.data(), got);
        m_net_in.erase(0, got);
        if (got == n || (got && first_byte)) return got;
    }
    while (got < n) {
        // Round up: a poll that wakes a little early would spin once more.
        const auto left = ms_until(deadline).count();
        const int wait_ms = left > 1000000 ? 1000000 : int(left);
        pollfd fds[3] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {m_read_wake, POLLIN, 0}};
        const int r = ::poll(fds, 3, wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SerialPortError("read failed: " + errno_text(errno));
        }
        if (fds[2].revents) {
            // The reader was asked to stop: it ends now with what it holds, and what the
            // driver holds stays there for whoever reads next.
            clear_read_wake();
            return got;
        }
        if (fds[1].revents) throw SerialPortNotOpen();
        const short ev = fds[0].revents;
        if (ev & POLLIN) {
            std::size_t data = 0;
            const ssize_t k =
                m_net == Net::None ? ::read(m_fd, buf + got, n - got) : net_read(buf + got, n - got, data);
            if (k > 0) {
                got += m_net == Net::None ? std::size_t(k) : data;
            } else if (!(k < 0 && (errno == EAGAIN || errno == EINTR))) {
                // Readable but 0 bytes, or EIO: the device went away (for a network port:
                // the server closed the connection). Hand out what this read already
                // holds; the next read reports the loss.
                if (got) return got;
                if (m_net != Net::None && (k == 0 || errno == ECONNRESET || errno == ETIMEDOUT))
                    net_read_lost(k == 0 ? 0 : errno);
                if (k == 0 || errno == EIO || errno == ENXIO || errno == ENODEV || errno == ECONNRESET ||
                    errno == ETIMEDOUT)
                    throw_disconnected("read");
                throw SerialPortError("read failed: " + errno_text(errno));
            }
            // A read for the first byte ends with what this wait brought (Telnet that was
            // only commands brought nothing yet).
            if (first_byte && (got || m_net != Net::Rfc2217)) return got;
            continue;
        }
        if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
            if (got) return got;
            if (m_net != Net::None) net_read_lost(0);
            throw_disconnected("read");
        }
        if (r == 0 && (wait_ms == 0 || first_byte)) break;
    }
    return got;
}

std::size_t SerialPort::write(std::string_view data, const WriteStop& stop) {
    std::shared_lock lock(m_state);
    if (m_fd < 0 || m_closing) throw SerialPortNotOpen();
    if (stop.session != 0 && stop.session != m_session) throw SerialPortNotOpen();
    std::unique_lock one_at_a_time(m_write, std::defer_lock);
    lock_for_write(one_at_a_time, stop);
    if (m_net != Net::None) return net_write(data, stop);
    std::size_t done = 0;
    // The stall clock runs from the last byte the driver took.
    auto stalled_at = Clock::now() + seconds_of(stall_timeout.load());
    while (done < data.size()) {
        const ssize_t k = ::write(m_fd, data.data() + done, data.size() - done);
        if (k > 0) {
            done += std::size_t(k);
            stalled_at = Clock::now() + seconds_of(stall_timeout.load());
            continue;
        }
        const int err = k < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err != EAGAIN) {
            if (err == EIO || err == ENXIO || err == ENODEV) throw_disconnected("write", done);
            throw SerialPortError("write failed: " + errno_text(err), done);
        }
        check_write_stop(stop, done);
        if (Clock::now() >= stalled_at)
            throw SerialPortError("write failed: the device took no data for " +
                                      number_text(stall_timeout.load()) +
                                      " s (it does not read, or its flow control holds the line)",
                                  done);
        const auto wait = std::min(ms_until(stalled_at), std::chrono::milliseconds(write_slice));
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, int(wait.count())) < 0) {
            if (errno == EINTR) continue;
            throw SerialPortError("write failed: " + errno_text(errno), done);
        }
        if (fds[1].revents) throw SerialPortNotOpen(done);
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT))
            throw_disconnected("write", done);
    }
    return done;
}

void SerialPort::flush() {
    std::shared_lock lock(m_state);
    if (m_fd < 0 || m_closing) throw SerialPortNotOpen();
    // tcdrain() (TCSBRK) sleeps in the kernel until the line has sent
    // everything, which against a device holding the line is for ever, and
    // nothing but a signal wakes it. Wait here instead while the driver still
    // holds bytes, watching close(), abort_writes() and progress; only the
    // last few bytes in the UART are left to tcdrain().
    const WriteStop none;
    int last = -1;
    auto stalled_at = Clock::now() + seconds_of(stall_timeout.load());
    for (;;) {
        int queued = 0;
        // A driver that cannot tell leaves it all to tcdrain().
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (queued != last) {
            last = queued;
            stalled_at = Clock::now() + seconds_of(stall_timeout.load());
        }
        check_write_stop(none, 0);
        if (Clock::now() >= stalled_at)
            throw SerialPortError("flush failed: the device took no data for " +
                                  number_text(stall_timeout.load()) + " s (" + std::to_string(queued) +
                                  " bytes still waiting)");
        const auto wait = std::min(ms_until(stalled_at), std::chrono::milliseconds(write_slice));
        pollfd wake{m_wake[0], POLLIN, 0};
        if (::poll(&wake, 1, int(wait.count())) > 0) throw SerialPortNotOpen();
    }
    // A socket has nothing after its queue: the server has the bytes.
    if (m_net != Net::None) return;
    // TCSBRK with a non-zero argument is tcdrain().
    while (::ioctl(m_fd, TCSBRK, 1) != 0) {
        if (errno == EINTR) continue;
        throw SerialPortError("flush failed: " + errno_text(errno));
    }
}

void SerialPort::reset_input_buffer() {
    std::shared_lock lock(m_state);
    if (m_fd < 0 || m_closing) throw SerialPortNotOpen();
    if (m_net != Net::None) return net_discard_input();
    if (::ioctl(m_fd, TCFLSH, TCIFLUSH) != 0)
        throw SerialPortError("reset input buffer failed: " + errno_text(errno));
}

void SerialPort::reset_output_buffer() {
    std::shared_lock lock(m_state);
    if (m_fd < 0 || m_closing) throw SerialPortNotOpen();
    if (m_net == Net::Rfc2217) return net_command(rfc2217::purge_command(rfc2217::purge_tx));
    // What a raw TCP port has handed to the system cannot be called back.
    if (m_net == Net::Raw) return;
    if (::ioctl(m_fd, TCFLSH, TCOFLUSH) != 0)
        throw SerialPortError("reset output buffer failed: " + errno_text(errno));
}

std::size_t SerialPort::in_waiting() {
    std::shared_lock lock(m_state);
    if (m_fd < 0 || m_closing) throw SerialPortNotOpen();
    int n = 0;
    if (::ioctl(m_fd, FIONREAD, &n) != 0) throw SerialPortError("in_waiting failed: " + errno_text(errno));
    if (m_net != Net::None) {
        // Telnet commands among them count too: an upper bound.
        std::lock_guard net(m_net_lock);
        return std::size_t(n) + m_net_in.size();
    }
    return std::size_t(n);
}

#endif // !_WIN32
