# MPR views: plane geometry, reslicing, the crosshair and the text overlay.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MprGeometry.h ${CMAKE_CURRENT_LIST_DIR}/MprGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MprVolumeFrame.h ${CMAKE_CURRENT_LIST_DIR}/MprVolumeFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MprSliceExtractor.h ${CMAKE_CURRENT_LIST_DIR}/MprSliceExtractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MPRView.h ${CMAKE_CURRENT_LIST_DIR}/MPRView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MPRViewGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DrawMprPos.h ${CMAKE_CURRENT_LIST_DIR}/DrawMprPos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DrawMPRTextObj.h ${CMAKE_CURRENT_LIST_DIR}/DrawMPRTextObj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutlinedText.h ${CMAKE_CURRENT_LIST_DIR}/OutlinedText.cpp)
