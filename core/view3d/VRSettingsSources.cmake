# Volume-rendering settings: the transfer-function curve editors, their mapping onto transfer
# functions, and the preset store.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VRTransferCurves.h
  ${CMAKE_CURRENT_LIST_DIR}/PointTFColor.h
  ${CMAKE_CURRENT_LIST_DIR}/TransferEditorSupport.h ${CMAKE_CURRENT_LIST_DIR}/TransferEditorSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QGrayToOpacityWidget.h ${CMAKE_CURRENT_LIST_DIR}/QGrayToOpacityWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QGrayToColorWidget.h ${CMAKE_CURRENT_LIST_DIR}/QGrayToColorWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransferEditorMapping.h ${CMAKE_CURRENT_LIST_DIR}/TransferEditorMapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VRTemplate.h
  ${CMAKE_CURRENT_LIST_DIR}/VRTemplateManager.h ${CMAKE_CURRENT_LIST_DIR}/VRTemplateManager.cpp)
