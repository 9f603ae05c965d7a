zerova_add_test(test_vtkwidget LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_QVTKOpenGLNativeWidget.cpp)
