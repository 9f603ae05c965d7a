# The lumen and cross-section views, their overlays and the stitched raw frame, in real windows.
zerova_add_test(test_cpr_lumen LABEL gui
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/CprPhantoms.h ${CMAKE_CURRENT_SOURCE_DIR}/CprPhantoms.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_LumenViews.cpp
  LIBS OpenMP::OpenMP_CXX Qt6::Test)
