// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Telnet with the COM-PORT-OPTION (RFC 854, RFC 2217), as a serial port client speaks it:
// the decoder takes the bytes a server sends, in chunks split anywhere, and gives back the
// data bytes and the answers owed to the server; the encoder functions build what the
// client sends. No I/O here, so the socket code and the tests share one implementation.
// Plain C++ like the port layer (builds for Windows with a bare cross compiler).
#pragma once

#include "serial_port.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rfc2217 {

// Telnet commands.
constexpr std::uint8_t se = 240, nop = 241, sb = 250, will = 251, wont = 252, do_ = 253, dont = 254,
                       iac = 255;
// Options this client takes part in; every other option is refused.
constexpr std::uint8_t opt_binary = 0, opt_sga = 3, opt_com_port = 44;

// COM-PORT-OPTION commands from the client; the server answers each with the same code
// plus 100, and notifies with server_offset + notify_linestate / notify_modemstate.
enum Command : std::uint8_t {
    signature = 0,
    set_baudrate = 1,
    set_datasize = 2,
    set_parity = 3,
    set_stopsize = 4,
    set_control = 5,
    notify_linestate = 6,
    notify_modemstate = 7,
    flowcontrol_suspend = 8,
    flowcontrol_resume = 9,
    set_linestate_mask = 10,
    set_modemstate_mask = 11,
    purge_data = 12,
};
constexpr std::uint8_t server_offset = 100;

// SET-CONTROL values.
constexpr std::uint8_t control_query_flow = 0, control_flow_none = 1, control_flow_xonxoff = 2,
                       control_flow_hardware = 3, control_break_on = 5, control_break_off = 6,
                       control_dtr_on = 8, control_dtr_off = 9, control_rts_on = 11, control_rts_off = 12;
// PURGE-DATA values.
constexpr std::uint8_t purge_rx = 1, purge_tx = 2, purge_both = 3;

// Doubles every 0xFF, so that data never reads as a command.
std::string escape(std::string_view data);
// Appends the escaped data to `out`.
void escape_to(std::string_view data, std::string& out);
// How many data bytes of `data` the first `wire_bytes` escaped bytes carry in full.
std::size_t data_bytes_in(std::string_view data, std::size_t wire_bytes);

// IAC SB COM-PORT-OPTION <code> <value, escaped> IAC SE.
std::string command(std::uint8_t code, std::string_view value);
std::string baudrate_command(std::uint32_t rate); // 4 bytes, network order: any rate
std::string datasize_command(int bits);           // 5..8
std::string parity_command(char parity);          // 'N','O','E','M','S'
std::string stopsize_command(double stopbits);    // 1, 2, 1.5
std::string control_command(std::uint8_t value);
// The SET-CONTROL value of a flow control (outbound, which servers apply both ways); none for
// DTR/DSR, which the protocol has no value for.
std::optional<std::uint8_t> flow_value(FlowControl flow);
std::string purge_command(std::uint8_t which);

// The requests a client opens with: BINARY both ways, SUPPRESS-GO-AHEAD both ways, and
// COM-PORT-OPTION from this side.
std::string start_requests();

class Decoder {
public:
    // Marks the opening requests (start_requests()) as sent and returns them.
    std::string start();

    // Takes `n` received bytes. The data among them go to `out` (room for n bytes is
    // enough: data never grow); the return value is how many. Answers owed to the server
    // are appended to `reply`.
    std::size_t feed(const char* in, std::size_t n, char* out, std::string& reply);

    // The server agreed to COM-PORT-OPTION / refused it.
    bool com_port_accepted() const { return m_us[opt_com_port]; }
    bool com_port_refused() const { return m_com_refused; }
    // Whether the server has answered the client command `code` (1..12) since the last
    // clear_answer(code).
    bool answered(std::uint8_t code) const { return code < 16 && (m_answered >> code) & 1; }
    void clear_answer(std::uint8_t code) {
        if (code < 16) m_answered &= ~(1u << code);
    }
    // The rate the server last reported (its answer to SET-BAUDRATE).
    std::optional<std::uint32_t> server_baudrate() const { return m_baud; }
    // The modem lines as the server last notified them; none before the first notification.
    std::optional<ModemStatus> modem() const { return m_modem; }
    // Line errors the server notified, counted once per notification that names them.
    const LineErrors& line_errors() const { return m_line_errors; }
    // The server's signature text, when it sent one.
    const std::string& server_signature() const { return m_signature; }
    // Whether the server asked to suspend (FLOWCONTROL-SUSPEND) and has not resumed.
    bool suspended() const { return m_suspended; }

    // Called with every COM-PORT-OPTION subnegotiation (code, unescaped value), in order,
    // when set; for a tool that watches a conversation.
    std::function<void(std::uint8_t code, std::string_view value)> on_subnegotiation;

    // Longest subnegotiation value kept; the rest of a longer one is dropped.
    static constexpr std::size_t max_sb = 256;

private:
    enum class State : std::uint8_t { Data, Iac, Option, Sb, SbIac };
    void option(std::uint8_t cmd, std::uint8_t opt, std::string& reply);
    void subnegotiation();
    static bool we_offer(std::uint8_t opt) {
        return opt == opt_binary || opt == opt_sga || opt == opt_com_port;
    }
    static bool we_accept(std::uint8_t opt) { return opt == opt_binary || opt == opt_sga; }

    State m_state = State::Data;
    std::uint8_t m_cmd = 0;
    std::string m_sb;
    bool m_sb_overflow = false;
    // Option states: enabled on this side (we WILL) / on the server's side (it WILL), and
    // requests this side sent that are not answered yet.
    bool m_us[256] = {};
    bool m_him[256] = {};
    bool m_us_asked[256] = {};
    bool m_him_asked[256] = {};
    bool m_com_refused = false;
    bool m_suspended = false;
    std::uint32_t m_answered = 0;
    std::optional<std::uint32_t> m_baud;
    std::optional<ModemStatus> m_modem;
    LineErrors m_line_errors;
    std::string m_signature;
};

} // namespace rfc2217
