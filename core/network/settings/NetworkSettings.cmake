# The network settings page (local node and peer list), the peer dialog and the about page.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EchoTestRun.h ${CMAKE_CURRENT_LIST_DIR}/EchoTestRun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FieldStyles.h
  ${CMAKE_CURRENT_LIST_DIR}/PeerFieldRules.h ${CMAKE_CURRENT_LIST_DIR}/PeerFieldRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PeerConfigDialog.h ${CMAKE_CURRENT_LIST_DIR}/PeerConfigDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsPage.h ${CMAKE_CURRENT_LIST_DIR}/SettingsPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsPagePeers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AboutPage.h ${CMAKE_CURRENT_LIST_DIR}/AboutPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThirdPartyNotices.h ${CMAKE_CURRENT_LIST_DIR}/ThirdPartyNotices.cpp
)
