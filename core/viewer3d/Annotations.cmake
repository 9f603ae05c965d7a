# The 3D measurement and annotation tools of the view container, and their factory.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnotationBase.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnotationBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnotationFactory.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnotationFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnotationRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnMeasuringlength.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnMeasuringlength.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnAngle.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnAngle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnRegionBase.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnRegionBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnRegionStatistics.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnRegionStatistics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnCircle.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnCircle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnRectangle.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnRectangle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnFreeHand.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnFreeHand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnText.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/View3DAnnArrowWithText.h ${CMAKE_CURRENT_LIST_DIR}/View3DAnnArrowWithText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalText.h ${CMAKE_CURRENT_LIST_DIR}/LocalText.cpp
)
