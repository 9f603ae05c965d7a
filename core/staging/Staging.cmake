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
# The 2D page's series panel: its series list, the derived series, sending and filing staged
# images (Sidelist2D.h/.cpp are listed in CMakeLists.txt).
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SeriesBrowserWidget.h ${CMAKE_CURRENT_LIST_DIR}/SeriesBrowserWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DerivedSeriesManager.h ${CMAKE_CURRENT_LIST_DIR}/DerivedSeriesManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sidelist2DSend.cpp ${CMAKE_CURRENT_LIST_DIR}/Sidelist2DStorage.cpp
)
