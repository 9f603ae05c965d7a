# The lumen and cross-section views: the cross-section view, the straightened lumen view with its
# overlays, the composite of both and its stitched raw frame.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CprMouse.h
  ${CMAKE_CURRENT_LIST_DIR}/XSectionView.h ${CMAKE_CURRENT_LIST_DIR}/XSectionView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DrawXSectionTextObj.h ${CMAKE_CURRENT_LIST_DIR}/DrawXSectionTextObj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LumenView.h ${CMAKE_CURRENT_LIST_DIR}/LumenView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DrawLumenTextObj.h ${CMAKE_CURRENT_LIST_DIR}/DrawLumenTextObj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DrawLumenViewLinePos.h ${CMAKE_CURRENT_LIST_DIR}/DrawLumenViewLinePos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LumenXSectionStitch.h ${CMAKE_CURRENT_LIST_DIR}/LumenXSectionStitch.cpp)
