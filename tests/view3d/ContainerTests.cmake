# The view container (layouts, linking, drops) and, on a real display, the container and the
# VR settings dialog with a series loaded by the volume loading worker; screenshots go to the
# build's artefact folder.
zerova_add_test(test_container LABEL gui SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.h ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../data/SeriesFixtures.h ${CMAKE_CURRENT_LIST_DIR}/../data/SeriesFixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_MainView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ContainerVolume.cpp
  LIBS Qt6::Test)
target_compile_definitions(test_container PRIVATE ZEROVA_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")
