# The 3D view: volume-rendering transfer function, mask edit history, render widget, the view
# with its clip mask and focus point, its text overlay and mouse interaction.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VRTransferFunction.h
  ${CMAKE_CURRENT_LIST_DIR}/VRTransferFunction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeltaMaskRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/DeltaMaskRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MaskUndoRedoManager.h
  ${CMAKE_CURRENT_LIST_DIR}/MaskUndoRedoManager.cpp)
