# The file send panel against a pseudo-terminal device, and against lrzsz's rx when installed.
korvel_test(test_file_send SOURCES test_file_send.cpp xmodem_peer.cpp LIBS korvel_gui korvel_pty_device TIMEOUT 240)
