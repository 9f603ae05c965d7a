// CoronaryExtractionSimple: extracts the aorta (label 2) and the coronary arteries (label 1) of a
// contrast CT volume (Hounsfield units, signed 16-bit) into the caller's label volume.
//
// From an aorta seed (given in mm, or found by searching the upper slices for the thickest
// bright structure) the aorta is grown with an intensity window that narrows until the region
// is compact in the top slice, smoothed, and marked. Coronary starting points are voxels that
// touch the aorta 3 to 20 mm above a tilted plane through the seed; a region is grown from each
// (through the CT window, or through the caller's vesselness volume when `vesselnessMap` is
// set) and the two largest regions of 3001 to 499999 voxels are kept.
//
// Volumes are the caller's: voxel (x, y, z) at x + nx * (y + ny * z). A failed or cancelled
// call leaves the output and the vesselness map as they were. Separate objects may run on
// separate threads at the same time; one object runs one extraction at a time.
//
// The building blocks are protected so that a subclass (the tests) can run them on their own.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstdint>
#include <functional>
#include <vector>

class vtkImageData;

class ZEROVACORE_EXPORT CoronaryExtractionSimple
{
public:
    CoronaryExtractionSimple();

    // Grows from `seedPoint` (a physical point in mm inside the aorta). Answers false, with the
    // output untouched, when the image is null, has no scalars, is not one component of signed
    // 16-bit values, the output is null, the seed lies outside the volume, no aorta region of
    // more than 50 voxels grows, or the call is cancelled. On success the aorta voxels of
    // `output` become 2, the coronary voxels 1 and every other voxel keeps its value.
    bool OperateCoronaryExtraction(vtkImageData* image, std::uint8_t* output, const double* seedPoint);
    // Finds the seed itself (six layer searches from the top of the volume) and then runs the
    // extraction; false when no seed is found.
    bool OperateCoronaryExtractionAuto(vtkImageData* image, std::uint8_t* output);

    // Optional: a float volume on the CT grid (not owned). When set, coronary growth follows it
    // (values from vesselnessThreshold to 10000) and a successful call writes -10000 into it at
    // every aorta voxel.
    float* vesselnessMap = nullptr;
    float vesselnessThreshold = 0.04f;
    // Optional: called with the progress in percent (0 to 100) between steps; answering false
    // cancels the extraction, which then answers false and leaves everything untouched.
    std::function<bool(int)> progress;

protected:
    // 3 x 3 x 3 morphology in place. Short/UChar: positions outside the volume are left out;
    // the UChar erosion zeroes a voxel with any zero neighbour and otherwise keeps its value.
    // MorphDilate3D/MorphErode3D: the toolkit's byte morphology (replicated edges).
    void MorphDilate3DShort(std::int16_t* volume, int nx, int ny, int nz);
    void MorphErode3DShort(std::int16_t* volume, int nx, int ny, int nz);
    void MorphDilate3DUChar(std::uint8_t* volume, int nx, int ny, int nz);
    void MorphErode3DUChar(std::uint8_t* volume, int nx, int ny, int nz);
    void MorphDilate3D(std::uint8_t* volume, int nx, int ny, int nz);
    void MorphErode3D(std::uint8_t* volume, int nx, int ny, int nz);

    // 26-connected growth from `seed` (x, y, z) into unlabelled voxels whose value lies within
    // lower..upper. The seed is labelled without a test. Answers the number of labelled voxels,
    // or 0 (nothing written) for a seed outside the volume.
    int RegionGrow(const std::int16_t* volume, std::uint8_t* labels, const int dims[3], const int seed[3],
                   std::int16_t upper, std::int16_t lower);
    int RegionGrowGray(const std::int16_t* volume, std::uint8_t* labels, const int dims[3], const int seed[3],
                       std::int16_t upper, std::int16_t lower, std::uint8_t label);
    int RegionGrowGrayWithLungMask(const std::int16_t* volume, std::uint8_t* labels, const std::uint8_t* lungMask,
                                   const int dims[3], const int seed[3], std::int16_t upper, std::int16_t lower,
                                   std::uint8_t label);
    // Grows through vesselnessMap; 0 without a map.
    int RegionGrowHessian(std::uint8_t* labels, const int dims[3], const int seed[3], float upper, float lower,
                          std::uint8_t label);

    // Two-pass chamfer distance (1, 1.414) of every pixel to the nearest non-zero mask pixel.
    void ComputeDistanceField2D(const std::uint8_t* mask, int width, int height, float* distances);
    float DotProduct(const float a[3], const float b[3]) const;
    void Normalize(float v[3]) const;

    // The aorta seed in layers zStart..zEnd: the pixel deepest inside the bright structure
    // (values above threshold) summed over the layers, the layer where it lies deepest, and
    // that depth as the radius (pixels). True when the radius is 8 to 40 mm.
    bool SearchAortaInLayers(const std::int16_t* volume, const int dims[3], const double spacing[3], int zStart,
                             int zEnd, std::int16_t threshold, int& seedX, int& seedY, int& seedZ, int& radius);
    // Six layer searches, from the top 35 mm down to the upper half of the volume.
    bool AutoDetectAortaPoint(const std::int16_t* volume, const int dims[3], const double spacing[3], int seed[3],
                              int& radius);

    // Coronary starting points of a call, in list order (z rising, then y, then x).
    struct Candidate
    {
        int z;
        int y;
        int x;
    };

    // The extraction with the seed as a continuous index; the steps behind both public forms.
    bool extract(vtkImageData* image, std::uint8_t* output, const double* seedPoint);
    // The candidate list of the last extraction that got that far (for the tests).
    std::vector<Candidate> lastCandidates;

private:
    bool report(int percent) const;
};
