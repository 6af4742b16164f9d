# Serial port layer, the com unit, and the pseudo-terminal device that the
# serial tests of other areas reuse (tests/pty_device.h).
# Link korvel_pty_device to use it; the name resolves whatever file comes first.
add_library(korvel_pty_device STATIC ${CMAKE_CURRENT_LIST_DIR}/pty_device.cpp)
target_include_directories(korvel_pty_device PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(korvel_pty_device PUBLIC Qt6::Core Threads::Threads util)

korvel_test(test_serial SOURCES test_serial.cpp LIBS korvel_core korvel_pty_device TIMEOUT 240)
korvel_test(test_com SOURCES test_com.cpp LIBS korvel_core korvel_pty_device TIMEOUT 240)

# The Windows implementation cannot run here; this keeps it compiling.
add_test(NAME serial_win32_syntax COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/check_win32.sh)
set_tests_properties(serial_win32_syntax PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
