# Runs CheckPluginLayering.cmake on the fixture tree (a plug-in folder whose files each hold one
# kind of include, with a core/ folder of foundation/ and data/ files made the same way) and
# checks that exactly the offending includes are reported (cmake -P):
#   -DCHECKER=<CheckPluginLayering.cmake> -DFIXTURE_DIR=<fixture> -DCORE_DIR=<core source folder>
#   -DQT_WIDGET_DIRS=<Qt widget header folders, separated by |>
cmake_minimum_required(VERSION 3.20)
set(expected
  "model/WidgetInclude.h: includes the Qt widget header <QWidget>"
  "model/OpenGLWidget.h: includes the Qt widget header <QOpenGLWidget>"
  "ai/ModulePath.h: includes the Qt widget header <QtWidgets/QPushButton>"
  "ai/WholeModule.h: includes the Qt widget header <QtWidgets>"
  "tools/HostView.cpp: includes the widget header \"view3d/MPRView.h\" of the core"
  "tools/ImageViewInclude.h: includes the widget header \"view2d/ImageView.h\" of the core"
  "viewmodel/Dialog.cpp: includes the Qt widget header <QDialog>"
  "viewmodel/PanelHeader.h: includes the panel header \"SegmentationPanel.h\""
  "core/foundation/MessageBox.cpp: includes the Qt widget header <QMessageBox>"
  "core/foundation/WidgetsModule.h: includes the Qt widget header <QtWidgets/qapplication.h>"
  "core/data/ViewerView.h: includes the widget header \"view2d/ImageView.h\" of the core"
  "core/data/VolumeView.cpp: includes the widget header \"view3d/MPRView.h\" of the core")
set(clean model/CoreQt.h tools/SliceGrid.h viewmodel/DrivesViews.cpp model/Commented.h
  core/foundation/CoreOnly.h core/data/DataOnly.cpp)

execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DPLUGIN_DIR=${FIXTURE_DIR}" "-DCORE_DIR=${CORE_DIR}"
          "-DQT_WIDGET_DIRS=${QT_WIDGET_DIRS}"
          "-DCORE_LAYER_DIR=${FIXTURE_DIR}/core" -P "${CHECKER}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
set(failures "")
if(result EQUAL 0)
  list(APPEND failures "the check passed a tree with widget includes below the panels")
endif()
list(LENGTH expected count)
if(NOT output MATCHES "[^0-9]${count} widget include\\(s\\) below the widget layers")
  list(APPEND failures "not exactly ${count} offending includes reported")
endif()
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" at)
  if(at LESS 0)
    list(APPEND failures "not reported: ${line}")
  endif()
endforeach()
foreach(file IN LISTS clean)
  string(FIND "${output}" "${file}:" at)
  if(NOT at LESS 0)
    list(APPEND failures "reported although allowed: ${file}")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
