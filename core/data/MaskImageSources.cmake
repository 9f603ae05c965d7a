# Mask images on a volume's grid: filled masks and fast copies.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MaskImage.h ${CMAKE_CURRENT_LIST_DIR}/MaskImage.cpp)
