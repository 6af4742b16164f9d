# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The panels and the window, offscreen.
korvel_test(test_base SOURCES test_base.cpp LIBS korvel_gui)
# The window's own size needs a screen larger than it; offscreen's default is 800 x 600.
korvel_test(test_main_window SOURCES test_main_window.cpp LIBS korvel_gui
  PLATFORM "offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/1920x1080.json")
# A laptop screen of 1280 x 800 at a scale factor of 1.5: 853 x 533 device-independent pixels.
korvel_test(test_window_fit SOURCES test_window_fit.cpp LIBS korvel_gui
  PLATFORM "offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/1280x800.json" ENV QT_SCALE_FACTOR=1.5)
korvel_test(test_tray_x11 SOURCES test_tray_x11.cpp LIBS korvel_gui TIMEOUT 120)

# Themes, fonts, the settings dialog (with real restarts of the built program under a
# private X server when Xvfb and xdotool are there) and the status bar.
korvel_test(test_presentation SOURCES test_presentation.cpp LIBS korvel_gui TIMEOUT 240)
add_dependencies(test_presentation korvel)

# Receive view, side bar and tab panel.
korvel_test(test_receive SOURCES test_receive.cpp LIBS korvel_gui TIMEOUT 240)
korvel_test(test_tab_widget SOURCES test_tab_widget.cpp LIBS korvel_gui)
# Reconnect: a pseudo-terminal device that vanishes and returns, a fake sysfs tree.
korvel_test(test_reconnect SOURCES test_reconnect.cpp LIBS korvel_gui TIMEOUT 240)
# Modem lines: live DTR/RTS, opening without touching them, Break, status lines, against a
# played modem behind a pseudo-terminal.
korvel_test(test_modem_lines SOURCES test_modem_lines.cpp LIBS korvel_gui TIMEOUT 240)

# Standard and multiple send panels against a pseudo-terminal device, and the whole
# window against a device that stops reading.
korvel_test(test_send_panels SOURCES test_send_panels.cpp LIBS korvel_gui TIMEOUT 300)
korvel_test(test_stalled_device SOURCES test_stalled_device.cpp LIBS korvel_gui TIMEOUT 240)

# The file send panel against a pseudo-terminal device, and against lrzsz's rx when installed.
korvel_test(test_file_send SOURCES test_file_send.cpp LIBS korvel_gui TIMEOUT 240)

# The check utility panel over typed data and files; it loads the CRC engine from the
# program directory, which CTest names and a run by hand finds in the build.
korvel_test(test_check_util SOURCES test_check_util.cpp LIBS korvel_gui TIMEOUT 300)
add_dependencies(test_check_util crc)
target_compile_definitions(test_check_util PRIVATE KORVEL_BUILT_PROGRAM_DIR="${KORVEL_PROGRAM_DIR}/")

# Search in the receive view and highlight rules.
korvel_test(test_view_search SOURCES test_view_search.cpp LIBS korvel_gui TIMEOUT 120)

# The plot's line panel: rows, line files, refusals, the "Show plot" switch.
korvel_test(test_plot_lines_widget SOURCES test_plot_lines_widget.cpp LIBS korvel_gui)
# The plot view: where samples land, pause, the point limit, legend, zoom, axis, exports.
korvel_test(test_plot_view SOURCES test_plot_view.cpp LIBS korvel_gui TIMEOUT 120)
# Network ports typed into the side bar, remembered and listed, reopened by Reconnect (ser2net).
korvel_test(test_remote_side_bar SOURCES test_remote_side_bar.cpp LIBS korvel_gui TIMEOUT 240)
# The terminal display mode in the window on a pseudo-terminal: the screen, keys, answers,
# copy and paste, the log file's bytes across mode switches, the settings.
korvel_test(test_terminal_view SOURCES test_terminal_view.cpp LIBS korvel_gui TIMEOUT 240)
