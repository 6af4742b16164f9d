# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
add_executable(bench_gui_stall bench_gui_stall.cpp)
target_link_libraries(bench_gui_stall PRIVATE korvel_gui korvel_test_support Qt6::Test)
