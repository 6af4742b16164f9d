// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "telnet_rfc2217.h"

namespace rfc2217 {

namespace {

// The explicit cast lets a std::uint8_t stand in a braced char list, where a run-time value would
// otherwise be a narrowing error. The way back needs a cast too: with a signed char, 0xFF is -1
// and never equals iac until it is made std::uint8_t again.
constexpr char byte(std::uint8_t b) {
    return char(b);
}

} // namespace

// Appends to out and leaves what is there alone. The reserve covers data without doubled bytes;
// each iac needs one more and may make the string grow.
void escape_to(std::string_view data, std::string& out) {
    out.reserve(out.size() + data.size());
    for (const char c : data) {
        out.push_back(c);
        if (std::uint8_t(c) == iac) out.push_back(c);
    }
}

std::string escape(std::string_view data) {
    std::string out;
    escape_to(data, out);
    return out;
}

// Turns a count of bytes on the wire back into a count of data bytes. A doubled iac counts only
// when both its bytes fit: for 'A', 0xFF, 'B' and wire_bytes 2, the pair would bring the wire
// count to 3, so the result is 1.
std::size_t data_bytes_in(std::string_view data, std::size_t wire_bytes) {
    std::size_t wire = 0, n = 0;
    for (const char c : data) {
        wire += std::uint8_t(c) == iac ? 2 : 1;
        if (wire > wire_bytes) break;
        ++n;
    }
    return n;
}

std::string command(std::uint8_t code, std::string_view value) {
    std::string out{byte(iac), byte(sb), byte(opt_com_port)};
    // The code and value are escaped, the framing around them is not: a lone iac inside would be
    // read as the start of the closing sequence.
    escape_to(std::string_view(reinterpret_cast<const char*>(&code), 1), out);
    escape_to(value, out);
    out.push_back(byte(iac));
    out.push_back(byte(se));
    return out;
}

std::string baudrate_command(std::uint32_t rate) {
    // Most significant byte first, whatever the host's byte order; the parameter of byte() keeps
    // the low eight bits of each shift. 115200 is 0x0001C200 and goes out as 00 01 C2 00.
    const char v[4] = {byte(rate >> 24), byte(rate >> 16), byte(rate >> 8), byte(rate)};
    return command(set_baudrate, std::string_view(v, 4));
}

std::string datasize_command(int bits) {
    const char v = byte(std::uint8_t(bits));
    return command(set_datasize, std::string_view(&v, 1));
}

std::string parity_command(char parity) {
    // 'N' and any letter not listed keep this 1, no parity.
    std::uint8_t v = 1;
    switch (parity) {
    case 'O':
        v = 2;
        break;
    case 'E':
        v = 3;
        break;
    case 'M':
        v = 4;
        break;
    case 'S':
        v = 5;
        break;
    default:
        break;
    }
    const char c = byte(v);
    return command(set_parity, std::string_view(&c, 1));
}

std::string stopsize_command(double stopbits) {
    // The codes do not follow the size: 1.5 stop bits is 3, 2 is 2, anything else is sent as 1.
    const char c = byte(stopbits == 2 ? 2 : stopbits == 1.5 ? 3 : 1);
    return command(set_stopsize, std::string_view(&c, 1));
}

std::string control_command(std::uint8_t value) {
    const char c = byte(value);
    return command(set_control, std::string_view(&c, 1));
}

// Empty for DtrDsr, so the caller must check the result before passing it to control_command().
std::optional<std::uint8_t> flow_value(FlowControl flow) {
    switch (flow) {
    case FlowControl::None:
        return control_flow_none;
    case FlowControl::XonXoff:
        return control_flow_xonxoff;
    case FlowControl::RtsCts:
        return control_flow_hardware;
    case FlowControl::DtrDsr:
        break;
    }
    return std::nullopt;
}

std::string purge_command(std::uint8_t which) {
    const char c = byte(which);
    return command(purge_data, std::string_view(&c, 1));
}

// The options asked for here must match the flags that start() sets. Built from a list of chars
// because opt_binary is a zero byte, which would end a C string.
std::string start_requests() {
    return {byte(iac),        byte(will),    byte(opt_binary), byte(iac),     byte(do_),
            byte(opt_binary), byte(iac),     byte(will),       byte(opt_sga), byte(iac),
            byte(do_),        byte(opt_sga), byte(iac),        byte(will),    byte(opt_com_port)};
}

// Notes each request as pending, so that option() takes the server's agreement as the answer and
// does not confirm it again. The caller has to send the returned bytes.
std::string Decoder::start() {
    m_us_asked[opt_binary] = m_him_asked[opt_binary] = true;
    m_us_asked[opt_sga] = m_him_asked[opt_sga] = true;
    m_us_asked[opt_com_port] = true;
    return start_requests();
}

// The state outlives the call, so a sequence may be split between two reads at any byte. No input
// byte yields more than one output byte, so out needs room for n. Answers are appended to reply
// for the caller to send.
std::size_t Decoder::feed(const char* in, std::size_t n, char* out, std::string& reply) {
    std::size_t got = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = std::uint8_t(in[i]);
        switch (m_state) {
        case State::Data:
            if (b == iac)
                m_state = State::Iac;
            else
                out[got++] = char(b);
            break;
        case State::Iac:
            if (b == iac) {
                out[got++] = char(b);
                m_state = State::Data;
            } else if (b == will || b == wont || b == do_ || b == dont) {
                m_cmd = b;
                m_state = State::Option;
            } else if (b == sb) {
                m_sb.clear();
                m_sb_overflow = false;
                m_state = State::Sb;
            } else {
                // NOP, GA, DM, AYT and the like carry nothing for a serial line; an SE
                // outside a subnegotiation is stray.
                m_state = State::Data;
            }
            break;
        case State::Option:
            option(m_cmd, b, reply);
            m_state = State::Data;
            break;
        case State::Sb:
            if (b == iac)
                m_state = State::SbIac;
            else if (m_sb.size() < max_sb)
                m_sb.push_back(char(b));
            else
                m_sb_overflow = true;
            break;
        case State::SbIac:
            if (b == iac) {
                // A doubled iac is one byte of the value and falls under the same max_sb limit as
                // the others.
                if (m_sb.size() < max_sb)
                    m_sb.push_back(char(b));
                else
                    m_sb_overflow = true;
                m_state = State::Sb;
            } else if (b == se) {
                subnegotiation();
                m_state = State::Data;
            } else {
                // A server that forgot IAC SE: end the subnegotiation here and read the
                // byte as the command after IAC.
                subnegotiation();
                m_state = State::Iac;
                // The loop's ++i brings the same byte round again, now in State::Iac. At i == 0
                // the unsigned index wraps and comes back to 0.
                --i;
            }
            break;
        }
    }
    return got;
}

