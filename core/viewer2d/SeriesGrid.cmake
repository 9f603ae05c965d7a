# 2D viewer page: the grid of slots, the series view container of one slot, linkage between
# slots and the series classification rules that drive it.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(ZerovaCore PRIVATE
  ${_dir}/Viewer2DLog.h
  ${_dir}/ImageSortMode.h
  ${_dir}/LinkageSettings.h
  ${_dir}/MultiSeriesLayoutMode.h ${_dir}/MultiSeriesLayoutMode.cpp
  ${_dir}/SeriesViewContainer.h ${_dir}/SeriesViewContainer.cpp ${_dir}/SeriesViewContainerTools.cpp
  ${_dir}/MultiSeriesLinkage.h ${_dir}/MultiSeriesLinkage.cpp
  ${_dir}/Main2DView.h ${_dir}/Main2DView.cpp
  ${_dir}/SeriesLinkageManager.h ${_dir}/SeriesLinkageManager.cpp
)
unset(_dir)
include(${CMAKE_CURRENT_LIST_DIR}/Viewer2DPage.cmake)
