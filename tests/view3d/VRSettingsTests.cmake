# The transfer-function curve editors (mouse scripts on the offscreen platform) and the
# volume-rendering preset store.
zerova_add_test(test_vrsettings LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_TransferEditors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_VRTemplateManager.cpp)
target_compile_definitions(test_vrsettings PRIVATE ZEROVA_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")
