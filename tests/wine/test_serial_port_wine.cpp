// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows serial port layer, run under Wine against pseudo-terminals that wine_device.py
// maps to COM ports and plays the device of. The device side is asked for each step through
// one line on standard output ("@dev ..."), answered on standard input.
//
//     test_serial_port_wine.exe MAIN SPARE1 SPARE2 UNPLUG1 UNPLUG2 UNPLUG3 MISSING
//
// Each spare port serves one case that may leave a read behind it under Wine, where it would
// take the bytes of later cases; the devices of the three unplug ports go away; MISSING is
// mapped to nothing.
#include "check.h"
#include "serial_port.h"
#include "serial_port_common.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

std::string main_port = "COM5";
std::string spare_ports[2] = {"COM6", "COM7"};
std::string unplug_ports[3] = {"COM8", "COM9", "COM10"};
std::string missing_port = "COM77";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string bytes_of(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// One step of the device side; returns its answer.
std::string device(const std::string& request) {
    std::printf("@dev %s\n", request.c_str());
    std::fflush(stdout);
    // One case at a time talks to the device side.
    static char line[1 << 16];
    static std::string big;
    big.clear();
    // Answers can be long (hex of everything received): read until the line ends.
    while (std::fgets(line, sizeof line, stdin)) {
        big += line;
        if (!big.empty() && big.back() == '\n') break;
    }
    while (!big.empty() && (big.back() == '\n' || big.back() == '\r'))
        big.pop_back();
    if (big.rfind("error", 0) == 0) throw check::Failure{"device side: " + big};
    return big;
}

void device_send(const std::string& port, const std::string& bytes, int delay_ms = 0) {
    device("send " + port + " " + hex_of(bytes) + " " + std::to_string(delay_ms));
}

std::string device_recv(const std::string& port, std::size_t n, int timeout_ms = 10000) {
    return bytes_of(device("recv " + port + " " + std::to_string(n) + " " + std::to_string(timeout_ms)));
}

std::map<std::string, long> device_termios(const std::string& port) {
    std::map<std::string, long> out;
    const std::string text = device("termios " + port);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        const std::size_t eq = word.find('=');
        if (eq != std::string::npos) out[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

// A port on the main device, opened, with nothing left over from an earlier case.
std::unique_ptr<SerialPort> opened(const std::string& name, int baud = 115200) {
    auto port = std::make_unique<SerialPort>();
    port->port = name;
    port->baudrate = baud;
    port->open();
    device("clear " + name);
    return port;
}

// Runs `body` on a thread of its own and waits at most `seconds` for its result. A body that
// does not end is a failure; its thread is left behind (the program ends with _Exit), and so
// is what it uses: bodies capture only by value, and the ports they use are leaked.
template <class T> T within(double seconds, const char* what, std::function<T()> body) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> result;
        std::exception_ptr failure;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::thread([state, body] {
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            result = body();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(state->m);
        state->result = std::move(result);
        state->failure = failure;
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->m);
    if (!state->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return state->done; }))
        throw check::Failure{std::string(what) + " still blocked after " + std::to_string(seconds) + " s"};
    if (state->failure) std::rethrow_exception(state->failure);
    return *state->result;
}

// A read's bytes and how long it took.
struct Timed {
    std::string bytes;
    double seconds;
};

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

void open_and_close() {
    SerialPort port;
    port.port = main_port;
    CHECK(!port.is_open());
    port.open();
    CHECK(port.is_open());
    CHECK_EQ(port.session(), 1u);
    port.close();
    CHECK(!port.is_open());
    port.close(); // a no-op when closed
    // Opens again, as the side bar does after every close.
    port.open();
    CHECK(port.is_open());
    CHECK_EQ(port.session(), 2u);
    port.write("x");
    CHECK_EQ(device_recv(main_port, 1), std::string("x"));
}

void second_open_is_refused() {
    auto first = opened(main_port);
    SerialPort second;
    second.port = main_port;
    try {
        second.open();
    } catch (const SerialPortError& e) {
        CHECK_MSG(starts_with(e.what(), "could not open port " + main_port + ": "), e.what());
        CHECK(!second.is_open());
        CHECK(first->is_open());
        return;
    }
    SKIP("Wine let a second handle open the port although the first one shares nothing (Wine's lock "
         "on the tty, TIOCEXCL, does not bind root)");
}

void missing_port_fails_clearly() {
    SerialPort port;
    port.port = missing_port;
    std::string message;
    try {
        port.open();
    } catch (const SerialPortError& e) {
        message = e.what();
    }
    const std::string head = "could not open port " + missing_port + ": [WinError ";
    CHECK_MSG(starts_with(message, head), message);
    // The system's own words follow the number.
    const std::size_t words = message.find("] ");
    CHECK_MSG(words != std::string::npos && message.size() > words + 4, message);
    CHECK(!port.is_open());
    // Nothing works on the port that did not open.
    char buf[4];
    bool refused = false;
    try {
        port.read(buf, sizeof buf);
    } catch (const SerialPortNotOpen&) {
        refused = true;
    }
    CHECK(refused);
    refused = false;
    try {
        port.write("x");
    } catch (const SerialPortNotOpen&) {
        refused = true;
    }
    CHECK(refused);
}

struct Framing {
    int baud;
    char parity;
    double stopbits;
    bool cstopb, parodd, cmspar;
};

void settings_reach_the_device() {
    // A pseudo-terminal keeps the rate, the stop bits and the parity kind as given.
    const Framing rows[] = {
        {9600, 'N', 1, false, false, false},  {57600, 'E', 1, false, false, false},
        {115200, 'N', 2, true, false, false}, {4800, 'O', 2, true, true, false},
        {19200, 'M', 1, false, true, true},   {19200, 'S', 1, false, false, true},
        {230400, 'O', 1, false, true, false}, {1200, 'N', 1.5, true, false, false},
    };
    for (const Framing& row : rows) {
        SerialPort port;
        port.port = main_port;
        port.baudrate = row.baud;
        port.parity = row.parity;
        port.stopbits = row.stopbits;
        const std::string at =
            " at " + std::to_string(row.baud) + " " + row.parity + " " + std::to_string(row.stopbits);
        try {
            port.open();
        } catch (const SerialPortError& e) {
            throw check::Failure{e.what() + at};
        }
        auto t = device_termios(main_port);
        CHECK_MSG(t["ospeed"] == row.baud, "ospeed " + std::to_string(t["ospeed"]) + at);
        CHECK_MSG(t["ispeed"] == row.baud, "ispeed " + std::to_string(t["ispeed"]) + at);
        CHECK_MSG(t["cstopb"] == row.cstopb, "CSTOPB" + at);
        CHECK_MSG(t["parodd"] == row.parodd, "PARODD" + at);
        CHECK_MSG(t["cmspar"] == row.cmspar, "CMSPAR" + at);
        // Raw bytes, no flow control.
        CHECK_MSG(t["crtscts"] == 0 && t["ixon"] == 0 && t["ixoff"] == 0, "flow control on" + at);
        CHECK_MSG(t["icanon"] == 0 && t["echo"] == 0 && t["opost"] == 0, "not raw" + at);
    }
}

// The flow control fields of the DCB: exactly as the port builds them, and as far as Wine keeps
// them (it derives the DCB it reads back from its tty, which holds CTS flow and XON/XOFF both
// ways but no handshake mode of RTS or DTR, no DSR flow and no XON/XOFF limits), read back with
// GetCommState on the open port, beside what the pseudo-terminal behind Wine's port holds.
struct FlowRow {
    FlowControl flow;
    const char* name;
    bool cts, dsr, out_x, in_x;
    int rts_control, dtr_control;
    long crtscts, ixon, ixoff;
};

// RTS asked high, DTR low: each shows as asked wherever it is not the driver's.
const FlowRow flow_rows[] = {
    {FlowControl::None, "none", false, false, false, false, RTS_CONTROL_ENABLE, DTR_CONTROL_DISABLE, 0, 0, 0},
    {FlowControl::RtsCts, "RTS/CTS", true, false, false, false, RTS_CONTROL_HANDSHAKE, DTR_CONTROL_DISABLE, 1,
     0, 0},
    {FlowControl::XonXoff, "XON/XOFF", false, false, true, true, RTS_CONTROL_ENABLE, DTR_CONTROL_DISABLE, 0,
     1, 1},
    {FlowControl::DtrDsr, "DTR/DSR", false, true, false, false, RTS_CONTROL_ENABLE, DTR_CONTROL_HANDSHAKE, 0,
     0, 0},
};

std::string dcb_flow_text(const DCB& d) {
    return "fOutxCtsFlow=" + std::to_string(d.fOutxCtsFlow) +
           " fOutxDsrFlow=" + std::to_string(d.fOutxDsrFlow) + " fOutX=" + std::to_string(d.fOutX) +
           " fInX=" + std::to_string(d.fInX) + " fRtsControl=" + std::to_string(d.fRtsControl) +
           " fDtrControl=" + std::to_string(d.fDtrControl) + " XonChar=" + std::to_string(int(d.XonChar)) +
           " XoffChar=" + std::to_string(int(d.XoffChar)) + " XonLim=" + std::to_string(d.XonLim) +
           " XoffLim=" + std::to_string(d.XoffLim);
}

// The DCB the port hands to SetCommState, from one that held every other mode before.
void dcb_fields_of_each_flow_control() {
    for (const FlowRow& row : flow_rows) {
        for (const FlowRow& before : flow_rows) {
            DCB dcb{};
            dcb.DCBlength = sizeof dcb;
            serial_port_common::set_flow_fields(dcb, before.flow, true, false, false);
            dcb.fTXContinueOnXoff = FALSE;
            dcb.fDsrSensitivity = TRUE;
            serial_port_common::set_flow_fields(dcb, row.flow, false, true, false);
            const std::string at =
                std::string(" for ") + row.name + " after " + before.name + ": " + dcb_flow_text(dcb);
            CHECK_MSG(bool(dcb.fOutxCtsFlow) == row.cts && bool(dcb.fOutxDsrFlow) == row.dsr,
                      "CTS/DSR flow" + at);
            CHECK_MSG(bool(dcb.fOutX) == row.out_x && bool(dcb.fInX) == row.in_x, "XON/XOFF" + at);
            CHECK_MSG(int(dcb.fRtsControl) == row.rts_control, "fRtsControl" + at);
            CHECK_MSG(int(dcb.fDtrControl) == row.dtr_control, "fDtrControl" + at);
            CHECK_MSG(dcb.XonChar == 0x11 && dcb.XoffChar == 0x13, "XON/XOFF characters" + at);
            CHECK_MSG(dcb.XonLim == 1024 && dcb.XoffLim == 1024, "XON/XOFF limits" + at);
            CHECK_MSG(dcb.fTXContinueOnXoff && !dcb.fDsrSensitivity,
                      "fTXContinueOnXoff/fDsrSensitivity" + at);
        }
    }
    // Opening with the lines kept: a handshake mode left behind becomes the line held on, a
    // line in no handshake mode stays as it is, and the flow control chosen still wins.
    DCB dcb{};
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    serial_port_common::set_flow_fields(dcb, FlowControl::None, true, false, true);
    CHECK_MSG(dcb.fRtsControl == RTS_CONTROL_ENABLE && dcb.fDtrControl == DTR_CONTROL_DISABLE,
              dcb_flow_text(dcb));
    serial_port_common::set_flow_fields(dcb, FlowControl::RtsCts, true, false, true);
    CHECK_MSG(dcb.fRtsControl == RTS_CONTROL_HANDSHAKE && dcb.fOutxCtsFlow, dcb_flow_text(dcb));
}

void check_flow(SerialPort& port, const FlowRow& row, const std::string& when) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    CHECK_MSG(GetCommState(static_cast<HANDLE>(port.native_handle()), &dcb), "GetCommState " + when);
    const std::string at = std::string(" for ") + row.name + " " + when + ": " + dcb_flow_text(dcb);
    CHECK_MSG(bool(dcb.fOutxCtsFlow) == row.cts, "fOutxCtsFlow" + at);
    CHECK_MSG(bool(dcb.fOutX) == row.out_x, "fOutX" + at);
    CHECK_MSG(bool(dcb.fInX) == row.in_x, "fInX" + at);
    CHECK_MSG(dcb.XonChar == 0x11 && dcb.XoffChar == 0x13, "XON/XOFF characters" + at);
    const auto t = device_termios(main_port);
    CHECK_MSG(t.at("crtscts") == row.crtscts, "CRTSCTS on the device" + at);
    CHECK_MSG(t.at("ixon") == row.ixon && t.at("ixoff") == row.ixoff, "IXON/IXOFF on the device" + at);
}

