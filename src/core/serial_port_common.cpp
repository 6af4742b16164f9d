// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of SerialPort that are the same on every platform: the settings
// check, the read calls with their checks, the rules that end a write early and
// the look at the modem status lines. The waiting itself is the platform's
// (read_device, has_device), and so are the system's calls (system_modem_status).
#include "serial_port.h"

#include "serial_port_common.h"

#include <charconv>

namespace serial_port_common {

std::string number_text(double v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

void throw_open_error(const std::string& device, const std::string& why, bool access_denied) {
    SerialPortError e("could not open port " + device + ": " + why);
    e.access_denied = access_denied;
    throw e;
}

Clock::duration seconds_of(double s) {
    if (!(s > 0)) s = 0;
    if (s > 1e6) s = 1e6;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

} // namespace serial_port_common

using serial_port_common::number_text;
using serial_port_common::throw_open_error;

std::optional<NetAddress> net_address(std::string_view port) {
    const auto starts = [&](std::string_view scheme) {
        if (port.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = port[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    NetAddress a;
    std::string_view rest;
    if (starts("rfc2217://")) {
        a.rfc2217 = true;
        rest = port.substr(10);
    } else if (starts("tcp://")) {
        rest = port.substr(6);
    } else {
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Left empty when missing: open() says what is wrong with the name.
    std::string_view host = rest, service;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close != std::string_view::npos) {
            host = rest.substr(1, close - 1);
            const std::string_view after = rest.substr(close + 1);
            if (!after.empty() && after.front() == ':') service = after.substr(1);
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        service = rest.substr(colon + 1);
    }
    a.host = std::string(host);
    a.service = std::string(service);
    return a;
}

void SerialPort::check_settings(const std::string& device) const {
    if (device.empty()) throw_open_error(device, "no device name given");
    if (baudrate <= 0) throw_open_error(device, "invalid baud rate " + std::to_string(baudrate));
    if (bytesize < 5 || bytesize > 8)
        throw_open_error(device, "invalid data bits " + std::to_string(bytesize));
    if (parity == '\0' || std::string_view("NOEMS").find(parity) == std::string_view::npos)
        throw_open_error(device, std::string("invalid parity '") + parity + "'");
    if (stopbits != 1 && stopbits != 1.5 && stopbits != 2)
        throw_open_error(device, "invalid stop bits " + number_text(stopbits));
#ifndef _WIN32
    if (flow_control == FlowControl::DtrDsr) throw_open_error(device, serial_port_common::no_dtr_dsr);
#endif
    if (rs485.enabled && (rs485.delay_before_ms < 0 || rs485.delay_before_ms > Rs485::max_delay_ms ||
                          rs485.delay_after_ms < 0 || rs485.delay_after_ms > Rs485::max_delay_ms))
        throw_open_error(device,
                         "invalid RS-485 delay (0 to " + std::to_string(Rs485::max_delay_ms) + " ms)");
}

std::size_t SerialPort::read(char* buf, std::size_t n) {
    return read_for(buf, n, timeout.load());
}

std::size_t SerialPort::read(char* buf, std::size_t n, double read_timeout) {
    return read_for(buf, n, read_timeout);
}

std::string SerialPort::read(std::size_t n) {
    std::string out(n, '\0');
    out.resize(read(out.data(), n));
    return out;
}

std::size_t SerialPort::read_for(char* buf, std::size_t n, double seconds) {
    std::shared_lock lock(m_state);
    if (!has_device() || m_closing) throw SerialPortNotOpen();
    if (n == 0) return 0;
    if (!(seconds > 0)) seconds = 0; // also catches NaN
    return read_device(buf, n, seconds, false);
}

std::size_t SerialPort::read_some(char* buf, std::size_t n, double max_wait) {
    std::shared_lock lock(m_state);
    if (!has_device() || m_closing) throw SerialPortNotOpen();
    if (n == 0) return 0;
    if (!(max_wait > 0)) max_wait = 0;
    return read_device(buf, n, max_wait, true);
}

std::optional<ModemStatus> SerialPort::modem_status() {
    // Never waits for an open or close under way: that look shows nothing.
    std::shared_lock lock(m_state, std::try_to_lock);
    if (!lock.owns_lock() || !has_device() || m_closing || m_no_modem) return std::nullopt;
    try {
        const std::optional<ModemStatus> now = modem_calls ? modem_calls->status() : system_modem_status();
        if (!now) m_no_modem = true;
        return now;
    } catch (const SerialPortError&) {
        // A failed look shows nothing this time; the next may succeed.
        return std::nullopt;
    }
}

void SerialPort::check_write_stop(const WriteStop& stop, std::size_t sent) const {
    if (m_closing || m_writes_aborted) throw SerialPortNotOpen(sent);
    if (stop.cancel && stop.cancel->load()) throw SerialPortCancelled(sent);
}

void SerialPort::lock_for_write(std::unique_lock<std::timed_mutex>& lock, const WriteStop& stop) {
    // Another write may be stalled on the device: waiting for it must not be
    // the one wait that nothing ends.
    while (!lock.try_lock_for(write_slice))
        check_write_stop(stop, 0);
    // The wait may have outlasted a close() that began meanwhile.
    check_write_stop(stop, 0);
}
