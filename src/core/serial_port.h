// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The platform serial port: one device, its line settings, blocking reads with a
// read time-out and whole writes. Plain C++ on purpose (no Qt), so the Win32
// implementation builds with a bare cross compiler.
//
// Threads: one thread may read while others write, flush or discard buffers.
// Writes are serialised: one write() reaches the device as a whole before the
// next one starts. close() may come from any thread; a read or write blocked in
// another thread then fails promptly with SerialPortNotOpen instead of touching
// a closed handle. No write or flush waits without end: one that the driver
// takes nothing from for `stall_timeout` fails, and each can be given up from
// another thread (WriteStop, abort_writes). Settings other than `timeout` and
// `stall_timeout` are read by open() only and must not be changed while open()
// runs; the flow control changes on an open port through set_flow_control().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>

// Every failure of the port: open refused, read/write error, device gone.
// what() is clear text for the user (open failures start with
// "could not open port <device>: ").
class SerialPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    SerialPortError(const std::string& what, std::size_t sent) : std::runtime_error(what), sent(sent) {}
    // Bytes of a failed write that the driver had taken before it failed: they
    // still go out.
    std::size_t sent = 0;
    // The system refused the open for lack of permission on the device.
    bool access_denied = false;
};

// An operation on a port that is not open, or that was closed while the
// operation waited.
class SerialPortNotOpen : public SerialPortError {
public:
    SerialPortNotOpen() : SerialPortError("Attempting to use a port that is not open") {}
    explicit SerialPortNotOpen(std::size_t sent)
        : SerialPortError("Attempting to use a port that is not open", sent) {}
};

// A write given up through its WriteStop::cancel flag.
class SerialPortCancelled : public SerialPortError {
public:
    explicit SerialPortCancelled(std::size_t sent) : SerialPortError("write cancelled", sent) {}
};

// What may end one write early, besides close(), abort_writes() and a stall.
struct WriteStop {
    // Set from any thread: the write gives up within a few milliseconds
    // (SerialPortCancelled) and hands nothing more to the driver.
    const std::atomic<bool>* cancel = nullptr;
    // Non-zero: the write belongs to this open (session()) and fails with
    // SerialPortNotOpen when the port has been closed, or closed and opened
    // again, since.
    std::uint64_t session = 0;
};

// Received data that the driver lost or found damaged, counted since the port was opened.
struct LineErrors {
    std::uint64_t overrun = 0;        // the UART's receive FIFO overflowed: bytes lost
    std::uint64_t buffer_overrun = 0; // the driver's receive buffer overflowed: bytes lost
    std::uint64_t framing = 0;        // characters without their stop bit (wrong rate, noise)
    std::uint64_t parity = 0;         // characters that failed the parity check
    std::uint64_t brk = 0;            // break conditions on the line
    bool any() const { return overrun || buffer_overrun || framing || parity || brk; }
    bool operator==(const LineErrors&) const = default;
};

// The status lines that the device drives, as one look at them saw them.
struct ModemStatus {
    bool cts = false; // clear to send
    bool dsr = false; // data set ready
    bool dcd = false; // data carrier detect
    bool ri = false;  // ring indicator
    bool operator==(const ModemStatus&) const = default;
};

// How a network port's failures end when the server closed the connection: "read failed: "
// and this, or "write failed: " and this.
inline constexpr const char* serial_port_server_closed = "the server closed the connection";

// A port on another machine, behind a serial-over-network server: "rfc2217://host:port"
// (Telnet with serial port control, RFC 2217) or "tcp://host:port" (the bytes as they are).
// An IPv6 address goes in brackets: "tcp://[::1]:2000".
struct NetAddress {
    bool rfc2217 = false;
    std::string host;
    std::string service; // the TCP port, as written
};
// The address a port name stands for; none for a local device name.
std::optional<NetAddress> net_address(std::string_view port);

namespace rfc2217 {
class Decoder;
}

// The two control lines the port drives.
enum class ModemLine { Dtr, Rts };

// The device calls behind the modem lines of an open port. The port makes them through the
// system unless a replacement is put into SerialPort::modem_calls: pseudo-terminals have no
// modem lines at all, so tests play a device that has them. Called with the port open and its
// state held shared, from whatever thread calls the port.
class ModemCalls {
public:
    virtual ~ModemCalls() = default;
    // Drives one line. Throws SerialPortError when the device refuses.
    virtual void set_line(ModemLine line, bool on) = 0;
    // Holds the line in break for `length`, then releases it.
    virtual void send_break(std::chrono::milliseconds length) = 0;
    // The status lines; none when the device has no modem lines.
    virtual std::optional<ModemStatus> status() = 0;
};

