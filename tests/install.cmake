# Installs the program into a scratch prefix and as a Debian package and runs the installed
# copies without write access to their directory. Tools it lacks make it skip, not fail.
add_test(NAME test_install
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/test_install.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(test_install PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
