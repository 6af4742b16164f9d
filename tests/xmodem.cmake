korvel_test(test_xmodem SOURCES test_xmodem.cpp LIBS korvel_core korvel_pty_device TIMEOUT 60)
korvel_test(test_xmodem_rx SOURCES test_xmodem_rx.cpp xmodem_peer.cpp LIBS korvel_core TIMEOUT 180)
