# The check utility panel over typed data and files; it loads the CRC engine from
# the program directory, which CTest names and a run by hand finds in the build.
korvel_test(test_check_util SOURCES test_check_util.cpp LIBS korvel_gui TIMEOUT 300)
if(TARGET test_check_util)
  add_dependencies(test_check_util crc)
  target_compile_definitions(test_check_util PRIVATE KORVEL_BUILT_PROGRAM_DIR="${KORVEL_PROGRAM_DIR}/")
endif()
