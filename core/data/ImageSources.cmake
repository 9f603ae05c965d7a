# DICOM images: decoding, character sets, codecs, slice stacks and file rendering.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AnnotationConfig.h
  ${CMAKE_CURRENT_LIST_DIR}/PixelBufferLayout.h
  ${CMAKE_CURRENT_LIST_DIR}/SharedPixelBlock.h ${CMAKE_CURRENT_LIST_DIR}/SharedPixelBlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OrderedParallel.h ${CMAKE_CURRENT_LIST_DIR}/OrderedParallel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DicomCharset.h ${CMAKE_CURRENT_LIST_DIR}/DicomCharset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DicomPixelLimits.h ${CMAKE_CURRENT_LIST_DIR}/DicomPixelLimits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DicomTagIndex.h ${CMAKE_CURRENT_LIST_DIR}/DicomTagIndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirstFrameImage.h ${CMAKE_CURRENT_LIST_DIR}/FirstFrameImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DicomFileStream.h ${CMAKE_CURRENT_LIST_DIR}/DicomFileStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NativeGreyPixels.h ${CMAKE_CURRENT_LIST_DIR}/NativeGreyPixels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DicomCodecs.h ${CMAKE_CURRENT_LIST_DIR}/DicomCodecs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Jpeg2000Decoder.h ${CMAKE_CURRENT_LIST_DIR}/Jpeg2000Decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBDataset.h ${CMAKE_CURRENT_LIST_DIR}/DBDataset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBDatasetRendering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBSlicer.h ${CMAKE_CURRENT_LIST_DIR}/DBSlicer.cpp
)
