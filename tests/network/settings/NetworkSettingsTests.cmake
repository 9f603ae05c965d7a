# The network settings page, the peer dialog and the about page, offscreen, against peers on
# 127.0.0.1 (storescp, a listener that never answers, a closed port).
zerova_add_test(test_network_settings LABEL net TIMEOUT 300 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../NetworkTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/../NetworkTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModalDriver.h ${CMAKE_CURRENT_LIST_DIR}/ModalDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_SettingsPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_PeerDialogAbout.cpp
  LIBS Qt6::Network)
target_include_directories(test_network_settings PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(test_network_settings PRIVATE ZEROVA_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")

# The page and the dialog going away while a test thread runs, once more under valgrind's
# memory checker: a late result touching a destroyed window fails the run.
zerova_add_memcheck_test(test_network_settings_memcheck TARGET test_network_settings
  FILTER "SettingsPagePeerTest.*DestroyedDuringATest"
  SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/qprocess.supp)
