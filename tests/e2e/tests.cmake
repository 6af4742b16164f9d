# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program as a whole.

# Start-up, the single instance and the exit of the built program.
korvel_test(test_startup SOURCES test_startup.cpp LIBS korvel_core TIMEOUT 120)
add_dependencies(test_startup korvel)

# The built program driven from outside as a person would, in two runs: a private X
# server with a tray host, the accessibility bus, a scripted device on a pseudo-terminal and
# lrzsz's rx. Skips (77) when Xvfb, trayer, xdotool, rx or pyatspi are not installed.
# The command names the program's and the CRC engine's files, so both are built first.
add_test(NAME e2e
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_e2e.sh $<TARGET_FILE_DIR:korvel>)
set_tests_properties(e2e PROPERTIES
  TIMEOUT 300
  SKIP_RETURN_CODE 77
  REQUIRED_FILES "$<TARGET_FILE:korvel>;$<TARGET_FILE:crc>")

# Installs the program into a scratch prefix and as a Debian package and runs the installed
# copies without write access to their directory. Tools it lacks make it skip, not fail.
add_test(NAME test_install
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_install.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(test_install PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)

# The terminal display mode in the real window: a real bash on the line (socat), a command
# typed, recalled with Up, vi opened and quit. Skips (77) like the run above, and when socat,
# bash or vim is missing or the program has no terminal mode.
add_test(NAME e2e_terminal
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_e2e.sh $<TARGET_FILE_DIR:korvel> ${CMAKE_CURRENT_LIST_DIR}/drive_terminal.py)
set_tests_properties(e2e_terminal PROPERTIES
  TIMEOUT 240
  SKIP_RETURN_CODE 77
  REQUIRED_FILES "$<TARGET_FILE:korvel>;$<TARGET_FILE:crc>")
