# The view container with its view areas, and the volume-rendering settings dialog.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ShowArea.h
  ${CMAKE_CURRENT_LIST_DIR}/MainViewBase.h ${CMAKE_CURRENT_LIST_DIR}/MainViewBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainView.h ${CMAKE_CURRENT_LIST_DIR}/MainView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainViewBookMark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dlg_VRSetting.h ${CMAKE_CURRENT_LIST_DIR}/Dlg_VRSetting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dlg_VRSettingTemplates.cpp)
