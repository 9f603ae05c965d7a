zerova_add_test(test_view3d_logic LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_VRTransferFunction.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_MaskUndoRedoManager.cpp)
zerova_add_test(test_view3d_render LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.h
          ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_View3DWidgetBase.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_VolumeRenderer.cpp)
zerova_add_test(test_view3d LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.h
          ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_View3DWidget.cpp)
