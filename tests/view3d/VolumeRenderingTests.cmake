zerova_add_test(test_view3d_logic LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_VRTransferFunction.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_MaskUndoRedoManager.cpp)
zerova_add_test(test_view3d_render LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.h
          ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_View3DWidgetBase.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_VolumeRenderer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_View3DVolumeShapes.cpp)
zerova_add_test(test_view3d LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.h
          ${CMAKE_CURRENT_LIST_DIR}/View3DFixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_View3DWidget.cpp)
# Thin and non-finite volumes handed to the 3D view with both ray casters once more under
# valgrind's memory checker (VTK's CPU ray caster itself is checked, which a sanitiser build of
# our code would not see): an invalid read or write fails the run. On the display, as the views
# draw with OpenGL.
zerova_add_memcheck_test(test_view3d_shapes_memcheck TARGET test_view3d_render
  FILTER "View3DVolumeShapes.ThinAndNonFiniteVolumesInProcess" TIMEOUT 1800
  SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/OpenGLValgrind.supp
  ENVIRONMENT QT_QPA_PLATFORM=xcb MESA_SHADER_CACHE_DISABLE=true)
if(TEST test_view3d_shapes_memcheck)
  set_tests_properties(test_view3d_shapes_memcheck PROPERTIES LABELS gui)
  set_property(TEST test_view3d_shapes_memcheck APPEND PROPERTY RESOURCE_LOCK x11-display)
endif()
