# Volumes from DICOM series: reconstructability, slices to volume, the loading worker, the
# volume object and its oblique slices.
zerova_add_test(test_series_volume LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SeriesFixtures.h ${CMAKE_CURRENT_LIST_DIR}/SeriesFixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_SeriesVolume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_VolumeLoadWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_NativeSliceRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_Reconstructability.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_DBVolume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_PixelMemoryReuse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_DicomFileStream.cpp
  LIBS Qt6::Test)

# The worker's lifecycle and the volume object once more under valgrind's memory checker: an
# invalid read or write (a volume used after its release, an image deleted twice) or a leaked
# image fails the run.
zerova_add_memcheck_test(test_series_volume_memcheck TARGET test_series_volume
  FILTER "WorkerLifecycle.*:Table/WorkerStop.*:Table/WorkerFailure.*:DBVolume*:Image2D*"
  LEAKS SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/SeriesValgrind.supp TIMEOUT 1800)