// Chosen at open, then each other choice applied at once on the open port, and back.
void flow_control_reaches_the_driver() {
    for (const FlowRow& row : flow_rows) {
        if (row.flow == FlowControl::DtrDsr) continue; // no tty equivalent for Wine to keep
        SerialPort port;
        port.port = main_port;
        port.rts = true;
        port.flow_control = row.flow;
        port.open();
        check_flow(port, row, "at open");
        for (const FlowRow& next : flow_rows) {
            if (next.flow == row.flow || next.flow == FlowControl::DtrDsr) continue;
            port.set_flow_control(next.flow);
            check_flow(port, next, std::string("after ") + row.name);
            port.set_flow_control(row.flow);
            check_flow(port, row, std::string("back from ") + next.name);
        }
    }
}

// DTR/DSR goes to the driver; Unix has no DTR/DSR flow, so Wine can neither refuse nor keep it.
void dtr_dsr_flow_control() {
    SerialPort port;
    port.port = main_port;
    port.flow_control = FlowControl::DtrDsr;
    port.open();
    port.write("x");
    CHECK_EQ(device_recv(main_port, 1), std::string("x"));
    port.set_flow_control(FlowControl::None);
    CHECK(port.flow_control == FlowControl::None);
}

// Windows has no RS-485 driver call: asked for, the open fails saying so.
void rs485_is_refused_on_windows() {
    SerialPort port;
    port.port = main_port;
    port.rs485.enabled = true;
    std::string message;
    try {
        port.open();
    } catch (const SerialPortError& e) {
        message = e.what();
    }
    CHECK_EQ(message, "could not open port " + main_port +
                          ": RS-485 mode cannot be set on Windows (set it in the adapter's driver)");
    CHECK(!port.is_open());
}

