// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// SerialPort on Windows: a COM device opened for overlapped I/O, set up with a
// DCB and COMMTIMEOUTS. Every wait also watches m_cancel, which close() sets,
// so that a read or write blocked in another thread ends at once.
#ifdef _WIN32

#include "serial_port.h"

#include "serial_port_common.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

std::string utf8_of(const wchar_t* w, int len) {
    if (len <= 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide_of(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

// "[WinError 2] The system cannot find the file specified."
std::string error_text(DWORD err) {
    wchar_t* buf = nullptr;
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = utf8_of(buf, int(len));
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return "[WinError " + std::to_string(err) + "] " + text;
}

// What a USB adapter that was pulled, or a port taken over, reports; a device whose other end
// went away (Wine's port on a Unix tty that hung up) reports a broken pipe to reads and "not
// ready" to writes.
bool is_disconnect(DWORD err) {
    return err == ERROR_ACCESS_DENIED || err == ERROR_BAD_COMMAND || err == ERROR_DEVICE_REMOVED ||
           err == ERROR_GEN_FAILURE || err == ERROR_INVALID_HANDLE || err == ERROR_DEVICE_NOT_CONNECTED ||
           err == ERROR_OPERATION_ABORTED || err == ERROR_FILE_NOT_FOUND || err == ERROR_BROKEN_PIPE ||
           err == ERROR_NOT_READY;
}

// A read that its time-out ended before any byte came. Windows' own driver completes it as a
// read of 0 bytes; others (Wine's among them) fail it with a time-out error, which is no
// failure of the port.
bool is_time_out(DWORD err) {
    return err == ERROR_TIMEOUT || err == WAIT_TIMEOUT || err == ERROR_SEM_TIMEOUT;
}

[[noreturn]] void throw_io_error(const char* op, DWORD err, std::size_t sent = 0) {
    if (is_disconnect(err))
        throw SerialPortError(std::string(op) + " failed: device disconnected or multiple access on port? (" +
                                  error_text(err) + ")",
                              sent);
    throw SerialPortError(std::string(op) + " failed: " + error_text(err), sent);
}

using serial_port_common::Clock;
using serial_port_common::number_text;
using serial_port_common::seconds_of;
using serial_port_common::throw_open_error;

// Largest piece handed to the driver at once (its queue, see SetupComm): a
// piece that completes is progress that the stall clock can see.
constexpr DWORD write_piece = 4096;

std::string stall_text(const char* op, double seconds) {
    return std::string(op) + " failed: the device took no data for " + number_text(seconds) +
           " s (it does not read, or its flow control holds the line)";
}

// Owns the event of one OVERLAPPED.
struct Overlapped {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov.hEvent) CloseHandle(ov.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
};

} // namespace

void serial_port_common::set_flow_fields(DCB& dcb, FlowControl flow, bool dtr, bool rts, bool keep) {
    dcb.fOutxCtsFlow = flow == FlowControl::RtsCts;
    dcb.fOutxDsrFlow = flow == FlowControl::DtrDsr;
    dcb.fDsrSensitivity = FALSE;
    // XON/XOFF both ways: the driver stops sending at XOFF from the device, and sends XOFF
    // itself when a quarter of its receive queue (SetupComm) is left, XON when it has
    // emptied to a quarter.
    dcb.fOutX = flow == FlowControl::XonXoff;
    dcb.fInX = flow == FlowControl::XonXoff;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 1024;
    dcb.XoffLim = 1024;
    if (flow == FlowControl::RtsCts)
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    else if (!keep)
        dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (flow == FlowControl::DtrDsr)
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    else if (!keep)
        dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    else if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE)
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
}

SerialPort::SerialPort() {
    // Manual reset: once close() sets it, every waiter sees it until close() is done.
    m_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Auto reset: the one read it wakes takes it.
    m_read_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

SerialPort::~SerialPort() {
    close();
    if (m_cancel) CloseHandle(static_cast<HANDLE>(m_cancel));
    if (m_read_wake) CloseHandle(static_cast<HANDLE>(m_read_wake));
}

void SerialPort::wake_read() {
    if (m_read_wake) SetEvent(static_cast<HANDLE>(m_read_wake));
}

void SerialPort::clear_read_wake() {
    if (m_read_wake) ResetEvent(static_cast<HANDLE>(m_read_wake));
}

void SerialPort::open() {
    std::unique_lock lock(m_state);
    if (m_handle) throw SerialPortError("Port is already open.");
    const std::string device = port;
    check_settings(device);
    if (!m_cancel || !m_read_wake) throw_open_error(device, error_text(GetLastError()));
    // Windows has no driver call for RS-485 half duplex: adapters that do it switch in
    // their own driver settings.
    if (rs485.enabled)
        throw_open_error(device, "RS-485 mode cannot be set on Windows (set it in the adapter's driver)");
    // The network ports' socket layer exists for POSIX only so far.
    if (net_address(device))
        throw_open_error(device, "network ports (rfc2217:// and tcp://) are not supported on Windows yet");

    // COM10 and up are reachable only through the device namespace.
    std::wstring path = wide_of(device);
    if (path.rfind(L"\\\\.\\", 0) != 0) path = L"\\\\.\\" + path;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw_open_error(device, error_text(GetLastError()));
    auto fail = [&](DWORD err) {
        CloseHandle(h);
        throw_open_error(device, error_text(err));
    };

    SetupComm(h, 4096, 4096);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) fail(GetLastError());
    dcb.BaudRate = DWORD(baudrate);
    dcb.ByteSize = BYTE(bytesize);
    switch (parity) {
    case 'O':
        dcb.Parity = ODDPARITY;
        break;
    case 'E':
        dcb.Parity = EVENPARITY;
        break;
    case 'M':
        dcb.Parity = MARKPARITY;
        break;
    case 'S':
        dcb.Parity = SPACEPARITY;
        break;
    default:
        dcb.Parity = NOPARITY;
        break;
    }
    dcb.fParity = parity != 'N';
    dcb.StopBits = stopbits == 1 ? ONESTOPBIT : stopbits == 1.5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb.fBinary = TRUE;
    // Raw bytes, no byte replaced or dropped; flow control only as chosen.
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // A line error must not stop all further I/O until someone clears it.
    dcb.fAbortOnError = FALSE;
    // With keep_lines the lines stay as the driver holds them; only a handshake mode left by
    // another program goes, unless it is the flow control chosen.
    serial_port_common::set_flow_fields(dcb, flow_control, dtr, rts, keep_lines);
    if (!SetCommState(h, &dcb)) fail(GetLastError());

    COMMTIMEOUTS to{};
    // Writes never time out; reads are set before each read (read_for).
    to.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(h, &to)) fail(GetLastError());
    m_applied_timeout_ms = 0;
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);

    {
        // The purge above clears the flags of earlier opens; this open counts from 0.
        std::lock_guard guard(m_line_lock);
        m_line_errors = {};
    }
    m_handle = h;
    m_applied_first_byte = false;
    m_writes_aborted = false;
    m_no_modem = false;
    ++m_session;
    m_open = true;
}

