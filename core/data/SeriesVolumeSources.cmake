# Volumes from DICOM series: reconstructability check, slices-to-volume filter, loading worker,
# volume object and oblique slices.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VolumeGeometry.h ${CMAKE_CURRENT_LIST_DIR}/VolumeGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Image2D.h ${CMAKE_CURRENT_LIST_DIR}/Image2D.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBVolume.h ${CMAKE_CURRENT_LIST_DIR}/DBVolume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBSlicerTovtkImageDataFilter.h ${CMAKE_CURRENT_LIST_DIR}/DBSlicerTovtkImageDataFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReconstructabilityChecker.h ${CMAKE_CURRENT_LIST_DIR}/ReconstructabilityChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeDataProcessor.h ${CMAKE_CURRENT_LIST_DIR}/VolumeDataProcessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeLoadWorker.h ${CMAKE_CURRENT_LIST_DIR}/VolumeLoadWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoaderRun.h ${CMAKE_CURRENT_LIST_DIR}/LoaderRun.cpp
)
