# The built program driven from outside as a person would, in two runs: a private X
# server with a tray host, the accessibility bus, a scripted device on a pseudo-terminal and
# lrzsz's rx. Skips (77) when Xvfb, trayer, xdotool, rx or pyatspi are not installed.
# The command names the program's and the CRC engine's files, so both are built first.
add_test(NAME e2e
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e/run_e2e.sh $<TARGET_FILE_DIR:korvel>)
set_tests_properties(e2e PROPERTIES
  TIMEOUT 300
  SKIP_RETURN_CODE 77
  REQUIRED_FILES "$<TARGET_FILE:korvel>;$<TARGET_FILE:crc>")
