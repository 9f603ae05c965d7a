# DICOM images: decoding, slice stacks, rendering, damaged files.
zerova_add_test(test_dicom_image LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DicomFixtures.h ${CMAKE_CURRENT_LIST_DIR}/DicomFixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_DBDataset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_DicomTagIndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_DBSlicer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_DicomRender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_DicomFailure.cpp)

# The damaged-file, buffer-reading, JPEG 2000 and ownership cases once more under valgrind's
# memory checker: any invalid read or write, use of uninitialised memory or double delete fails
# the run.
zerova_add_memcheck_test(test_dicom_image_memcheck TARGET test_dicom_image
  FILTER "DicomFailure.*:DBSlicer.*:DBDatasetReaders.*:Jpeg2000Fragments.*:Codecs/CompressedTwin.*Jpeg2000*"
  SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/DicomValgrind.supp)
