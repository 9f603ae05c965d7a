# 2D viewer page: the page with its function panel, the series loads (worker and per slot),
# image ordering, synchronisation and smart linkage, series switching and the staging bridge.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(ZerovaCore PRIVATE
  ${_dir}/ImageLoadWorker.h ${_dir}/ImageLoadWorker.cpp
  ${_dir}/ImageOrdering.h ${_dir}/ImageOrdering.cpp
  ${_dir}/Viewer2DPage.h ${_dir}/Viewer2DPage.cpp ${_dir}/Viewer2DPageUi.cpp
  ${_dir}/Viewer2DPageSlotLoad.cpp ${_dir}/Viewer2DPageSync.cpp ${_dir}/Viewer2DPageSwitching.cpp
  ${_dir}/Viewer2DPagePresets.cpp ${_dir}/Viewer2DPageTools.cpp ${_dir}/Viewer2DPage3D.cpp
  ${_dir}/Viewer2DToolIcons.qrc
)
unset(_dir)
