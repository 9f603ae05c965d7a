// VolumeScene: what a 3D view shows at one moment, copied so that another thread can draw it.
//
// The 3D widget keeps its scene (camera, volume property, surfaces) on the GUI thread; the CPU
// ray caster draws on a render thread of its own. Each frame the widget fills a VolumeScene
// with values and with private copies of the objects that may change (the transfer functions'
// nodes, surfaces, textures, the clip mask), so nothing here is shared with the GUI thread
// except the volume's voxels, which no one writes while a volume is shown. Objects that did not
// change since the previous scene travel as null with their version, and the render thread
// keeps its earlier copy.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QSize>
#include <QVector>

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <memory>
#include <vector>

class vtkColorTransferFunction;
class vtkImageData;
class vtkPiecewiseFunction;
class vtkPolyData;
class vtkProperty;

// A copy of the clip mask's voxels for the render thread. Its memory is asked for in huge pages
// (a 512×512×300 mask in 4 KB pages costs tens of thousands of page faults on first touch) and
// a copy the render thread let go of is filled again rather than allocated anew.
// How the 3D views draw voxels that hold no image (the scanner's padding): they get a value far
// beyond the image's values, on the side that never wins the blend (below them for compositing
// and the maximum projection, above them for the minimum projection), and the opacity falls to 0
// within one step beyond the image's last value. A sample between such a voxel and an image
// voxel then is transparent unless it lies within a small fraction of a voxel of the latter, and
// a ray that meets only such voxels draws nothing.
struct FarSentinel {
    double sentinel = 0.0;
    double edge = 0.0; // the image's last value on that side
    double fade = 0.0; // one step beyond it: opacity 0 from here on
};

template <typename T> FarSentinel farSentinelFor(double lo, double hi, bool minimumProjection)
{
    const double lowest = double(std::numeric_limits<T>::lowest());
    const double highest = double(std::numeric_limits<T>::max());
    const double step = std::is_floating_point_v<T> ? std::max(1.0, (hi - lo) * 1e-3) : 1.0;
    const double reach = 16.0 * std::max(hi - lo, 1.0);
    FarSentinel f;
    if (!minimumProjection) {
        f.edge = lo;
        f.fade = std::max(lo - step, lowest);
        f.sentinel = std::max(lo - reach, lowest);
    } else {
        f.edge = hi;
        f.fade = std::min(hi + step, highest);
        f.sentinel = std::min(hi + reach, highest);
    }
    return f;
}

// Makes `opacity` fall from its value at `edge` to 0 at `fade` and stay 0 out to `sentinel`
// (nodes beyond `edge` on the sentinel's side are dropped).
void makeTransparentBeyond(vtkPiecewiseFunction* opacity, double edge, double fade, double sentinel);

class MaskCopy
{
public:
    explicit MaskCopy(std::size_t size);
    ~MaskCopy();
    MaskCopy(const MaskCopy&) = delete;
    MaskCopy& operator=(const MaskCopy&) = delete;
    bool valid() const { return m_data != nullptr; }
    std::size_t size() const { return m_size; }
    const std::uint8_t* data() const { return m_data; }
    // Copies `size()` bytes from `source`, on the calling thread and on helpers as they come.
    void fill(const std::uint8_t* source);

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// The nodes of a colour and an opacity transfer function as plain values, in ascending scalar
// order: a colour node is (x, r, g, b, midpoint, sharpness), an opacity node (x, opacity,
// midpoint, sharpness). Taken from the functions and given to new ones in time linear in the
// node count (VTK's own copies add node by node and sort the whole list for each).
struct ZEROVACORE_EXPORT FunctionNodes
{
    std::vector<double> color;   // 6 values a node
    std::vector<double> opacity; // 4 values a node
    int colorClamping = 1;
    int opacityClamping = 1;

    static std::shared_ptr<const FunctionNodes> of(vtkColorTransferFunction* color,
                                                   vtkPiecewiseFunction* opacity);
    // Empties the two functions and gives them the nodes with every scalar moved by `offset`.
    void fill(vtkColorTransferFunction* color, vtkPiecewiseFunction* opacity, double offset) const;
};

struct VolumeScene {
    quint64 serial = 0;   // increases with every scene a widget sends
    QSize size;           // picture size in device pixels
    bool interactive = false; // drawn while the user moves the camera: quick, reduced quality
    double background[3] = {0, 0, 0};

    // Camera.
    double position[3] = {0, 0, 1};
    double focalPoint[3] = {0, 0, 0};
    double viewUp[3] = {0, 1, 0};
    double clippingRange[2] = {0.01, 1000.01};
    bool parallelProjection = true;
    double parallelScale = 1.0;
    double viewAngle = 30.0;

    // Volume: the voxels (shared, read only), with identity direction and zero origin; the
    // index-to-patient placement is the user matrix (row major).
    bool volumeVisible = false;
    vtkSmartPointer<vtkImageData> volume;
    vtkMTimeType volumeVersion = 0;
    double userMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Clip mask voxels (1 kept, 0 cut away) on the volume's grid; null with a version of 0
    // when nothing is cut, null with the previous version when unchanged.
    std::shared_ptr<const MaskCopy> mask;
    vtkMTimeType maskVersion = 0;
    // Voxel values that hold no image (the scanner's padding outside its field of view): drawn
    // as cut away, like the mask's 0 voxels, whatever the mask says. None when lo > hi.
    double paddingLo = 1.0, paddingHi = 0.0;
    bool hasPadding() const { return paddingLo <= paddingHi; }

    // Rendering mode and look.
    int blendMode = 0; // vtkVolumeMapper blend mode
    bool shade = true;
    double ambient = 0.1, diffuse = 0.9, specular = 0.35, specularPower = 128;
    int interpolation = 1; // VTK_LINEAR_INTERPOLATION
    float sampleDistance = 1.0f;
    // Colour and opacity of the kept voxels (a copy of their nodes; null when unchanged since
    // the last scene).
    std::shared_ptr<const FunctionNodes> functions;
    vtkMTimeType functionsVersion = 0;

    // Surfaces: MPR planes, their frames and surfaces added by callers.
    struct Surface {
        quintptr key = 0;          // the actor on the GUI side
        vtkMTimeType version = 0;  // of its geometry and texture
        vtkSmartPointer<vtkPolyData> geometry;  // copy; null when unchanged
        vtkSmartPointer<vtkImageData> texture;  // copy; null when unchanged or none
        bool hasTexture = false;
        bool interpolateTexture = true;
        vtkSmartPointer<vtkProperty> property;  // copy, every scene
        double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };
    QVector<Surface> surfaces;

    // Orientation cube in a corner viewport (xmin, ymin, xmax, ymax).
    bool markerEnabled = false;
    double markerViewport[4] = {0.86, 0.0, 0.98, 0.18};
};