void SerialPort::release() {
    if (m_handle) CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
    m_open = false;
}

void SerialPort::close() {
    // Wake whoever waits on I/O (they hold m_state shared) before waiting for
    // them to leave; from here on new I/O is refused.
    m_closing = true;
    if (m_cancel) SetEvent(static_cast<HANDLE>(m_cancel));
    std::unique_lock lock(m_state);
    release();
    if (m_cancel) ResetEvent(static_cast<HANDLE>(m_cancel));
    m_writes_aborted = false;
    m_closing = false;
}

void SerialPort::abort_writes() {
    // Writes and flushes look at the flag between waits of write_slice;
    // reads never do, so the receive thread goes on until close() stops it.
    m_writes_aborted = true;
}

void SerialPort::apply_line(Line line, bool on) {
    // Hardware flow control drives RTS itself (RTS_CONTROL_HANDSHAKE).
    if (line == Line::Rts && rts_is_drivers()) return;
    if (modem_calls) {
        modem_calls->set_line(line, on);
        return;
    }
    const DWORD fn = line == Line::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (!EscapeCommFunction(static_cast<HANDLE>(m_handle), fn)) {
        const DWORD err = GetLastError();
        // Virtual ports without modem lines refuse the function; they have no line to set.
        if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_PARAMETER)
            return;
        throw SerialPortError(std::string("could not set ") + (line == Line::Dtr ? "DTR" : "RTS") + ": " +
                              error_text(err));
    }
}

void SerialPort::set_dtr(bool on) {
    dtr = on;
    std::shared_lock lock(m_state);
    if (m_handle) apply_line(Line::Dtr, on);
}

