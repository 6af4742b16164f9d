# Code shared by the tests and the benchmarks: the pseudo-terminal device and the
# XMODEM peer. Link korvel_test_support to use them.
add_library(korvel_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pty_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xmodem_peer.cpp)
target_include_directories(korvel_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(korvel_test_support PUBLIC korvel_core Qt6::Core Threads::Threads util)
