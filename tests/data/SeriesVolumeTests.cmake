# Volumes from DICOM series: reconstructability, slices to volume, the loading worker, the
# volume object and its oblique slices.
zerova_add_test(test_series_volume LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SeriesFixtures.h ${CMAKE_CURRENT_LIST_DIR}/SeriesFixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_SeriesVolume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_VolumeLoadWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_Reconstructability.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_DBVolume.cpp
  LIBS Qt6::Test)

# The worker's lifecycle and the volume object once more under valgrind's memory checker: an
# invalid read or write (a volume used after its release, an image deleted twice) or a leaked
# image fails the run.
find_program(ZEROVA_VALGRIND valgrind)
if(ZEROVA_VALGRIND)
  add_test(NAME test_series_volume_memcheck
           COMMAND ${ZEROVA_VALGRIND} --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
                   --show-leak-kinds=definite --suppressions=${CMAKE_CURRENT_LIST_DIR}/SeriesValgrind.supp
                   $<TARGET_FILE:test_series_volume>
                   --gtest_filter=WorkerLifecycle.*:Table/WorkerStop.*:Table/WorkerFailure.*:DBVolume*:Image2D*)
  set_tests_properties(test_series_volume_memcheck PROPERTIES
    LABELS unit TIMEOUT 1800 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
