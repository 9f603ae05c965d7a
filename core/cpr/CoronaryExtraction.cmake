# Coronary extraction: the Hessian vesselness filter, the aorta and coronary extraction, the
# centre line along a labelled vessel, and the worker that runs an extraction off the GUI thread.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HessianVesselFilter.h ${CMAKE_CURRENT_LIST_DIR}/HessianVesselFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoronaryRegionGrowth.h
  ${CMAKE_CURRENT_LIST_DIR}/CoronaryExtractionSimple.h ${CMAKE_CURRENT_LIST_DIR}/CoronaryExtractionSimple.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoronaryExtractionPipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SkeletonPath.h ${CMAKE_CURRENT_LIST_DIR}/SkeletonPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoronaryExtractionWorker.h ${CMAKE_CURRENT_LIST_DIR}/CoronaryExtractionWorker.cpp)
