# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Code shared by the tests and the benchmarks: the pseudo-terminal device, ser2net and the XMODEM
# peer, the log capture, the set-up and tear-down of the program's loop, the stall meter and
# the stalled-device helpers. Link korvel_test_support to use them. window_child.h and
# gui_helpers.h are headers only, for programs that link the window library.
add_library(korvel_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/log_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ser2net_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stall_meter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stalled_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xmodem_peer.cpp)
target_include_directories(korvel_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(korvel_test_support PUBLIC korvel_core Qt6::Core Threads::Threads util)