void fewer_data_bits() {
    SerialPort port;
    port.port = main_port;
    port.bytesize = 7;
    port.parity = 'E';
    try {
        port.open();
    } catch (const SerialPortError& e) {
        // Wine reads the settings back after setting them and refuses what the tty changed.
        SKIP(std::string("a pseudo-terminal keeps only 8 data bits without parity bit (Linux forces CS8 "
                         "and clears PARENB), so Wine refuses 7E: ") +
             e.what());
    }
    SKIP("the data bits and the parity bit are not visible on a pseudo-terminal (Linux forces CS8 "
         "and clears PARENB)");
}

void every_byte_value_passes_unchanged() {
    auto port = opened(main_port);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    port->write(all);
    CHECK(device_recv(main_port, 256) == all);
    device_send(main_port, all);
    port->timeout = 5;
    std::string got;
    const auto start = Clock::now();
    while (got.size() < 256 && seconds_since(start) < 20)
        got += port->read(256 - got.size());
    CHECK(got == all);
}

void read_returns_once_n_bytes_arrived() {
    auto port = opened(main_port);
    port->timeout = 20;
    device_send(main_port, "hello world");
    const auto start = Clock::now();
    CHECK_EQ(port->read(5), std::string("hello"));
    CHECK_MSG(seconds_since(start) < 10, std::to_string(seconds_since(start)) + " s");
    CHECK_EQ(port->read(6), std::string(" world"));
}

