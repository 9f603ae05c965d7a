// The scene of the region editing tests: a 48³ volume holding two labelled cubes (value 1000 in
// air of -1000; both kept, label 1, in the 3D view's mask) shown in a real 3D view under Xvfb,
// with the label opacity under the test's control, and a capture of every log message.
#pragma once

#include <QImage>
#include <QPoint>
#include <QStringList>

#include <vtkSmartPointer.h>

#include <memory>
#include <vector>

class DBVolume;
class QWidget;
class View3DWidget;
class View3DWidgetBase;
class vtkImageData;

namespace regiontest {

constexpr int kSide = 48;

struct Cube
{
    int lo[3];
    int hi[3];
    unsigned char label;
    bool contains(int x, int y, int z) const
    {
        return x >= lo[0] && x <= hi[0] && y >= lo[1] && y <= hi[1] && z >= lo[2] && z <= hi[2];
    }
};
constexpr Cube kCubeA{{8, 14, 14}, {19, 33, 33}, 1};
constexpr Cube kCubeB{{28, 14, 14}, {39, 33, 33}, 1};

// Spacing 0.9 x 1.1 x 1.0 mm, origin (-20, 10, 5), identity direction.
vtkSmartPointer<vtkImageData> makeCubesVolume();
// The cubes' labels on the volume's grid (0 elsewhere).
vtkSmartPointer<vtkImageData> makeCubesMask(vtkImageData* like);
std::vector<unsigned char> maskBytes(vtkImageData* mask);

struct CubeScene
{
    std::unique_ptr<View3DWidget> view;
    vtkSmartPointer<vtkImageData> data;
    vtkSmartPointer<vtkImageData> mask;
    std::unique_ptr<DBVolume> volume;
    View3DWidgetBase* base() const;
};
// A shown 3D view of width x height logical pixels with the cubes (mask: the cubes' labels).
CubeScene showCubes(int width, int height);

// Makes the rendered opacity of label 1 (the kept voxels) `opacity` from the value 500 up, 0 below.
void setLabelOpacity(View3DWidgetBase* base, double opacity);
// Where a continuous voxel index lands on the render widget (logical pixels, y down).
QPoint screenOf(View3DWidgetBase* base, DBVolume* volume, const double index[3]);
// The centre of a cube as continuous index.
void cubeCentre(const Cube& cube, double out[3]);

// Synthetic mouse input delivered to a widget (through its event filters).
void sendMouse(QWidget* widget, int type, Qt::MouseButton button, Qt::MouseButtons held, QPoint pos);
void click(QWidget* widget, QPoint pos);
// Saves a picture when ZEROVA_SCREENSHOT_DIR is set (for looking at it).
void saveScreenshot(const QImage& image, const QString& name);

// Collects every message (all levels) while it lives; the previous handler still runs.
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;
    QStringList messages() const;
    int count(const QString& part) const;
};

} // namespace regiontest
