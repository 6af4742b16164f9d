# Standard and multiple send panels against a pseudo-terminal device.
korvel_test(test_send_panels SOURCES test_send_panels.cpp LIBS korvel_gui korvel_pty_device TIMEOUT 300)
# The whole window against a device that stops reading.
korvel_test(test_stalled_device SOURCES test_stalled_device.cpp LIBS korvel_gui korvel_pty_device TIMEOUT 240)
