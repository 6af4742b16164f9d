# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints figures only: a raw file send through the file send panel beside cat, into a pty.
add_executable(bench_file_send ${CMAKE_CURRENT_LIST_DIR}/bench_file_send.cpp)
target_link_libraries(bench_file_send PRIVATE korvel_gui korvel_test_support)
