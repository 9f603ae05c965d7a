# The lumen and cross-section views, their overlays and the stitched raw frame, in real windows.
zerova_add_test(test_cpr_lumen LABEL gui
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/CprPhantoms.h ${CMAKE_CURRENT_SOURCE_DIR}/CprPhantoms.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_LumenViews.cpp
  LIBS OpenMP::OpenMP_CXX Qt6::Test)
# The gesture steps once more at a device pixel ratio of 2.
add_test(NAME test_cpr_lumen_dpr2 COMMAND test_cpr_lumen --gtest_filter=LumenGestures.*)
set_tests_properties(test_cpr_lumen_dpr2 PROPERTIES LABELS gui TIMEOUT 120 RESOURCE_LOCK x11-display
                                                    ENVIRONMENT "QT_SCALE_FACTOR=2")
