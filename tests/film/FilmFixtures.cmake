# The film fixtures (DICOM writer, print SCP setup) of the film tests and the film print
# benchmark; defined once, by whichever of them is configured first.
if(NOT TARGET FilmTestFixtures)
  add_library(FilmTestFixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/FilmFixtures.cpp)
  target_link_libraries(FilmTestFixtures PUBLIC ZerovaTestSupport Qt6::Core Qt6::Gui Qt6::Network DCMTK::DCMTK)
  target_include_directories(FilmTestFixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/core)
endif()
