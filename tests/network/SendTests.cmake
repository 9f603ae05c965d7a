# The send tests' receivers, and the send dialog and the data page's sends against real peers,
# offscreen.
target_sources(test_network PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SendPeers.h ${CMAKE_CURRENT_LIST_DIR}/SendPeers.cpp)
zerova_add_test(test_send_dialog LABEL net TIMEOUT 600 SOURCES
  ../database/DatabaseFixtures.h ../database/DatabaseFixtures.cpp
  ../database/DataManagementPageTestHelpers.h
  NetworkTestSupport.h NetworkTestSupport.cpp
  SendPeers.h SendPeers.cpp
  test_SendDialog.cpp
  test_SendDataPage.cpp
  LIBS Qt6::Network)
target_compile_definitions(test_send_dialog PRIVATE ZEROVA_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")
