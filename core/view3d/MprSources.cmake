# MPR views: plane geometry, reslicing, the crosshair and the text overlay.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MprGeometry.h ${CMAKE_CURRENT_LIST_DIR}/MprGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MprVolumeFrame.h ${CMAKE_CURRENT_LIST_DIR}/MprVolumeFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MprSliceExtractor.h ${CMAKE_CURRENT_LIST_DIR}/MprSliceExtractor.cpp)
