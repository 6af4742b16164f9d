# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Windows builds run under Wine: the serial port layer against pseudo-terminals that play
# the device, and the CRC engine as crc.dll. Built with the MinGW cross compiler (static, no
# Qt: Debian has no Qt for MinGW, so the program itself is not among them). Without the
# compiler, Wine or python3 the two tests skip. Instrumented builds leave them out: the
# Windows builds are not instrumented, so a second run there shows nothing new.
find_program(KORVEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(KORVEL_MINGW_CC x86_64-w64-mingw32-gcc-posix)
# Debian installs Wine's own programs outside the search path.
find_program(KORVEL_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine)
find_program(KORVEL_WINESERVER NAMES wineserver PATHS /usr/lib/wine /usr/lib64/wine)
find_program(KORVEL_PYTHON3 python3)

set(wine_missing)
foreach(tool KORVEL_MINGW_CXX KORVEL_MINGW_CC KORVEL_WINE64 KORVEL_WINESERVER KORVEL_PYTHON3)
  if(NOT ${tool})
    list(APPEND wine_missing ${tool})
  endif()
endforeach()

if(KORVEL_SANITIZE OR KORVEL_FUZZ)
  return()
endif()

set(wine_tests wine_serial_port wine_crc_engine)
if(wine_missing)
  foreach(name IN LISTS wine_tests)
    add_test(NAME ${name} COMMAND sh -c "echo 'skipped: not found: ${wine_missing}'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
  return()
endif()

set(wine_dir ${CMAKE_CURRENT_BINARY_DIR}/wine)
set(wine_src ${CMAKE_CURRENT_LIST_DIR})
set(core ${CMAKE_SOURCE_DIR}/src/core)
set(mingw_flags -std=c++20 -O2 -Wall -Wextra -static -static-libgcc -static-libstdc++)

add_custom_command(
  OUTPUT ${wine_dir}/test_serial_port_wine.exe
  COMMAND ${CMAKE_COMMAND} -E make_directory ${wine_dir}
  COMMAND ${KORVEL_MINGW_CXX} ${mingw_flags} -I${core} -I${wine_src}
          ${wine_src}/test_serial_port_wine.cpp ${core}/serial_port_win32.cpp ${core}/serial_port_common.cpp
          -o ${wine_dir}/test_serial_port_wine.exe
  DEPENDS ${wine_src}/test_serial_port_wine.cpp ${wine_src}/check.h ${core}/serial_port.h
          ${core}/serial_port_common.h ${core}/serial_port_win32.cpp ${core}/serial_port_common.cpp
  COMMENT "Cross-building the serial port layer's Windows test"
  VERBATIM)
# The engine as the Windows program finds it: crc\crc.dll beside the executable.
add_custom_command(
  OUTPUT ${wine_dir}/crc/crc.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${wine_dir}/crc
  COMMAND ${KORVEL_MINGW_CC} -std=c11 -O3 -Wall -Wextra -shared -static-libgcc
          ${CMAKE_SOURCE_DIR}/crc/crc.c -o ${wine_dir}/crc/crc.dll
  DEPENDS ${CMAKE_SOURCE_DIR}/crc/crc.c ${CMAKE_SOURCE_DIR}/crc/crc.h
  COMMENT "Cross-building crc.dll"
  VERBATIM)
add_custom_command(
  OUTPUT ${wine_dir}/test_crc_engine_wine.exe
  COMMAND ${CMAKE_COMMAND} -E make_directory ${wine_dir}
  COMMAND ${KORVEL_MINGW_CXX} ${mingw_flags} -I${wine_src} -I${KORVEL_TESTS_DIR}/support
          ${wine_src}/test_crc_engine_wine.cpp -o ${wine_dir}/test_crc_engine_wine.exe
  DEPENDS ${wine_src}/test_crc_engine_wine.cpp ${wine_src}/check.h ${KORVEL_TESTS_DIR}/support/crc_model.h
  COMMENT "Cross-building the CRC engine's Windows test"
  VERBATIM)
add_custom_target(wine_programs ALL
  DEPENDS ${wine_dir}/test_serial_port_wine.exe ${wine_dir}/crc/crc.dll ${wine_dir}/test_crc_engine_wine.exe)

# One Wine prefix for the build folder, made by the first of the two tests; they take turns.
set(wine_env "KORVEL_WINE64=${KORVEL_WINE64};KORVEL_WINESERVER=${KORVEL_WINESERVER};KORVEL_PYTHON3=${KORVEL_PYTHON3}")
add_test(NAME wine_serial_port
  COMMAND bash ${wine_src}/run_wine.sh ${wine_dir}/prefix serial ${wine_dir}/test_serial_port_wine.exe)
add_test(NAME wine_crc_engine
  COMMAND bash ${wine_src}/run_wine.sh ${wine_dir}/prefix plain ${wine_dir}/test_crc_engine_wine.exe)
set_tests_properties(${wine_tests} PROPERTIES
  TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_prefix ENVIRONMENT "${wine_env}")
