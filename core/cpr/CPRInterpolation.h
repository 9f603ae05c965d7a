// CPRInterpolation: the voxel kernels of the curved reformation (static operations only).
// Volumes are signed 16-bit, x fastest: voxel (x, y, z) at x + y × rowSize + z × sliceSize.
// Coordinates are continuous voxel indices (voxel centres at whole numbers). Results are
// rounded to the nearest integer and limited to the signed 16-bit range.
#pragma once

#include "foundation/ZerovaCoreExport.h"

class ZEROVACORE_EXPORT CPRInterpolation
{
public:
    // 1 selects tricubic sampling; every other value trilinear.
    enum InterpolationMode { Trilinear = 0, Tricubic = 1 };

    // Trilinear blend of the eight voxels from (int(x), int(y), int(z)); `outside` unless
    // 0 <= int(c) < max for every axis (max = dimension - 1). A null data pointer blends the
    // outside value.
    static short GetTrilinearSmoothPixelValue(double x, double y, double z, int sliceSize, const short* data,
                                              int rowSize, int maxX, int maxY, int maxZ, short outside);
    // Tricubic (Catmull-Rom) sample of triCubic with dimensions max + 1; sliceSize and rowSize
    // are implied by them.
    static short GetTricubicSmoothPixelValue(double x, double y, double z, int sliceSize, const short* data,
                                             int rowSize, int maxX, int maxY, int maxZ, short outside);
    // `outside` beyond the volume; the nearest-lower voxel within one voxel of a face;
    // Catmull-Rom over 4 × 4 × 4 voxels elsewhere.
    static float triCubic(float x, float y, float z, const short* data, int dimX, int dimY, int dimZ,
                          short outside);
    // The value at x + y × rowSize + z × sliceSize (no bounds test), or `outside` for null data.
    static short getVoxel(int x, int y, int z, const short* data, int rowSize, int sliceSize, short outside);

    // A real value rounded to the nearest integer (halves away from zero) and limited to the
    // signed 16-bit range.
    static short roundToShort(double value);
};
