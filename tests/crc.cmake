korvel_test(test_crc_engine SOURCES test_crc_engine.cpp LIBS korvel_core)
# The test loads the engine library from the program directory at run time.
add_dependencies(test_crc_engine crc)
