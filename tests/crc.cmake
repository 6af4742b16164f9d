korvel_test(test_crc_engine SOURCES test_crc_engine.cpp LIBS korvel_core)
# The test loads the engine library from the program directory at run time;
# CTest names that directory, and a run by hand falls back to the built one.
add_dependencies(test_crc_engine crc)
target_compile_definitions(test_crc_engine PRIVATE KORVEL_BUILT_PROGRAM_DIR="${KORVEL_PROGRAM_DIR}/")
