# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
add_executable(bench_remote bench_remote.cpp)
target_link_libraries(bench_remote PRIVATE korvel_core korvel_test_support)
