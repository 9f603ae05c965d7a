# MPR views: plane geometry, exact reslicing over volumes of any orientation, slabs, the
# crosshair and text overlays and their mouse interaction (offscreen widgets).
zerova_add_test(test_mpr LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MprTestVolumes.h ${CMAKE_CURRENT_LIST_DIR}/MprTestVolumes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_MprGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_MprReslice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_MprInteraction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_MprOverlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_MprFirstSlice.cpp)

# Three views of a synthetic CT on a real display, saved as a picture and checked against the
# anatomy that was put into the volume.
zerova_add_test(test_mpr_screenshot LABEL gui SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MprTestVolumes.h ${CMAKE_CURRENT_LIST_DIR}/MprTestVolumes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_MprScreenshot.cpp)

# View and overlay lifetimes, extraction from every scalar type and the menus once more under
# valgrind's memory checker: an invalid read or write fails the run.
zerova_add_memcheck_test(test_mpr_memcheck TARGET test_mpr
  FILTER "MprViews.*:MprInit.*:MprScalarTypes.*:MprTextMenus.*:MprStaging.*:MprSlab*")
