# The vessel toolkit: plain classes on caller-owned buffers (image processing, 3D labelling, 3D
# thinning, curve resampling).
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ToolkitSizes.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageProcess.h ${CMAKE_CURRENT_LIST_DIR}/ImageProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Bwlabeln.h ${CMAKE_CURRENT_LIST_DIR}/Bwlabeln.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Skeletonize3D.h ${CMAKE_CURRENT_LIST_DIR}/Skeletonize3D.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CurvePointInterp3d.h ${CMAKE_CURRENT_LIST_DIR}/CurvePointInterp3d.cpp)

# ITK does the median filter and the box morphology. Its source is an object library of its
# own, so that ITK's include folders reach that source alone (ITK's imported targets carry
# them as usage requirements) and the library only links ITK.
find_package(ITK 5.2 REQUIRED COMPONENTS ITKCommon ITKMathematicalMorphology ITKSmoothing)
add_library(ZerovaVesselItk OBJECT ${CMAKE_CURRENT_LIST_DIR}/ImageProcessMorphology.cpp)
target_include_directories(ZerovaVesselItk PRIVATE ${PROJECT_SOURCE_DIR}/core)
target_include_directories(ZerovaVesselItk SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
target_compile_definitions(ZerovaVesselItk PRIVATE ZEROVACORE_LIBRARY)
target_link_libraries(ZerovaVesselItk PRIVATE ${ITK_LIBRARIES})
target_link_libraries(ZerovaCore PRIVATE ZerovaVesselItk)
