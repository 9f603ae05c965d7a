# The 3D view: volume-rendering transfer function, mask edit history, render widget, the view
# with its clip mask and focus point, its text overlay and mouse interaction.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VRTransferFunction.h
  ${CMAKE_CURRENT_LIST_DIR}/VRTransferFunction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeltaMaskRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/DeltaMaskRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MaskUndoRedoManager.h
  ${CMAKE_CURRENT_LIST_DIR}/MaskUndoRedoManager.cpp)
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VtkInteractorStyleTrackballCameraWithoutRightEvent.h
  ${CMAKE_CURRENT_LIST_DIR}/VtkInteractorStyleTrackballCameraWithoutRightEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DTexts.h
  ${CMAKE_CURRENT_LIST_DIR}/View3DWidgetBase.h
  ${CMAKE_CURRENT_LIST_DIR}/View3DWidgetBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DWidgetBaseMpr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DWidgetBaseCpu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DWidgetCpuPath.h
  ${CMAKE_CURRENT_LIST_DIR}/VolumeRendererChoice.h
  ${CMAKE_CURRENT_LIST_DIR}/VolumeRendererChoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeRenderThread.h
  ${CMAKE_CURRENT_LIST_DIR}/VolumeRenderThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeScene.h
  ${CMAKE_CURRENT_LIST_DIR}/OrientationCube.h
  ${CMAKE_CURRENT_LIST_DIR}/OrientationCube.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClipMaskEdits.h
  ${CMAKE_CURRENT_LIST_DIR}/ClipMaskEdits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DWidget.h
  ${CMAKE_CURRENT_LIST_DIR}/View3DWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VR3DDrawFocusPointObj.h
  ${CMAKE_CURRENT_LIST_DIR}/VR3DDrawFocusPointObj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Draw3DTextObj.h
  ${CMAKE_CURRENT_LIST_DIR}/Draw3DTextObj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VR3DInteraction.h
  ${CMAKE_CURRENT_LIST_DIR}/VR3DInteraction.cpp)
# Cursor pictures of the 3D view's tools (the scalpel's knife, with a PNG copy for systems
# without an ICO image reader).
target_sources(ZerovaCore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/View3DCursors.qrc)
