// The platform serial port: one device, its line settings, blocking reads with a
// read time-out and whole writes. Plain C++ on purpose (no Qt), so the Win32
// implementation builds with a bare cross compiler.
//
// Threads: one thread may read while others write, flush or discard buffers.
// Writes are serialised: one write() reaches the device as a whole before the
// next one starts. close() may come from any thread; a read or write blocked in
// another thread then fails promptly with SerialPortNotOpen instead of touching
// a closed handle. Settings other than `timeout` are read by open() only and
// must not be changed while open() runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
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
};

// An operation on a port that is not open, or that was closed while the
// operation waited.
class SerialPortNotOpen : public SerialPortError {
public:
    SerialPortNotOpen() : SerialPortError("Attempting to use a port that is not open") {}
};

class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Line settings, applied by open().
    std::string port;     // device: "/dev/ttyUSB0", "COM3" (UTF-8)
    int baudrate = 9600;  // any rate the driver takes; 110..3000000 in practice
    int bytesize = 8;     // 5..8
    char parity = 'N';    // 'N' none, 'O' odd, 'E' even, 'M' mark, 'S' space
    double stopbits = 1;  // 1, 1.5 or 2 (POSIX has no 1.5 and uses 2)
    bool dtr = false;     // line states set at open
    bool rts = false;
    // Read time-out in seconds. May change at any time from any thread; each
    // read takes the value once, when it begins.
    std::atomic<double> timeout{0.01};

    // Opens the device with the settings above. Throws SerialPortError with the
    // system's reason; the port then stays closed.
    void open();
    // Closes the port; a no-op when it is closed. Blocked reads and writes in
    // other threads are woken and fail with SerialPortNotOpen.
    void close();
    bool is_open() const { return m_open.load(); }

    // Reads up to n bytes into buf. Returns when n bytes are there or when the
    // read time-out has passed since the read began, with what arrived (maybe
    // 0 bytes). A time-out of 0 returns at once with what is there. The
    // overload with `read_timeout` uses that value instead of `timeout` for
    // this read only (negative counts as 0).
    std::size_t read(char* buf, std::size_t n);
    std::size_t read(char* buf, std::size_t n, double read_timeout);
    std::string read(std::size_t n);

    // Writes all bytes, waiting as long as the device takes them. Returns the
    // number written (always data.size()).
    std::size_t write(std::string_view data);

    // Waits until every written byte has left the driver.
    void flush();
    // Discards received bytes not yet read / written bytes not yet sent.
    void reset_input_buffer();
    void reset_output_buffer();
    // Bytes received and waiting to be read.
    std::size_t in_waiting();

    // Drives the line now when open, and remembers the state for later opens.
    // Drivers without modem lines (pseudo-terminals) are tolerated.
    void set_dtr(bool on);
    void set_rts(bool on);

private:
    enum class Line { Dtr, Rts };
    std::size_t read_for(char* buf, std::size_t n, double seconds);
    void apply_line(Line line, bool on);  // caller holds m_state, port open
    void release();  // closes the device; caller holds m_state exclusively

    // Shared by every I/O call, exclusive for open/close: close() waits for
    // I/O in flight to leave before the handle goes away.
    mutable std::shared_mutex m_state;
    // Held for the whole of one write().
    std::mutex m_write;
    std::atomic<bool> m_open{false};
    // Set by close() before it waits for m_state, so that waiting I/O gives up.
    std::atomic<bool> m_closing{false};
#ifdef _WIN32
    void* m_handle = nullptr;        // HANDLE of the device
    void* m_cancel = nullptr;        // manual-reset event set by close(), lives with the object
    long long m_applied_timeout_ms = -2;  // read time-out now in the driver
    std::mutex m_timeouts;           // guards m_applied_timeout_ms
#else
    int m_fd = -1;
    int m_wake[2] = {-1, -1};  // pipe that close() makes readable; lives with the object
#endif
};
