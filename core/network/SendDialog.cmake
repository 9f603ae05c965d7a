# The send dialog: peer choice with its connection test, and the image tree with lazy thumbnails.
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ServerSelectionDialog.h
  ${CMAKE_CURRENT_LIST_DIR}/ServerSelectionDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerSelectionDialogTree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TreeCheckBoxStyle.h ${CMAKE_CURRENT_LIST_DIR}/TreeCheckBoxStyle.cpp
)
