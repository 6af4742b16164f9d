# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The terminal display mode under load beside tmux and the text view: throughput, the longest
# GUI stall, memory at a full scrollback and key to screen (dlopens xdotool's library).
add_executable(bench_terminal ${CMAKE_CURRENT_LIST_DIR}/bench_terminal.cpp)
target_link_libraries(bench_terminal PRIVATE korvel_gui korvel_test_support Qt6::Test ${CMAKE_DL_LIBS} util)