// m_us holds the options on at our end, m_him those on at the server's. An agreed option is
// answered only when it changes state and was not our own request; answering every confirmation
// could keep both ends replying forever. After start(), DO opt_binary just turns it on; the same
// DO unasked gets a WILL.
void Decoder::option(std::uint8_t cmd, std::uint8_t opt, std::string& reply) {
    auto answer = [&](std::uint8_t c) { reply += {byte(iac), byte(c), byte(opt)}; };
    switch (cmd) {
    case do_:
        if (!we_offer(opt)) {
            answer(wont);
        } else if (!m_us[opt]) {
            m_us[opt] = true;
            if (!m_us_asked[opt]) answer(will);
        }
        m_us_asked[opt] = false;
        break;
    case dont:
        if (m_us[opt]) {
            m_us[opt] = false;
            if (!m_us_asked[opt]) answer(wont);
        }
        // Noted even when the option was never on, which is how a refusal of the request from
        // start() arrives.
        if (opt == opt_com_port) m_com_refused = true;
        m_us_asked[opt] = false;
        break;
    case will:
        if (!we_accept(opt)) {
            answer(dont);
        } else if (!m_him[opt]) {
            m_him[opt] = true;
            if (!m_him_asked[opt]) answer(do_);
        }
        m_him_asked[opt] = false;
        break;
    case wont:
        if (m_him[opt]) {
            m_him[opt] = false;
            if (!m_him_asked[opt]) answer(dont);
        }
        m_him_asked[opt] = false;
        break;
    default:
        break;
    }
}

void Decoder::subnegotiation() {
    // The option byte and the code must both be there; the value after them may be empty.
    if (m_sb.size() < 2 || std::uint8_t(m_sb[0]) != opt_com_port) return;
    const auto code = std::uint8_t(m_sb[1]);
    const std::string_view value = std::string_view(m_sb).substr(2);
    // Called before the filter below, so it sees client codes too. value points into m_sb, which
    // the next subnegotiation clears: a callback that keeps it must copy it.
    if (on_subnegotiation) on_subnegotiation(code, value);
    if (code < server_offset) return; // a client's command: nothing this side acts on
    const std::uint8_t what = code - server_offset;
    // Bit number what records that this command was answered, even if its value is then ignored
    // for a wrong length. The limit keeps the shift inside the width of the mask.
    if (what < 16) m_answered |= 1u << what;
    switch (what) {
    case signature:
        m_signature.assign(value.substr(0, 128));
        break;
    case set_baudrate:
        // Each byte goes through std::uint8_t first, or a signed char above 0x7F would spread ones
        // over the higher bits. 00 00 25 80 gives 9600.
        if (value.size() == 4)
            m_baud = std::uint32_t(std::uint8_t(value[0])) << 24 |
                     std::uint32_t(std::uint8_t(value[1])) << 16 |
                     std::uint32_t(std::uint8_t(value[2])) << 8 | std::uint32_t(std::uint8_t(value[3]));
        break;
    case notify_linestate:
        if (value.size() == 1) {
            const auto s = std::uint8_t(value[0]);
            // One message may carry several errors, each counted once: 0x0A adds an overrun and a
            // framing error.
            if (s & 0x02) ++m_line_errors.overrun;
            if (s & 0x04) ++m_line_errors.parity;
            if (s & 0x08) ++m_line_errors.framing;
            if (s & 0x10) ++m_line_errors.brk;
        }
        break;
    case notify_modemstate:
        if (value.size() == 1) {
            const auto s = std::uint8_t(value[0]);
            ModemStatus m;
            // Only the upper four bits, the present levels, are read. 0xB0 means DCD, DSR and CTS
            // on, RI off.
            m.dcd = s & 0x80;
            m.ri = s & 0x40;
            m.dsr = s & 0x20;
            m.cts = s & 0x10;
            m_modem = m;
        }
        break;
    case flowcontrol_suspend:
        // A flag, not a count: one resume ends any number of suspends.
        m_suspended = true;
        break;
    case flowcontrol_resume:
        m_suspended = false;
        break;
    default:
        break;
    }
}

} // namespace rfc2217
