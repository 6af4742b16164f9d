# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints figures only: a user's XMODEM transfer through the file send panel and the port
# against lrzsz's rx beside sx on the same line, the sender object alone, and raw pty writes
# (the port's SerialPort::write) beside cat.
add_executable(bench_xmodem ${CMAKE_CURRENT_LIST_DIR}/bench_xmodem.cpp)
target_link_libraries(bench_xmodem PRIVATE korvel_gui korvel_test_support)
