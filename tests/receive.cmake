korvel_test(test_receive SOURCES test_receive.cpp LIBS korvel_gui korvel_pty_device TIMEOUT 240)