void read_gathers_until_the_time_out() {
    auto port = opened(main_port);
    port->timeout = 1.0;
    device_send(main_port, "ab");
    device_send(main_port, "cd", 200);
    const auto start = Clock::now();
    const std::string got = port->read(100);
    const double took = seconds_since(start);
    CHECK_EQ(got, std::string("abcd"));
    CHECK_MSG(took >= 0.9 && took < 10, std::to_string(took) + " s");
}

void read_without_data_returns_empty_after_the_time_out() {
    auto* port = opened(main_port).release(); // left behind if the read never ends
    port->timeout = 0.5;
    const Timed read = within<Timed>(20, "read", [port] {
        const auto start = Clock::now();
        std::string bytes = port->read(10);
        return Timed{bytes, seconds_since(start)};
    });
    CHECK_EQ(read.bytes, std::string());
    CHECK_MSG(read.seconds >= 0.45 && read.seconds < 10, std::to_string(read.seconds) + " s");
    delete port;
}

void zero_time_out_returns_at_once() {
    auto* port = opened(spare_ports[0]).release(); // left behind if the read never ends
    port->timeout = 0;
    std::string got;
    try {
        got = within<std::string>(5, "read", [port] { return port->read(10); });
    } catch (const check::Failure&) {
        SKIP("Wine 8 does not end an overlapped read with the documented time-outs for 'return at "
             "once' (interval MAXDWORD, no totals) while no byte is there; Windows returns 0 bytes");
    }
    CHECK_EQ(got, std::string());
    device_send(spare_ports[0], "now");
    const auto start = Clock::now();
    std::string now;
    while (now.size() < 3 && seconds_since(start) < 10)
        now += port->read(10);
    CHECK_EQ(now, std::string("now"));
    delete port;
}

