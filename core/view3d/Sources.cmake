target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GraphicsSetup.h
  ${CMAKE_CURRENT_LIST_DIR}/GraphicsSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QVTKOpenGLNativeWidget.h
  ${CMAKE_CURRENT_LIST_DIR}/QVTKOpenGLNativeWidget.cpp)
