# Prints figures only: the sender against lrzsz's rx beside sx, and raw pty writes beside cat.
add_executable(bench_xmodem ${CMAKE_CURRENT_LIST_DIR}/bench_xmodem.cpp)
target_link_libraries(bench_xmodem PRIVATE korvel_core korvel_test_support)