// Who paces the data on the line, besides the program: nobody, the driver through RTS and CTS,
// the driver through the XON (0x11) and XOFF (0x13) characters, or the driver through DTR and
// DSR. DTR/DSR exists on Windows only: Linux drivers have no such mode, and open() and
// set_flow_control() refuse it there.
enum class FlowControl : std::uint8_t { None, RtsCts, XonXoff, DtrDsr };

// RS-485 half duplex as a Linux driver does it (TIOCSRS485): the driver switches the
// transceiver through RTS while it sends. Windows has no such call.
struct Rs485 {
    bool enabled = false;
    bool rts_on_send = true;     // RTS high while sending (else low)
    bool rts_after_send = false; // RTS high after sending (else low)
    int delay_before_ms = 0;     // RTS switched this long before the first bit
    int delay_after_ms = 0;      // ...and back this long after the last
    static constexpr int max_delay_ms = 1000;
    bool operator==(const Rs485&) const = default;
};

#ifdef __linux__
struct termios2;
struct serial_rs485;
#endif

// The device calls that set a local port's line up, replaceable like ModemCalls
// (SerialPort::line_calls), so that tests see the exact settings and play a driver that has
// RS-485. Each returns 0 or the errno of the failure. Called with the port's state held.
class LineCalls {
public:
    virtual ~LineCalls() = default;
#ifdef __linux__
    // TCSETS2 with the whole line setting.
    virtual int set_termios(int fd, const termios2& tio) = 0;
    // TIOCSRS485.
    virtual int set_rs485(int fd, const serial_rs485& rs) = 0;
#endif
};

