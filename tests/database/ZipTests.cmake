# ZIP import: primitives (known answers), entry names, and archives made by Info-ZIP and 7-Zip
# or written by the test (encrypted, hostile, damaged).
zerova_add_test(test_zip_import LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ZipTestArchive.h ${CMAKE_CURRENT_LIST_DIR}/ZipTestArchive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ZipCryptoPrimitives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ZipEntryName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ZipEntryWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ZipDicomImporter.cpp
  LIBS OpenSSL::Crypto ZLIB::ZLIB)
