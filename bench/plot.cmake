# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
add_executable(bench_plot bench_plot.cpp)
target_link_libraries(bench_plot PRIVATE korvel_gui korvel_test_support)
