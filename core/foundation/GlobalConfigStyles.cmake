# Settings store and shared styles of the core library (included by this folder's CMakeLists).
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DicomConstants.h
  ${CMAKE_CURRENT_LIST_DIR}/PeerConfig.h
  ${CMAKE_CURRENT_LIST_DIR}/PrinterConfig.h
  ${CMAKE_CURRENT_LIST_DIR}/FilmPrintConfig.h
  ${CMAKE_CURRENT_LIST_DIR}/GlobalConfig.h
  ${CMAKE_CURRENT_LIST_DIR}/GlobalConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScaleManager.h
  ${CMAKE_CURRENT_LIST_DIR}/ScaleManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlobalStylesDetail.h
  ${CMAKE_CURRENT_LIST_DIR}/GlobalStyles.h
  ${CMAKE_CURRENT_LIST_DIR}/GlobalStyles.cpp
)
