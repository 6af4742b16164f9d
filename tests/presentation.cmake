# Themes, fonts, the settings dialog (with real restarts of the built program under a
# private X server when Xvfb and xdotool are there) and the status bar.
korvel_test(test_presentation SOURCES test_presentation.cpp LIBS korvel_gui TIMEOUT 240)
if(TARGET test_presentation)
  add_dependencies(test_presentation korvel)
endif()
