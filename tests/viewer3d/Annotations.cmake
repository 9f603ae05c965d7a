# The 3D measurement tools: the factory, the kinds' arithmetic and the container's annotation
# operations with offscreen widgets; the labels and a picture of all four views on a display;
# deleting from an annotation's own menu once more under valgrind (without an X display: the
# offscreen platform then loads no GL libraries, whose loading valgrind reports inside ld.so).
set(ANN_DIR ${CMAKE_CURRENT_LIST_DIR}/annotations)
zerova_add_test(test_annotations3d LABEL unit SOURCES
  ${ANN_DIR}/AnnotationTestSupport.h ${ANN_DIR}/AnnotationTestSupport.cpp
  ${ANN_DIR}/test_AnnotationKinds.cpp
  ${ANN_DIR}/test_AnnotationContainer.cpp
  ${ANN_DIR}/test_AnnotationFreeHand.cpp
  ${ANN_DIR}/test_AnnotationText.cpp
  ${ANN_DIR}/test_AnnotationArrow.cpp
  LIBS Qt6::Test)

zerova_add_test(test_annotations3d_gui LABEL gui SOURCES
  ${ANN_DIR}/AnnotationTestSupport.h ${ANN_DIR}/AnnotationTestSupport.cpp
  ${PROJECT_SOURCE_DIR}/tests/view3d/View3DFixtures.h ${PROJECT_SOURCE_DIR}/tests/view3d/View3DFixtures.cpp
  ${ANN_DIR}/test_AnnotationScreens.cpp
  LIBS Qt6::Test)
target_include_directories(test_annotations3d_gui PRIVATE ${PROJECT_SOURCE_DIR}/tests/view3d)
target_compile_definitions(test_annotations3d_gui PRIVATE ZEROVA_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")

# The view bookmark of a shown container: bytes, round trip, refusals, a failing save.
zerova_add_test(test_bookmark_gui LABEL gui SOURCES
  ${ANN_DIR}/AnnotationTestSupport.h ${ANN_DIR}/AnnotationTestSupport.cpp
  ${PROJECT_SOURCE_DIR}/tests/view3d/View3DFixtures.h ${PROJECT_SOURCE_DIR}/tests/view3d/View3DFixtures.cpp
  ${ANN_DIR}/test_BookMark.cpp
  LIBS Qt6::Test)
target_include_directories(test_bookmark_gui PRIVATE ${PROJECT_SOURCE_DIR}/tests/view3d)
target_compile_definitions(test_bookmark_gui PRIVATE ZEROVA_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")

zerova_add_memcheck_test(test_annotations3d_memcheck TARGET test_annotations3d
  FILTER "AnnotationContainerMenu.*:AnnotationContainer.ARightPress*:AnnotationContainer.ArmingAnother*"
  ENVIRONMENT "DISPLAY=")

# The bookmark reader once more under AddressSanitizer with allocations capped at 256 MiB: the
# truncated and hostile files must neither read out of bounds nor size anything by their counts.
# The reader's own source is built into the program (instrumented) and takes the library's place.
zerova_add_test(test_bookmark_asan LABEL gui SOURCES
  ${ANN_DIR}/AnnotationTestSupport.h ${ANN_DIR}/AnnotationTestSupport.cpp
  ${PROJECT_SOURCE_DIR}/tests/view3d/View3DFixtures.h ${PROJECT_SOURCE_DIR}/tests/view3d/View3DFixtures.cpp
  ${ANN_DIR}/test_BookMark.cpp ${PROJECT_SOURCE_DIR}/core/view3d/MainViewBookMark.cpp
  LIBS Qt6::Test)
target_include_directories(test_bookmark_asan PRIVATE ${PROJECT_SOURCE_DIR}/tests/view3d ${PROJECT_SOURCE_DIR}/core)
target_compile_definitions(test_bookmark_asan PRIVATE ZEROVA_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")
target_compile_options(test_bookmark_asan PRIVATE -fsanitize=address -fno-omit-frame-pointer)
target_link_options(test_bookmark_asan PRIVATE -fsanitize=address)
set_tests_properties(test_bookmark_asan PROPERTIES ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=0:alloc_dealloc_mismatch=0:max_allocation_size_mb=256:allocator_may_return_null=0;GTEST_FILTER=BookMark.Refused*:BookMark.Dropped*")
