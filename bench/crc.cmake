# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
add_executable(bench_crc ${CMAKE_CURRENT_LIST_DIR}/bench_crc.cpp)
target_link_libraries(bench_crc PRIVATE korvel_core)
# Loads the engine library from the program directory at run time.
add_dependencies(bench_crc crc)
target_compile_definitions(bench_crc PRIVATE KORVEL_BUILT_PROGRAM_DIR="${KORVEL_PROGRAM_DIR}/")
# libcrypto's digests are printed beside Qt's when they are there to compare.
find_package(OpenSSL QUIET COMPONENTS Crypto)
if(OpenSSL_FOUND)
  target_compile_definitions(bench_crc PRIVATE KORVEL_BENCH_OPENSSL)
  target_link_libraries(bench_crc PRIVATE OpenSSL::Crypto)
endif()
