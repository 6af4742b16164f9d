# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
add_executable(bench_startup bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE korvel_gui)
# Starts the built program to time its start with and without the huge page restart.
add_dependencies(bench_startup korvel)
target_compile_definitions(bench_startup PRIVATE KORVEL_BUILT_PROGRAM_DIR="${KORVEL_PROGRAM_DIR}/")
