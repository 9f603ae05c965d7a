# ZIP archive import: archive reading (minizip), entry names, streamed capped extraction and the
# decryption of ZipCrypto and WinZip-AES entries (libcrypto primitives, zlib inflate).
target_sources(ZerovaCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZipDicomImporter.h ${CMAKE_CURRENT_LIST_DIR}/ZipDicomImporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipImportTexts.h
  ${CMAKE_CURRENT_LIST_DIR}/ZipEntryRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/ZipArchiveReader.h ${CMAKE_CURRENT_LIST_DIR}/ZipArchiveReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipLocalHeader.h ${CMAKE_CURRENT_LIST_DIR}/ZipLocalHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipEntryName.h ${CMAKE_CURRENT_LIST_DIR}/ZipEntryName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipEntryWriter.h ${CMAKE_CURRENT_LIST_DIR}/ZipEntryWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipDecryption.h ${CMAKE_CURRENT_LIST_DIR}/ZipDecryption.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipTraditionalCipher.h ${CMAKE_CURRENT_LIST_DIR}/ZipTraditionalCipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipAesExtraField.h ${CMAKE_CURRENT_LIST_DIR}/ZipAesExtraField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipAesCtrCipher.h ${CMAKE_CURRENT_LIST_DIR}/ZipAesCtrCipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipHmacSha1.h ${CMAKE_CURRENT_LIST_DIR}/ZipHmacSha1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipCryptoPrimitives.h ${CMAKE_CURRENT_LIST_DIR}/ZipCryptoPrimitives.cpp
)
