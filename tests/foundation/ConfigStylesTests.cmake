# Tests of the settings store and the shared styles (included by this folder's CMakeLists).
zerova_add_test(test_config LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_GlobalConfig.cpp)
zerova_add_test(test_styles LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_GlobalStyles.cpp)
