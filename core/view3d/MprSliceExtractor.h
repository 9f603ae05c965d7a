// MprSliceExtractor: samples one plane of a volume, or a slab around it, into signed 16-bit
// pixels for an MPR view. No widgets: the view, the tests and the benchmarks use it alike.
//
// Pixel (i, j) (row 0 at the bottom of the picture) lies at the patient point
//   P + (i − (W − 1)/2)·sx·U + (j − (H − 1)/2)·sy·V,
// P being the plane centre, so the image is centred on P whatever the volume's extent. Samples
// are trilinear; samples outside the volume read the volume's lowest value (BackgroundLevel: its
// air or padding, so that nothing appears where nothing was scanned, e.g. beside the leaning
// slices of a gantry-tilted series). Any scalar type is converted (rounded and clamped) to
// signed 16-bit; multi-component volumes give their first component.
//
// A plane that runs along two index axes through voxel centres with one sample per voxel is
// copied row by row from the volume (the values are the same as the interpolated ones). Slabs
// take n samples along the normal, slabSpacing apart and centred on the plane; on a plane through
// voxel centres an even n is moved half a sample forward so that every sample is a voxel.
#pragma once

#include "MprVolumeFrame.h"

#include "foundation/ZerovaCoreExport.h"

#include <vtkSmartPointer.h>

class vtkImageData;
class vtkImageReslice;
class vtkMatrix4x4;

struct ZEROVACORE_EXPORT MprPlaneSampling
{
    double centreIndex[3] = {0.0, 0.0, 0.0}; // P as a continuous voxel index
    double u[3] = {1.0, 0.0, 0.0};            // device direction of image x
    double v[3] = {0.0, 1.0, 0.0};            // device direction of image y (upward)
    double n[3] = {0.0, 0.0, 1.0};            // device normal
    int width = 0;
    int height = 0;
    double spacingX = 1.0;
    double spacingY = 1.0;
    int slabMode = 0;      // 0 single sample, 1 maximum, 2 minimum, 3 mean
    int slabSlices = 1;    // samples along the normal (a slab when above 1 and slabMode is not 0)
    double slabSpacing = 1.0; // mm between the slab's samples
};

class ZEROVACORE_EXPORT MprSliceExtractor
{
public:
    MprSliceExtractor();
    ~MprSliceExtractor();
    MprSliceExtractor(const MprSliceExtractor&) = delete;
    MprSliceExtractor& operator=(const MprSliceExtractor&) = delete;

    // Writes width × height values into out (bottom row first). False without a volume, for an
    // empty or oversized image, or when the filter gives no usable output; out is then untouched.
    bool Extract(vtkImageData* volume, const MprPlaneSampling& plane, short* out);

    // The row copy for planes through voxel centres (on by default; tests and benchmarks compare
    // both paths).
    void SetDirectCopyEnabled(bool enabled) { m_directCopy = enabled; }
    bool LastExtractionCopied() const { return m_lastCopied; }

    // Where Extract samples: the continuous voxel index of pixel (0, 0)'s sample and the index
    // steps of one pixel along image x and y (pixel (i, j) samples c0 + i·du + j·dv).
    static void PixelGrid(const MprVolumeFrame& frame, const MprPlaneSampling& plane, double c0[3], double du[3],
                          double dv[3]);
    // The value of samples outside the volume: its lowest value rounded and clamped to signed
    // 16-bit (-1024 for a volume without values).
    static double BackgroundLevel(vtkImageData* volume);

    // Sets up a reslice filter exactly as Extract does before updating it (input, axes in the
    // volume frame, pinned output origin, extent, spacing, slab, type, background, threads).
    static bool ConfigureReslice(vtkImageReslice* reslice, vtkImageData* volume, const MprPlaneSampling& plane,
                                 vtkMatrix4x4* axes);

private:
    bool copyRows(vtkImageData* volume, const MprVolumeFrame& frame, const MprPlaneSampling& plane, short* out);

    vtkSmartPointer<vtkImageReslice> m_reslice;
    vtkSmartPointer<vtkMatrix4x4> m_axes;
    bool m_directCopy = true;
    bool m_lastCopied = false;
};
