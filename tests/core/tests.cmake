# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The core library's tests: none of them links a widget.
korvel_test(test_config SOURCES test_config.cpp LIBS korvel_core)
korvel_test(test_language SOURCES test_language.cpp LIBS korvel_core)
korvel_test(test_logger SOURCES test_logger.cpp LIBS korvel_core)
korvel_test(test_util SOURCES test_util.cpp LIBS korvel_core)
korvel_test(test_ansi_sgr SOURCES test_ansi_sgr.cpp LIBS korvel_core)
korvel_test(test_ansyc SOURCES test_ansyc.cpp LIBS korvel_core)
korvel_test(test_auto_save SOURCES test_auto_save.cpp LIBS korvel_core)
# The receive view's layouts of received data, compared with hexdump -C when it is installed.
korvel_test(test_recv_format SOURCES test_recv_format.cpp LIBS korvel_core)
korvel_test(test_timed_send SOURCES test_timed_send.cpp LIBS korvel_core)
korvel_test(test_send_rows SOURCES test_send_rows.cpp LIBS korvel_core)
# Frames as they go out: line endings, appended checks, paced steps, the send history.
korvel_test(test_send_frame SOURCES test_send_frame.cpp LIBS korvel_core)

# The CRC engine is loaded from the program directory at run time; CTest names that
# directory, and a run by hand falls back to the built one.
korvel_test(test_crc_engine SOURCES test_crc_engine.cpp LIBS korvel_core)
add_dependencies(test_crc_engine crc)
target_compile_definitions(test_crc_engine PRIVATE KORVEL_BUILT_PROGRAM_DIR="${KORVEL_PROGRAM_DIR}/")
# The check utility's computations, the CRC engine loaded the same way.
korvel_test(test_check_calc SOURCES test_check_calc.cpp LIBS korvel_core)
add_dependencies(test_check_calc crc)
target_compile_definitions(test_check_calc PRIVATE KORVEL_BUILT_PROGRAM_DIR="${KORVEL_PROGRAM_DIR}/")

# Serial port layer and the com unit against pseudo-terminal devices.
korvel_test(test_serial SOURCES test_serial.cpp LIBS korvel_core TIMEOUT 240)
korvel_test(test_com SOURCES test_com.cpp LIBS korvel_core TIMEOUT 240)
# Rates and line errors of the port from played readings.
korvel_test(test_port_stats SOURCES test_port_stats.cpp LIBS korvel_core)
# Device nodes: the group behind a refused open, USB identities in a fake sysfs tree.
korvel_test(test_port_device SOURCES test_port_device.cpp LIBS korvel_core)
# The Windows implementation cannot run here; this keeps it compiling.
add_test(NAME serial_win32_syntax COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/check_win32.sh)
set_tests_properties(serial_win32_syntax PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# XMODEM against a scripted peer, and against lrzsz's rx when installed.
korvel_test(test_xmodem SOURCES test_xmodem.cpp LIBS korvel_core TIMEOUT 60)
korvel_test(test_xmodem_rx SOURCES test_xmodem_rx.cpp LIBS korvel_core TIMEOUT 180)
# Receiving files: lrzsz's sx and sb as senders when installed, and a scripted sender.
korvel_test(test_file_receive SOURCES test_file_receive.cpp LIBS korvel_core TIMEOUT 240)
korvel_test(test_ymodem SOURCES test_ymodem.cpp LIBS korvel_core TIMEOUT 240)
# The plot's line definitions: parsing received bytes, text lines and frames; line files.
korvel_test(test_plot_line SOURCES test_plot_line.cpp LIBS korvel_core)

# Telnet with the COM-PORT-OPTION: the decoder and encoder on their own.
korvel_test(test_telnet SOURCES test_telnet.cpp LIBS korvel_core)
# Network ports (rfc2217:// and tcp://) against the real ser2net serving a pseudo-terminal.
korvel_test(test_remote_port SOURCES test_remote_port.cpp LIBS korvel_core TIMEOUT 300)

# The terminal display mode's screen: libvterm glue, compact scrollback, key encoding.
korvel_test(test_terminal SOURCES test_terminal.cpp LIBS korvel_core)