void SerialPort::set_rts(bool on) {
    rts = on;
    std::shared_lock lock(m_state);
    if (m_handle) apply_line(Line::Rts, on);
}

void SerialPort::set_flow_control(FlowControl flow) {
    std::shared_lock lock(m_state);
    std::lock_guard one(m_flow_lock);
    const FlowControl before = flow_control.exchange(flow);
    if (!m_handle || before == flow) return;
    try {
        apply_flow(flow);
    } catch (const SerialPortError&) {
        flow_control = before;
        throw;
    }
}

void SerialPort::apply_flow(FlowControl flow) {
    HANDLE h = static_cast<HANDLE>(m_handle);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        throw SerialPortError("could not set the flow control: " + error_text(GetLastError()));
    // A line the driver gives back takes the state asked for last.
    serial_port_common::set_flow_fields(dcb, flow, dtr, rts, false);
    if (!SetCommState(h, &dcb))
        throw SerialPortError("could not set the flow control: " + error_text(GetLastError()));
}

void SerialPort::send_break(std::chrono::milliseconds length) {
    length = std::max(length, std::chrono::milliseconds(1));
    std::shared_lock lock(m_state);
    if (!m_handle || m_closing) throw SerialPortNotOpen();
    if (modem_calls)
        modem_calls->send_break(length);
    else
        system_break(length);
}

void SerialPort::system_break(std::chrono::milliseconds length) {
    HANDLE h = static_cast<HANDLE>(m_handle);
    if (!SetCommBreak(h)) {
        const DWORD err = GetLastError();
        if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED) return;
        throw SerialPortError("could not send break: " + error_text(err));
    }
    // close() sets m_cancel: the break ends at once then.
    const DWORD ms = length.count() > 0x7fffffffLL ? DWORD(0x7fffffff) : DWORD(length.count());
    const DWORD w = WaitForSingleObject(static_cast<HANDLE>(m_cancel), ms);
    // Released even when the wait went wrong: a line left in break is a dead line.
    ClearCommBreak(h);
    if (w == WAIT_OBJECT_0) throw SerialPortNotOpen();
}

std::optional<ModemStatus> SerialPort::system_modem_status() {
    DWORD bits = 0;
    if (!GetCommModemStatus(static_cast<HANDLE>(m_handle), &bits)) {
        const DWORD err = GetLastError();
        // Virtual ports without modem lines refuse the call.
        if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_PARAMETER)
            return std::nullopt;
        throw SerialPortError("could not read the modem lines: " + error_text(err));
    }
    ModemStatus s;
    s.cts = (bits & MS_CTS_ON) != 0;
    s.dsr = (bits & MS_DSR_ON) != 0;
    s.dcd = (bits & MS_RLSD_ON) != 0;
    s.ri = (bits & MS_RING_ON) != 0;
    return s;
}

namespace {

// Stops an overlapped operation still under way; returns the bytes it moved.
DWORD abandon(HANDLE h, Overlapped& o) {
    CancelIoEx(h, &o.ov);
    DWORD moved = 0;
    GetOverlappedResult(h, &o.ov, &moved, TRUE);
    return moved;
}

// Waits for one overlapped read, for close() or for wake_read(). Returns the bytes moved
// (also when the time-out or wake_read() ended the read); throws SerialPortNotOpen when
// close() came first.
DWORD finish(HANDLE h, HANDLE cancel, HANDLE wake, Overlapped& o, BOOL started, const char* op) {
    if (!started) {
        const DWORD err = GetLastError();
        if (is_time_out(err)) return 0;
        if (err != ERROR_IO_PENDING) throw_io_error(op, err);
        HANDLE waits[3] = {o.ov.hEvent, cancel, wake};
        const DWORD w = WaitForMultipleObjects(wake ? 3 : 2, waits, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0 + 1) {
            abandon(h, o);
            throw SerialPortNotOpen();
        }
        // Asked to stop: the bytes this read holds are handed out, the rest stay in the driver.
        if (w == WAIT_OBJECT_0 + 2) return abandon(h, o);
    }
    DWORD done = 0;
    if (!GetOverlappedResult(h, &o.ov, &done, TRUE)) {
        const DWORD err = GetLastError();
        if (is_time_out(err)) return done;
        throw_io_error(op, err);
    }
    return done;
}

} // namespace

