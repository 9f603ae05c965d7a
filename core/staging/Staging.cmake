# The staging area of captured views and raw slices, its viewer, the series creation dialog and
# the DICOM writer of staged images.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/StagedImageRendering.h ${CMAKE_CURRENT_LIST_DIR}/StagedImageRendering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageStorageWidget.h ${CMAKE_CURRENT_LIST_DIR}/ImageStorageWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageStorageViewerDialog.h ${CMAKE_CURRENT_LIST_DIR}/ImageStorageViewerDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SeriesCreationDialog.h ${CMAKE_CURRENT_LIST_DIR}/SeriesCreationDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DicomImageConverter.h ${CMAKE_CURRENT_LIST_DIR}/DicomImageConverter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DicomStagingUid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DicomStagingValues.h ${CMAKE_CURRENT_LIST_DIR}/DicomStagingValues.cpp
)
