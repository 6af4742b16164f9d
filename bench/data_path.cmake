# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints figures only: idle CPU, a stalled device, a kill during auto-save, log volume of
# undecodable input and a line without line break, all through the real window.
add_executable(bench_data_path ${CMAKE_CURRENT_LIST_DIR}/bench_data_path.cpp)
target_link_libraries(bench_data_path PRIVATE korvel_gui korvel_test_support)
