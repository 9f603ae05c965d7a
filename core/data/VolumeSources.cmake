# NIfTI orientation and the volume file readers and writers.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GzipInput.h ${CMAKE_CURRENT_LIST_DIR}/GzipInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NiftiHeader.h ${CMAKE_CURRENT_LIST_DIR}/NiftiHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NiftiOrientation.h ${CMAKE_CURRENT_LIST_DIR}/NiftiOrientation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NiftiSRowStore.h ${CMAKE_CURRENT_LIST_DIR}/NiftiSRowStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NiftiWriter.h ${CMAKE_CURRENT_LIST_DIR}/NiftiWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeFileCommon.h ${CMAKE_CURRENT_LIST_DIR}/VolumeFileCommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeFileMetaImage.h ${CMAKE_CURRENT_LIST_DIR}/VolumeFileMetaImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeFileNrrd.h ${CMAKE_CURRENT_LIST_DIR}/VolumeFileNrrd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeFileOutput.h ${CMAKE_CURRENT_LIST_DIR}/VolumeFileOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeFileReader.h ${CMAKE_CURRENT_LIST_DIR}/VolumeFileReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeFileWriter.h ${CMAKE_CURRENT_LIST_DIR}/VolumeFileWriter.cpp
)