class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Line settings, applied by open().
    std::string port;    // device: "/dev/ttyUSB0", "COM3" (UTF-8)
    int baudrate = 9600; // any rate the driver takes; 110..3000000 in practice
    int bytesize = 8;    // 5..8
    char parity = 'N';   // 'N' none, 'O' odd, 'E' even, 'M' mark, 'S' space
    double stopbits = 1; // 1, 1.5 or 2 (POSIX has no 1.5 and uses 2)
    bool dtr = false;    // line states set at open
    bool rts = false;
    // Open leaves DTR and RTS as the device has them: neither is set, and on POSIX the close
    // does not drop DTR (HUPCL cleared). For boards that wire a line to their reset pin. What
    // the system itself does at the first open of a device still happens (Linux raises both).
    bool keep_lines = false;
    // Replaces the system's modem-line calls when set; change it only while the port is closed.
    ModemCalls* modem_calls = nullptr;
    // Flow control set at open; set_flow_control() changes it on an open port. While it is
    // RtsCts, RTS is the driver's: set_rts() only remembers the state for later.
    std::atomic<FlowControl> flow_control{FlowControl::None};
    // RS-485 mode set at open when enabled (Linux). A device that refuses it (a
    // pseudo-terminal, an adapter without RS-485) fails the open, saying so; off, the driver's
    // mode is left as it is.
    Rs485 rs485;
    // Replaces the system's line-setting calls when set; change it only while the port is closed.
    LineCalls* line_calls = nullptr;
    // Network ports: seconds open() waits for the connection, and again for the server's
    // answers to the RFC 2217 negotiation and to the line settings.
    double net_timeout = 5.0;
    // Read time-out in seconds. May change at any time from any thread; each
    // read takes the value once, when it begins.
    std::atomic<double> timeout{0.01};
    // Seconds a write (or flush) waits while the driver takes (or sends) no
    // byte at all before it fails with a SerialPortError saying so: a device
    // that stopped reading. May change at any time from any thread.
    std::atomic<double> stall_timeout{10.0};

    // Opens the device with the settings above. Throws SerialPortError with the
    // system's reason; the port then stays closed.
    void open();
    // Closes the port; a no-op when it is closed. Blocked reads and writes in
    // other threads are woken and fail with SerialPortNotOpen.
    void close();
    bool is_open() const { return m_open.load(); }
    // Number of the current (or, while closed, the last) open: every open()
    // that succeeds takes a new one. 0 before the first open.
    std::uint64_t session() const { return m_session.load(); }
    // Makes every write and flush under way fail at once with
    // SerialPortNotOpen, and refuses new ones, until the port is closed or
    // opened again; reads go on. Never blocks: for a caller that is about to
    // close the port while the close itself may have to wait for a thread.
    void abort_writes();

    // Reads up to n bytes into buf. Returns when n bytes are there or when the
    // read time-out has passed since the read began, with what arrived (maybe
    // 0 bytes). A time-out of 0 returns at once with what is there. The
    // overload with `read_timeout` uses that value instead of `timeout` for
    // this read only (negative counts as 0).
    std::size_t read(char* buf, std::size_t n);
    std::size_t read(char* buf, std::size_t n, double read_timeout);
    std::string read(std::size_t n);
    // Waits up to `max_wait` seconds for the first byte, then returns at once
    // with what is there (up to n bytes); 0 when nothing came. A reader that
    // must not spin when its read time-out is 0 waits here.
    std::size_t read_some(char* buf, std::size_t n, double max_wait);

    // Ends the read under way in another thread at once, or else the next read that begins:
    // it returns what it holds so far (maybe 0 bytes), with no failure, and leaves what the
    // driver still holds for the next read. For a reader asked to stop (the receive thread),
    // whose read may otherwise last a whole read time-out; unlike close() the port stays
    // open and nothing fails. Never blocks. A wake-up that no read has taken stays until
    // clear_read_wake().
    void wake_read();
    void clear_read_wake();

    // Writes all bytes, waiting as long as the device goes on taking them.
    // Returns the number written (always data.size()). Fails with a
    // SerialPortError when the driver takes no byte for `stall_timeout`,
    // SerialPortCancelled when `stop.cancel` is set, SerialPortNotOpen on
    // close(), abort_writes() or another session; `sent` of the failure
    // tells how many bytes went to the driver before.
    std::size_t write(std::string_view data, const WriteStop& stop = {});

    // Waits until every written byte has left the driver. Gives up like a
    // write: on close() or abort_writes(), and when the driver sends nothing
    // for `stall_timeout`.
    void flush();
    // Discards received bytes not yet read / written bytes not yet sent.
    void reset_input_buffer();
    void reset_output_buffer();
    // Bytes received and waiting to be read.
    std::size_t in_waiting();

    // The driver's counts of lost and damaged received data since this open (Linux:
    // TIOCGICOUNT; Windows: each error flag that ClearCommError reported, here or in any other
    // call of this port, counts one). None while the port is closed or opening, and when the
    // driver keeps no counts (pseudo-terminals, some USB adapters). Never waits for another
    // thread.
    std::optional<LineErrors> line_errors();

    // Drives the line now when open, and remembers the state for later opens.
    // Drivers without modem lines (pseudo-terminals) are tolerated.
    void set_dtr(bool on);
    void set_rts(bool on);

    // Sets the flow control now when open (every following byte obeys it), and remembers it
    // for later opens. SerialPortError when the device refuses it; DtrDsr outside Windows.
    void set_flow_control(FlowControl flow);

    // Holds the line in break for `length` (at least 1 ms), then releases it; returns when the
    // break has ended. SerialPortNotOpen when closed; a close() meanwhile ends the break at
    // once. A driver without break control (pseudo-terminals) sends nothing and says nothing.
    void send_break(std::chrono::milliseconds length);

    // The modem status lines now; none while the port is closed or opening, and when the device
    // has no modem lines (pseudo-terminals, which the first look finds out for the whole open).
    // Never waits for another thread: cheap enough for the GUI thread a few times a second.
    std::optional<ModemStatus> modem_status();

#ifdef _WIN32
    // The HANDLE of the open device (nullptr when closed), for a look at its state in tests.
    void* native_handle() const {
        return m_handle;
    }
#endif

