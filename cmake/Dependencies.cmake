# Third-party packages, all from Debian 12 except ONNX Runtime (see scripts/install-deps.sh).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Sql OpenGL OpenGLWidgets
                                         PrintSupport Concurrent Test)

# Debian's VTK is built with MPI: find MPI first and list only the modules the code uses, so
# the MPI readers never replace the plain ones through the object factory.
find_package(MPI COMPONENTS C)
find_package(VTK 9.1 REQUIRED COMPONENTS
  CommonCore CommonDataModel CommonExecutionModel CommonMath CommonTransforms
  ImagingCore ImagingGeneral ImagingSources ImagingStencil
  IOImage IOCore
  FiltersCore FiltersGeneral FiltersSources FiltersGeometry
  RenderingCore RenderingOpenGL2 RenderingVolume RenderingVolumeOpenGL2 RenderingAnnotation
  InteractionStyle InteractionWidgets)

find_package(DCMTK REQUIRED CONFIG)

set(Boost_USE_STATIC_LIBS OFF)
find_package(Boost 1.74 REQUIRED COMPONENTS log log_setup filesystem thread date_time system)

find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)

# Some benchmarks check their generated inputs with GoogleTest's assertions (the tests' phantoms).
if(ZEROVA_BUILD_TESTS OR ZEROVA_BUILD_BENCHMARKS)
  find_package(GTest REQUIRED)
endif()
if(ZEROVA_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
