# Prints figures only: the sender against lrzsz's rx beside sx, and raw pty writes beside cat.
add_executable(bench_xmodem ${CMAKE_CURRENT_LIST_DIR}/bench_xmodem.cpp ${CMAKE_SOURCE_DIR}/tests/xmodem_peer.cpp)
target_include_directories(bench_xmodem PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_xmodem PRIVATE korvel_core util)