bool SerialPort::has_device() const {
    return m_handle != nullptr;
}

void SerialPort::count_line_errors(unsigned long flags) {
    if (!(flags & (CE_OVERRUN | CE_RXOVER | CE_FRAME | CE_RXPARITY | CE_BREAK))) return;
    // ClearCommError reports each kind of error as one flag and clears it: whichever call
    // sees a flag counts it, since the next call will not see it again.
    std::lock_guard guard(m_line_lock);
    if (flags & CE_OVERRUN) ++m_line_errors.overrun;
    if (flags & CE_RXOVER) ++m_line_errors.buffer_overrun;
    if (flags & CE_FRAME) ++m_line_errors.framing;
    if (flags & CE_RXPARITY) ++m_line_errors.parity;
    if (flags & CE_BREAK) ++m_line_errors.brk;
}

DWORD SerialPort::out_queue() {
    COMSTAT stat{};
    DWORD errors = 0;
    if (!ClearCommError(static_cast<HANDLE>(m_handle), &errors, &stat)) return 0;
    count_line_errors(errors);
    return stat.cbOutQue;
}

std::optional<LineErrors> SerialPort::line_errors() {
    std::shared_lock lock(m_state, std::try_to_lock);
    if (!lock.owns_lock() || !m_handle || m_closing) return std::nullopt;
    COMSTAT stat{};
    DWORD errors = 0;
    if (!ClearCommError(static_cast<HANDLE>(m_handle), &errors, &stat)) return std::nullopt;
    count_line_errors(errors);
    std::lock_guard guard(m_line_lock);
    return m_line_errors;
}

std::size_t SerialPort::read_device(char* buf, std::size_t n, double seconds, bool first_byte) {
    HANDLE h = static_cast<HANDLE>(m_handle);
    const double ms_d = std::ceil(seconds * 1000.0);
    const long long ms = ms_d > double(MAXDWORD - 1) ? (long long)(MAXDWORD - 1) : (long long)ms_d;
    Overlapped o;
    if (!o.ov.hEvent) throw_io_error("read", GetLastError());
    const DWORD want = n > MAXDWORD ? MAXDWORD : DWORD(n);
    BOOL started = FALSE;
    {
        // The driver holds one time-out for the handle and takes it when a
        // read starts: set it only when this read needs another one, and
        // start the read before anyone else may change it.
        std::lock_guard guard(m_timeouts);
        if (ms == 0) first_byte = false; // the same thing: return at once with what is there
        if (ms != m_applied_timeout_ms || first_byte != m_applied_first_byte) {
            COMMTIMEOUTS to{};
            if (ms == 0) {
                to.ReadIntervalTimeout = MAXDWORD; // return at once with what is there
            } else if (first_byte) {
                // The documented combination: return at once with what is
                // there, else at the first byte that comes, else after ms.
                to.ReadIntervalTimeout = MAXDWORD;
                to.ReadTotalTimeoutMultiplier = MAXDWORD;
                to.ReadTotalTimeoutConstant = DWORD(ms);
            } else {
                to.ReadTotalTimeoutConstant = DWORD(ms); // n bytes, or this long
            }
            if (!SetCommTimeouts(h, &to)) throw_io_error("read", GetLastError());
            m_applied_timeout_ms = ms;
            m_applied_first_byte = first_byte;
        }
        started = ReadFile(h, buf, want, nullptr, &o.ov);
    }
    return finish(h, static_cast<HANDLE>(m_cancel), static_cast<HANDLE>(m_read_wake), o, started, "read");
}

