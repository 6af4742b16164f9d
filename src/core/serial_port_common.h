// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers that both platform files of SerialPort use, defined once in serial_port_common.cpp.
// Only for those files.
#pragma once

#include "serial_port.h"

#include <chrono>
#include <string>

#ifdef _WIN32
struct _DCB;
#endif

namespace serial_port_common {

using Clock = std::chrono::steady_clock;

// Shortest text that reads back as the same number: "1.5", "3".
std::string number_text(double v);
[[noreturn]] void throw_open_error(const std::string& device, const std::string& why,
                                   bool access_denied = false);
#ifdef _WIN32
// The flow control fields of a DCB, and the states of DTR and RTS that are not the driver's:
// as asked for (`dtr`, `rts`), or with `keep` as the driver holds them, a handshake mode left
// by another program turned into the line held on. (Wine derives the DCB it reads back from
// its tty, which keeps neither the handshake modes nor the XON/XOFF limits: its tests look at
// this directly.)
void set_flow_fields(::_DCB& dcb, FlowControl flow, bool dtr, bool rts, bool keep);
#endif

// Why DTR/DSR flow control is refused outside Windows.
inline constexpr const char* no_dtr_dsr =
    "DTR/DSR flow control exists on Windows only (Linux drivers have none)";
// A wait in seconds as a clock duration; below 0 (and NaN) is 0, beyond 1e6 s is 1e6 s.
Clock::duration seconds_of(double s);

} // namespace serial_port_common
