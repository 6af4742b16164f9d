# Prints figures only: a raw file send through the file send panel beside cat, into a pty.
add_executable(bench_file_send ${CMAKE_CURRENT_LIST_DIR}/bench_file_send.cpp ${CMAKE_SOURCE_DIR}/tests/xmodem_peer.cpp)
target_include_directories(bench_file_send PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_file_send PRIVATE korvel_gui util)
