// MprVolumeFrame: the index-to-patient geometry of one volume, cached for the MPR views and
// their reslicing: device = origin + A·index with A = direction × diag(spacing).
//
// "Index" is the continuous voxel index (voxel centres at whole numbers), "device" the patient
// position in millimetres, "volume frame" the coordinates VTK 9.1's reslice filter works in
// (origin + spacing ∘ index: it ignores the direction matrix).
#pragma once

#include "foundation/ZerovaCoreExport.h"

class vtkImageData;

struct ZEROVACORE_EXPORT MprVolumeFrame
{
    double origin[3] = {0.0, 0.0, 0.0};
    double spacing[3] = {1.0, 1.0, 1.0};
    int dims[3] = {0, 0, 0};
    double direction[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // row-major; column a is index axis a
    double inverseDirection[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // False (frame unchanged) for a null volume, an empty extent, spacing that is not positive
    // and finite, or a singular direction matrix.
    bool Set(vtkImageData* volume);

    void IndexToDevice(const double in[3], double out[3]) const;
    void DeviceToIndex(const double in[3], double out[3]) const;
    // Index displacement of a device displacement.
    void DeviceVectorToIndexVector(const double in[3], double out[3]) const;
    // A device direction in the volume frame (direction⁻¹ · v).
    void DeviceVectorToFrameVector(const double in[3], double out[3]) const;
    // Unit device direction of index axis a.
    void AxisDirection(int axis, double out[3]) const;
};