std::size_t SerialPort::write(std::string_view data, const WriteStop& stop) {
    std::shared_lock lock(m_state);
    if (!m_handle || m_closing) throw SerialPortNotOpen();
    if (stop.session != 0 && stop.session != m_session) throw SerialPortNotOpen();
    std::unique_lock one_at_a_time(m_write, std::defer_lock);
    lock_for_write(one_at_a_time, stop);
    HANDLE h = static_cast<HANDLE>(m_handle);
    HANDLE cancel = static_cast<HANDLE>(m_cancel);
    std::size_t done = 0;
    // The stall clock runs from the last byte the driver took.
    auto stalled_at = Clock::now() + seconds_of(stall_timeout.load());
    while (done < data.size()) {
        Overlapped o;
        if (!o.ov.hEvent) throw_io_error("write", GetLastError(), done);
        const std::size_t rest = data.size() - done;
        const DWORD part = rest > write_piece ? write_piece : DWORD(rest);
        if (!WriteFile(h, data.data() + done, part, nullptr, &o.ov)) {
            const DWORD err = GetLastError();
            if (err != ERROR_IO_PENDING) throw_io_error("write", err, done);
            DWORD queued = out_queue();
            for (;;) {
                HANDLE waits[2] = {o.ov.hEvent, cancel};
                const DWORD w = WaitForMultipleObjects(2, waits, FALSE, DWORD(write_slice.count()));
                if (w == WAIT_OBJECT_0) break;
                if (w == WAIT_OBJECT_0 + 1) {
                    done += abandon(h, o);
                    throw SerialPortNotOpen(done);
                }
                if (w != WAIT_TIMEOUT) {
                    const DWORD why = GetLastError();
                    done += abandon(h, o);
                    throw_io_error("write", why, done);
                }
                if (m_closing || m_writes_aborted || (stop.cancel && stop.cancel->load())) {
                    done += abandon(h, o);
                    check_write_stop(stop, done);
                }
                const DWORD now_queued = out_queue();
                if (now_queued != queued) {
                    queued = now_queued;
                    stalled_at = Clock::now() + seconds_of(stall_timeout.load());
                } else if (Clock::now() >= stalled_at) {
                    done += abandon(h, o);
                    throw SerialPortError(stall_text("write", stall_timeout.load()), done);
                }
            }
        }
        DWORD k = 0;
        if (!GetOverlappedResult(h, &o.ov, &k, TRUE)) throw_io_error("write", GetLastError(), done);
        if (k == 0) throw SerialPortError("write failed: the device took no bytes", done);
        done += k;
        stalled_at = Clock::now() + seconds_of(stall_timeout.load());
    }
    return done;
}

void SerialPort::flush() {
    std::shared_lock lock(m_state);
    if (!m_handle || m_closing) throw SerialPortNotOpen();
    HANDLE h = static_cast<HANDLE>(m_handle);
    // FlushFileBuffers waits until the driver has sent everything and nothing
    // ends that wait; wait here instead while the driver still holds bytes,
    // watching close(), abort_writes() and progress.
    const WriteStop none;
    DWORD last = MAXDWORD;
    auto stalled_at = Clock::now() + seconds_of(stall_timeout.load());
    for (;;) {
        COMSTAT stat{};
        DWORD errors = 0;
        if (!ClearCommError(h, &errors, &stat)) throw_io_error("flush", GetLastError());
        count_line_errors(errors);
        if (stat.cbOutQue == 0) break;
        if (stat.cbOutQue != last) {
            last = stat.cbOutQue;
            stalled_at = Clock::now() + seconds_of(stall_timeout.load());
        }
        check_write_stop(none, 0);
        if (Clock::now() >= stalled_at) throw SerialPortError(stall_text("flush", stall_timeout.load()));
        if (WaitForSingleObject(static_cast<HANDLE>(m_cancel), DWORD(write_slice.count())) == WAIT_OBJECT_0)
            throw SerialPortNotOpen();
    }
    if (!FlushFileBuffers(h)) throw_io_error("flush", GetLastError());
}

void SerialPort::reset_input_buffer() {
    std::shared_lock lock(m_state);
    if (!m_handle || m_closing) throw SerialPortNotOpen();
    if (!PurgeComm(static_cast<HANDLE>(m_handle), PURGE_RXCLEAR))
        throw_io_error("reset input buffer", GetLastError());
}

void SerialPort::reset_output_buffer() {
    std::shared_lock lock(m_state);
    if (!m_handle || m_closing) throw SerialPortNotOpen();
    if (!PurgeComm(static_cast<HANDLE>(m_handle), PURGE_TXCLEAR))
        throw_io_error("reset output buffer", GetLastError());
}

std::size_t SerialPort::in_waiting() {
    std::shared_lock lock(m_state);
    if (!m_handle || m_closing) throw SerialPortNotOpen();
    COMSTAT stat{};
    DWORD errors = 0;
    if (!ClearCommError(static_cast<HANDLE>(m_handle), &errors, &stat))
        throw_io_error("in_waiting", GetLastError());
    count_line_errors(errors);
    return stat.cbInQue;
}

#endif // _WIN32
