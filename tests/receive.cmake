korvel_test(test_receive SOURCES test_receive.cpp LIBS korvel_gui korvel_pty_device TIMEOUT 240)
korvel_test(test_tab_widget SOURCES test_tab_widget.cpp LIBS korvel_gui)
