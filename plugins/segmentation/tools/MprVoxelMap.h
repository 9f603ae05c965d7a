// MprVoxelMap: where the pixels of one MPR view's slice image lie on the volume's voxel grid.
//
// The map is taken from the plane the view's slice extractor samples (the view's plane sampling
// and the extractor's pixel grid), so it names for every pixel the voxel nearest to the point the
// picture shows there. It is linear: the continuous voxel index of image position (u, v) is
// origin + u * du + v * dv, and a position belongs to the voxel whose index is that point rounded
// (halves away from zero). Image pixel (i, j) is the area [i, i + 1) x [j, j + 1); its centre
// (i + 0.5, j + 0.5) is where the extractor samples that pixel and names the voxel the overlay
// paints there.
//
// A plane whose normal, in index space, lies within 1e-3 of its slice axis is "axis-aligned":
// there the coordinate along that axis is the view's own slice position (element 12 + axis of
// its plane matrix, rounded), so every pixel of the slice names a voxel of that one slice. On
// any other plane (rotated views, oblique volumes) all three rounded coordinates are kept, so the
// tools write exactly the voxels the overlay shows.
//
// Nothing here holds a widget: tests and benchmarks build maps by hand, and the draw objects
// build the map of their view's plane (mprVoxelMapOf in MprToolDrawObj.h) through
// mprVoxelMapOfPlane.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

class vtkImageData;
struct MprPlaneSampling;

struct MprVoxelMap
{
    int width = 0;  // slice image width and height (pixels)
    int height = 0;
    int dims[3] = {0, 0, 0};            // voxel grid of the volume
    double spacing[3] = {1.0, 1.0, 1.0}; // voxel spacing (mm)
    double origin[3] = {0.0, 0.0, 0.0};  // continuous index of image position (0, 0)
    double du[3] = {1.0, 0.0, 0.0};      // index change per image pixel to the right
    double dv[3] = {0.0, 1.0, 0.0};      // index change per image pixel upward
    double pixelSpacingX = 1.0;          // mm per image pixel
    double pixelSpacingY = 1.0;
    int sliceAxis = 2;    // the index axis the view counts its slices along
    bool axisAligned = true;
    int sliceIndex = 0;   // the slice position along sliceAxis (axis-aligned planes)
    // Image position -> window (widget pixels): x = winScaleX * u + winOffsetX,
    // y = winScaleY * v + winOffsetY (winScaleY is negative: image y runs upward).
    double winScaleX = 1.0, winOffsetX = 0.0;
    double winScaleY = -1.0, winOffsetY = 0.0;

    bool isValid() const { return width > 0 && height > 0 && dims[0] > 0 && dims[1] > 0 && dims[2] > 0; }
    std::size_t voxelCount() const { return std::size_t(dims[0]) * dims[1] * dims[2]; }
    // The voxel at image position (u, v); it may lie outside the grid.
    void toVoxel(double u, double v, int voxel[3]) const;
    bool inside(const int voxel[3]) const
    {
        return voxel[0] >= 0 && voxel[1] >= 0 && voxel[2] >= 0 && voxel[0] < dims[0] && voxel[1] < dims[1] &&
               voxel[2] < dims[2];
    }
    std::size_t offset(const int voxel[3]) const
    {
        return std::size_t(voxel[0]) + std::size_t(dims[0]) * (std::size_t(voxel[1]) + std::size_t(dims[1]) * voxel[2]);
    }
    // The voxel under the centre of image pixel (i, j), or -1 outside the grid.
    std::ptrdiff_t pixelVoxelOffset(int i, int j) const;
    void imageToWindow(double u, double v, double& x, double& y) const
    {
        x = winScaleX * u + winOffsetX;
        y = winScaleY * v + winOffsetY;
    }

    // Whether every pixel centre lies on a voxel centre, one voxel per pixel along each image
    // axis (an unturned plane through the voxel grid): then a voxel's cell and a pixel's cell
    // coincide and the picture's edges fall on pixel borders.
    bool onVoxelCentres() const;
    // The rectangle of image pixels (col0 ... col1, row0 ... row1, inclusive, within the image)
    // holding every pixel whose centre's voxel may lie within voxels lo[a] ... hi[a] along each
    // axis a; false when no pixel's can (the plane passes by them).
    bool pixelsOver(const int lo[3], const int hi[3], int& col0, int& row0, int& col1, int& row1) const;
    // The same plane cut into `factor` x `factor` sub-pixels per pixel (same image area and
    // window placement; image positions counted in sub-pixels).
    MprVoxelMap refined(int factor) const;

    // Samples a one-byte-per-voxel volume (on this grid) under every pixel centre of the slice:
    // out[i + j * width] for image rows j = row0 ... row1, columns col0 ... col1 (inclusive),
    // written at out[(i - col0) + (j - row0) * (col1 - col0 + 1)]; 0 outside the grid. With
    // `sliceMarks` (dims[marksAxis] flags), a voxel whose slice along marksAxis is not marked is
    // taken as 0 without being read.
    void sampleRegion(const std::uint8_t* voxels, int col0, int row0, int col1, int row1, std::uint8_t* out,
                      const std::uint8_t* sliceMarks = nullptr, int marksAxis = -1) const;
};

// The voxel offsets of a region's pixels (columns left ... right, rows bottom ... top) as a
// column part plus a row part, where the map's plane allows it (`separable`): every voxel axis
// but an aligned plane's slice axis moves with the image's columns alone (no step per row) or its
// rows alone, as on any unturned view. Each part is the map's own rounding of the pixel centre
// along those axes (toVoxel), -1 where it lies off the grid: a pixel's offset is their sum when
// neither is -1, and exactly pixelVoxelOffset's. With `axis` (0 to 2), the pixel's voxel
// coordinate along that axis is kept as well.
struct MprPixelOffsets
{
    bool separable = false;
    MprPixelOffsets(const MprVoxelMap& map, int left, int bottom, int right, int top, int axis = -1);
    std::ptrdiff_t columnPart(int i) const { return columns[std::size_t(i - x0)]; }
    std::ptrdiff_t rowPart(int j) const { return rows[std::size_t(j - y0)]; }
    // The voxel coordinate along `axis` of pixel (i, j) (separable maps, with an axis given).
    int coordinate(int i, int j) const
    {
        return byColumn[axis] ? columnAt[std::size_t(i - x0)] : rowAt[std::size_t(j - y0)];
    }

private:
    int x0 = 0, y0 = 0, axis = -1;
    bool byColumn[3] = {false, false, false};
    std::vector<std::ptrdiff_t> columns, rows;
    std::vector<int> columnAt, rowAt;
};

// The map of the plane a slice extractor samples over the volume, the view counting its slices
// along sliceAxis; an invalid map (width 0) without a volume or an empty plane. The window
// placement (winScale*, winOffset*) is left as it is: the caller knows the view.
MprVoxelMap mprVoxelMapOfPlane(vtkImageData* volume, const MprPlaneSampling& plane, int sliceAxis);

// Half away from zero, as the tools round voxel coordinates (std::lround without the library
// call; the overlay rounds three coordinates per pixel).
inline int roundHalfAway(double value)
{
    const int magnitude = int(std::fabs(value) + 0.5);
    return value < 0.0 ? -magnitude : magnitude;
}

// The mask manager's interpolation axis for a plane mode: constant x (0) for sagittal (2),
// constant y (1) for coronal (1), constant z (2) for any other.
inline int interpolationAxisOfPlane(int planeMode)
{
    return planeMode == 1 ? 1 : planeMode == 2 ? 0 : 2;
}
