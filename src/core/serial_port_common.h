// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers that both platform files of SerialPort use, defined once in serial_port_common.cpp.
// Only for those files.
#pragma once

#include <chrono>
#include <string>

namespace serial_port_common {

using Clock = std::chrono::steady_clock;

// Shortest text that reads back as the same number: "1.5", "3".
std::string number_text(double v);
[[noreturn]] void throw_open_error(const std::string& device, const std::string& why,
                                   bool access_denied = false);
// A wait in seconds as a clock duration; below 0 (and NaN) is 0, beyond 1e6 s is 1e6 s.
Clock::duration seconds_of(double s);

} // namespace serial_port_common
