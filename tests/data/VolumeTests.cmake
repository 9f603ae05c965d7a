# Volume files: NIfTI orientation, the NIfTI/MetaImage/NRRD readers and writers.
zerova_add_test(test_volume_files LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VolumeTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/VolumeTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_NiftiOrientation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_NiftiWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_VolumeFileFormats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_VolumeFileGzipRead.cpp
  LIBS ZLIB::ZLIB Qt6::Test)