private:
    using Line = ModemLine;
    // Whether RTS is left to the driver now (hardware flow control).
    bool rts_is_drivers() const {
        return flow_control == FlowControl::RtsCts;
    }
    // The platform's flow control change on the open port; caller holds m_state.
    void apply_flow(FlowControl flow);
    // One flow control change at a time: each reads the line setting and writes it back.
    std::mutex m_flow_lock;
    // Throws the open failure for the first setting open() cannot use.
    void check_settings(const std::string& device) const;
    // How long one wait of a write or flush lasts before it looks again at its
    // cancel flag: short enough that giving up feels immediate.
    static constexpr std::chrono::milliseconds write_slice{20};

    std::size_t read_for(char* buf, std::size_t n, double seconds);
    // The platform's read: up to n (> 0) bytes within `seconds` (>= 0); with
    // `first_byte`, returns at once with what is there, else at the first byte
    // that comes. Caller holds m_state and has seen the port open.
    std::size_t read_device(char* buf, std::size_t n, double seconds, bool first_byte);
    // Whether a device is open; caller holds m_state.
    bool has_device() const;
    // Throws when `stop` or the port's state says a write must end now.
    void check_write_stop(const WriteStop& stop, std::size_t sent) const;
    // Takes m_write, giving up like a write while another write holds it.
    void lock_for_write(std::unique_lock<std::timed_mutex>& lock, const WriteStop& stop);
    void apply_line(Line line, bool on); // caller holds m_state, port open
    // The platform's modem-line calls (modem_calls unset); caller holds m_state, port open.
    void system_break(std::chrono::milliseconds length);
    std::optional<ModemStatus> system_modem_status();
    // The device answered that it has no modem lines; cleared by open().
    std::atomic<bool> m_no_modem{false};
    void release(); // closes the device; caller holds m_state exclusively

    // Shared by every I/O call, exclusive for open/close: close() waits for
    // I/O in flight to leave before the handle goes away.
    mutable std::shared_mutex m_state;
    // Held for the whole of one write().
    std::timed_mutex m_write;
    std::atomic<bool> m_open{false};
    std::atomic<std::uint64_t> m_session{0};
    // Set by abort_writes(); cleared by open() and close().
    std::atomic<bool> m_writes_aborted{false};
    // Set by close() before it waits for m_state, so that waiting I/O gives up.
    std::atomic<bool> m_closing{false};
#ifdef _WIN32
    // Adds the error flags of one ClearCommError to m_line_errors.
    void count_line_errors(unsigned long flags);
    // Bytes the driver holds for sending (0 when it cannot tell), its error flags counted.
    unsigned long out_queue();
    LineErrors m_line_errors; // since open; guarded by m_line_lock
    std::mutex m_line_lock;
    void* m_handle = nullptr;            // HANDLE of the device
    void* m_cancel = nullptr;            // manual-reset event set by close(), lives with the object
    void* m_read_wake = nullptr;         // auto-reset event set by wake_read(), lives with the object
    long long m_applied_timeout_ms = -2; // read time-out now in the driver
    bool m_applied_first_byte = false;   // ...and whether it ends at the first byte
    std::mutex m_timeouts;               // guards m_applied_timeout_ms
#else
    // What m_fd is: a tty, or a TCP connection carrying the bytes raw or in Telnet.
    enum class Net : std::uint8_t { None, Raw, Rfc2217 };
    Net m_net = Net::None; // set by open() and release() only
    std::unique_ptr<rfc2217::Decoder> m_telnet;
    // Guards m_telnet, m_net_out and m_net_in; for Telnet also held over each read of the
    // socket, so the decoder takes the stream in order.
    std::mutex m_net_lock;
    std::string m_net_out; // answers and commands not yet on the socket
    std::string m_net_in;  // data that came before the first read
    // One sender on the socket at a time: a write holds it for each escaped part, so that an
    // answer never lands inside an escape.
    std::timed_mutex m_sock;
    void net_open(const std::string& device, const NetAddress& address);
    // Reads the socket into buf; `data` is how many data bytes that gave.
    long net_read(char* buf, std::size_t n, std::size_t& data);
    // Sends m_net_out; caller holds m_sock. Throws when `must` (also when `stop` says so),
    // else leaves what did not go out first in the queue for later.
    void net_send_out(bool must, const WriteStop* stop = nullptr);
    // Set while the queue begins with the second half of a doubled 0xFF that a write given up
    // owes the server; guarded by m_net_lock.
    bool m_escape_owed = false;
    // Data received before the RFC 2217 negotiation has ended are kept up to this many bytes.
    static constexpr std::size_t net_early_max = std::size_t(1) << 20;
    // Throws the read failure of a lost connection (`err` 0: the server closed it).
    [[noreturn]] static void net_read_lost(int err);
    // Sends queued answers when nobody else holds the socket.
    void net_kick();
    // Queues a command and sends it now.
    void net_command(const std::string& cmd);
    std::size_t net_write(std::string_view data, const WriteStop& stop);
    void net_break(std::chrono::milliseconds length);
    void net_discard_input();
    // TCSETS2 / TIOCSRS485 through line_calls or the system; 0 or the errno.
    int set_termios(int fd, const termios2& tio);
    int set_rs485(int fd, const serial_rs485& rs);
    int m_fd = -1;
    int m_wake[2] = {-1, -1}; // pipe that close() makes readable; lives with the object
    int m_read_wake = -1;     // eventfd that wake_read() makes readable; lives with the object
    // The driver's counts when this open began (they run on from earlier opens), and
    // whether it keeps any.
    LineErrors m_line_base;
    bool m_line_counts = false;
#endif
};
