zerova_add_test(test_view3d_logic LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_VRTransferFunction.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_MaskUndoRedoManager.cpp)