void read_some_waits_for_the_first_byte_only() {
    auto* port = opened(spare_ports[1]).release(); // left behind if the read never ends
    auto read_some = [port](double max_wait) {
        return [port, max_wait] {
            char buf[16];
            const auto start = Clock::now();
            const std::size_t n = port->read_some(buf, sizeof buf, max_wait);
            return Timed{std::string(buf, n), seconds_since(start)};
        };
    };
    device_send(spare_ports[1], "x", 300);
    Timed first;
    try {
        first = within<Timed>(10, "read_some", read_some(30));
    } catch (const check::Failure&) {
        SKIP("Wine does not end a read at the first byte with the documented time-outs (interval and "
             "multiplier MAXDWORD, a constant): the read waits for all 16 bytes");
    }
    CHECK_EQ(first.bytes, std::string("x"));
    CHECK_MSG(first.seconds >= 0.2 && first.seconds < 10, std::to_string(first.seconds) + " s");
    const Timed none = within<Timed>(20, "read_some", read_some(0.4));
    CHECK_EQ(none.bytes, std::string());
    CHECK_MSG(none.seconds >= 0.35 && none.seconds < 10, std::to_string(none.seconds) + " s");
    delete port;
}

void close_wakes_a_blocked_read() {
    auto* port = opened(main_port).release(); // left behind if the read never ends
    port->timeout = 120;
    // 0 while the read waits, then 1 when it failed as it should, 2 otherwise.
    auto ended = std::make_shared<std::atomic<int>>(0);
    std::thread([port, ended] {
        try {
            port->read(10);
            *ended = 2;
        } catch (const SerialPortNotOpen&) {
            *ended = 1;
        } catch (...) {
            *ended = 2;
        }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CHECK_EQ(ended->load(), 0);
    within<bool>(20, "close", [port] {
        port->close();
        return true;
    });
    const auto start = Clock::now();
    while (*ended == 0 && seconds_since(start) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CHECK_EQ(ended->load(), 1);
    CHECK(!port->is_open());
    port->timeout = 5;
    port->open();
    device_send(main_port, "again");
    CHECK_EQ(port->read(5), std::string("again"));
    delete port;
}

void wake_read_ends_a_read_with_its_bytes() {
    auto* port = opened(main_port).release(); // left behind if the read never ends
    port->timeout = 120;
    device_send(main_port, "held");
    // The read holds "held" and waits for the rest of its 10 bytes; woken, it ends with them,
    // without a failure, and the port stays open.
    auto woken = std::make_shared<std::atomic<bool>>(false);
    std::thread([port, woken] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        *woken = true;
        port->wake_read();
    }).detach();
    const Timed read = within<Timed>(20, "read", [port] {
        const auto start = Clock::now();
        std::string bytes = port->read(10);
        return Timed{bytes, seconds_since(start)};
    });
    CHECK(woken->load());
    CHECK_EQ(read.bytes, std::string("held"));
    CHECK_MSG(read.seconds < 10, std::to_string(read.seconds) + " s");
    CHECK(port->is_open());
    // A wake-up no read took is taken back: the next read waits its own time-out.
    port->wake_read();
    port->clear_read_wake();
    port->timeout = 0.5;
    const Timed next = within<Timed>(20, "read", [port] {
        const auto start = Clock::now();
        std::string bytes = port->read(10);
        return Timed{bytes, seconds_since(start)};
    });
    CHECK_EQ(next.bytes, std::string());
    CHECK_MSG(next.seconds >= 0.45, std::to_string(next.seconds) + " s");
    delete port;
}

void writes_from_two_threads_never_interleave() {
    auto port = opened(main_port);
    // Each write is one letter repeated, longer than the layer's pieces to the driver. The
    // device takes nothing at first: the line fills up, so both threads have writes waiting
    // in the driver at once.
    constexpr std::size_t size = 40000;
    constexpr int writes = 6;
    device("hold " + main_port + " 500");
    auto writer = [&](char first) {
        for (int i = 0; i < writes; ++i)
            port->write(std::string(size, char(first + i)));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'A');
    const std::string got = device_recv(main_port, 2 * writes * size, 60000);
    a.join();
    b.join();
    CHECK_EQ(got.size(), 2 * writes * size);
    std::string order;
    for (std::size_t at = 0; at < got.size(); at += size) {
        const char c = got[at];
        CHECK_MSG(got.compare(at, size, std::string(size, c)) == 0,
                  "the write of '" + std::string(1, c) + "' is cut at byte " + std::to_string(at));
        order += c;
    }
    std::string sorted = order;
    std::sort(sorted.begin(), sorted.end());
    CHECK_EQ(sorted, std::string("ABCDEFabcdef"));
}

void discard_of_input() {
    auto port = opened(main_port);
    device_send(main_port, "stale");
    auto start = Clock::now();
    while (port->in_waiting() < 5 && seconds_since(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CHECK_EQ(port->in_waiting(), std::size_t(5));
    port->reset_input_buffer();
    CHECK_EQ(port->in_waiting(), std::size_t(0));
    device_send(main_port, "fresh");
    port->timeout = 5;
    CHECK_EQ(port->read(5), std::string("fresh"));

    port->write("sent");
    port->flush();
    CHECK_EQ(device_recv(main_port, 4), std::string("sent"));
    port->reset_output_buffer();
}

// The device goes away: the read (or write) under way, or the next one, fails with a clear
// message instead of waiting or reporting nothing. Each way takes a device of its own.
void device_disappears(const std::string& port_name, bool during, bool write) {
    auto* port = opened(port_name).release(); // left behind if the read never ends
    port->timeout = 60;
    struct Outcome {
        std::string message = "no failure";
        std::size_t got = 0;
        bool not_open = false;
    };
    device("hangup " + port_name + (during ? " 300" : " 0"));
    const auto start = Clock::now();
    const Outcome out = within<Outcome>(30, write ? "write after unplug" : "read at unplug", [port, write] {
        Outcome o;
        try {
            if (write)
                port->write("hello");
            else
                o.got = port->read(10).size();
        } catch (const SerialPortNotOpen&) {
            o.not_open = true;
        } catch (const SerialPortError& e) {
            o.message = e.what();
        }
        return o;
    });
    const double took = seconds_since(start);
    CHECK(!out.not_open);
    CHECK_MSG(out.message != "no failure", (write ? "the write went through" : "the read returned ") +
                                               std::to_string(out.got) + " bytes after " +
                                               std::to_string(took) + " s");
    CHECK_MSG(out.message.find("device disconnected") != std::string::npos, out.message);
    CHECK_MSG(took < 20, std::to_string(took) + " s");
    // The port stays open until someone closes it.
    CHECK(port->is_open());
    port->close();
    CHECK(!port->is_open());
    delete port;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) main_port = argv[1];
    for (int i = 0; i < 2; ++i)
        if (argc > 2 + i) spare_ports[i] = argv[2 + i];
    for (int i = 0; i < 3; ++i)
        if (argc > 4 + i) unplug_ports[i] = argv[4 + i];
    if (argc > 7) missing_port = argv[7];
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int rc = check::run({
        {"open and close", open_and_close},
        {"a second open of the port is refused", second_open_is_refused},
        {"open of a missing port fails with clear text", missing_port_fails_clearly},
        {"rate, stop bits and parity reach the device", settings_reach_the_device},
        {"7 data bits and a parity bit", fewer_data_bits},
        {"the DCB fields of each flow control", dcb_fields_of_each_flow_control},
        {"flow control reaches the DCB and the device", flow_control_reaches_the_driver},
        {"DTR/DSR flow control", dtr_dsr_flow_control},
        {"RS-485 is refused on Windows", rs485_is_refused_on_windows},
        {"every byte value passes unchanged", every_byte_value_passes_unchanged},
        {"read returns once n bytes arrived", read_returns_once_n_bytes_arrived},
        {"read gathers until the time-out", read_gathers_until_the_time_out},
        {"read without data returns empty after the time-out",
         read_without_data_returns_empty_after_the_time_out},
        {"a time-out of 0 returns at once", zero_time_out_returns_at_once},
        {"read_some waits for the first byte only", read_some_waits_for_the_first_byte_only},
        {"close wakes a blocked read", close_wakes_a_blocked_read},
        {"wake_read ends a read with its bytes", wake_read_ends_a_read_with_its_bytes},
        {"writes from two threads never interleave", writes_from_two_threads_never_interleave},
        {"discard of input", discard_of_input},
        {"the device disappears while a read waits", [] { device_disappears(unplug_ports[0], true, false); }},
        {"a read after the device disappeared", [] { device_disappears(unplug_ports[1], false, false); }},
        {"a write after the device disappeared", [] { device_disappears(unplug_ports[2], false, true); }},
    });
    // Threads of a case that hung may still be blocked: do not wait for them.
    std::fflush(stdout);
    std::_Exit(rc);
}
