# Curved planar reformation: the records, centre-line geometry and image generators (no widget
# code), and the CPR image view and CPR view with their overlays.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CurveImage.h ${CMAKE_CURRENT_LIST_DIR}/CurveImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPRInterpolation.h ${CMAKE_CURRENT_LIST_DIR}/CPRInterpolation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CprVolumeSampler.h ${CMAKE_CURRENT_LIST_DIR}/CprVolumeSampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPRAlgorithm.h ${CMAKE_CURRENT_LIST_DIR}/CPRAlgorithm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPRImageGenerators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPRImageView.h ${CMAKE_CURRENT_LIST_DIR}/CPRImageView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPRView.h ${CMAKE_CURRENT_LIST_DIR}/CPRView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DrawCPRTextObj.h ${CMAKE_CURRENT_LIST_DIR}/DrawCPRTextObj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DrawCPRLinePos.h ${CMAKE_CURRENT_LIST_DIR}/DrawCPRLinePos.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/LumenViews.cmake)
