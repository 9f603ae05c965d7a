// Volumes and helpers for the 3D view tests: spheres and a small CT phantom (signed 16-bit,
// at most 64³), clip masks, widget set-up under Xvfb, pictures and synthetic mouse input.
#pragma once

#include <QImage>
#include <QPoint>

#include "data/DBVolume.h"

#include <vtkSmartPointer.h>

#include <array>
#include <memory>
#include <vector>

class DBVolume;
class QWidget;
class View3DWidget;
class View3DWidgetBase;
class VRTransferFunction;
class vtkImageData;

namespace view3dtest {

struct Geometry {
    std::array<double, 3> spacing{1.0, 1.0, 1.0};
    std::array<double, 3> origin{0.0, 0.0, 0.0};
    std::array<double, 9> direction{1, 0, 0, 0, 1, 0, 0, 0, 1}; // row-major
};

// side³ voxels of -1000 with a ball of `value` (radius in voxels) at the grid centre.
vtkSmartPointer<vtkImageData> makeSphere(int side, double radius, short value, const Geometry& geometry = {});
// A 64³ CT-like phantom: air, an elliptic body of soft tissue, lungs, a spine and ribs of bone,
// a contrast-filled aorta.
vtkSmartPointer<vtkImageData> makeCtPhantom(const Geometry& geometry = {});
// An unsigned 8-bit mask on the image's grid filled with `value`.
vtkSmartPointer<vtkImageData> makeMask(vtkImageData* like, unsigned char value);
unsigned char* maskVoxels(vtkImageData* mask);

// A shown 3D view of the given size, its GL context ready.
std::unique_ptr<View3DWidget> makeView(int width, int height);
QImage grab(View3DWidget& view);

int brightness(QRgb pixel);
// Mean brightness (r + g + b) over a square of half size `half` around `centre`.
double meanBrightness(const QImage& image, QPoint centre, int half);
// Pixels brighter than `threshold` (r + g + b).
int brightPixels(const QImage& image, int threshold = 60);

// Synthetic mouse input delivered to a widget (through its event filters).
void press(QWidget* widget, Qt::MouseButton button, QPoint pos);
void move(QWidget* widget, Qt::MouseButtons held, QPoint pos);
void release(QWidget* widget, Qt::MouseButton button, QPoint pos);
void doubleClick(QWidget* widget, Qt::MouseButton button, QPoint pos);

constexpr int kSide = 48;
constexpr double kRadius = 16.0;

// A shown view with a ball of kRadius in a kSide³ volume (optionally with an all-1 mask).
struct Shown {
    std::unique_ptr<View3DWidget> view;
    vtkSmartPointer<vtkImageData> data;
    vtkSmartPointer<vtkImageData> mask;
    std::unique_ptr<DBVolume> volume;
    View3DWidgetBase* base() const;
};
Shown showSphere(int width = 256, int height = 256, const Geometry& geometry = {}, bool withMask = true);

double distance3(const double a[3], const double b[3]);
std::vector<double> opacityXs(const VRTransferFunction* tf);

// Saves a picture when ZEROVA_SCREENSHOT_DIR is set (for looking at the rendering).
void saveScreenshot(const QImage& image, const char* name);

} // namespace view3dtest
