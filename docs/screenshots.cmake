# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's pictures, drawn from the real window offscreen; built on demand:
#   cmake --build build --target korvel_screenshots && build/korvel/korvel_screenshots docs/images
add_executable(korvel_screenshots EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/screenshots.cpp)
target_link_libraries(korvel_screenshots PRIVATE korvel_gui korvel_test_support Qt6::Test)
