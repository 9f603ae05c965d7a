# Retrieval (C-MOVE, C-GET), the network request workers and the network data page.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NetworkRetrieveHandlers.h ${CMAKE_CURRENT_LIST_DIR}/NetworkClientRetrieve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetworkRequestWorkers.h ${CMAKE_CURRENT_LIST_DIR}/NetworkRequestWorkers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page/DataTransferPage.h ${CMAKE_CURRENT_LIST_DIR}/page/DataTransferPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page/DataTransferPageQuery.cpp ${CMAKE_CURRENT_LIST_DIR}/page/DataTransferPagePull.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page/TableColumnFit.h ${CMAKE_CURRENT_LIST_DIR}/page/TableColumnFit.cpp
)
