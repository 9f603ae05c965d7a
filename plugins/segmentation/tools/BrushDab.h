// The brush of the MPR views as plain functions on a voxel buffer: a round dab whose diameter is
// given in millimetres, and the gapless segment of dabs between two mouse positions.
//
// On an axis-aligned plane a dab sets the voxels of the shown slice whose in-plane offsets (j, i)
// from the centre voxel satisfy (j * spacing)^2 + (i * spacing)^2 <= r^2 (round in millimetres,
// so elliptic in voxels on anisotropic grids). On any other plane it sets the voxels that the
// half-pixel image grid (u, v = 0, 0.5, 1, ...) within r mm of the dab's position falls into:
// the voxels the overlay shows there.
#pragma once

#include "MprVoxelMap.h"

#include <array>
#include <cstdint>
#include <vector>

using VoxelList = std::vector<std::array<int, 3>>;

// What a stroke overwrote: the linear index and the value before of every voxel a dab changed,
// in the order of the writes (a voxel written twice appears twice; its first entry holds the
// value from before the stroke).
struct OverwrittenVoxels
{
    std::vector<std::int32_t> indices;
    std::vector<std::uint8_t> oldValues;
    void clear()
    {
        indices.clear();
        oldValues.clear();
    }
};

// One dab at image position (u, v) writing `value`; returns the number of voxels whose value
// changed and appends them to `changed` and their former values to `overwritten` when given.
int paintBrushDab(const MprVoxelMap& map, std::uint8_t* voxels, double u, double v, double diameterMm,
                  std::uint8_t value, VoxelList* changed = nullptr, OverwrittenVoxels* overwritten = nullptr);

// Dabs from (u0, v0) (exclusive) to (u1, v1) (inclusive) about one image pixel apart: with d the
// distance and n = int(d) + 1, at the fractions 1/n, 2/n, ..., 1.
int paintBrushSegment(const MprVoxelMap& map, std::uint8_t* voxels, double u0, double v0, double u1, double v1,
                      double diameterMm, std::uint8_t value, VoxelList* changed = nullptr,
                      OverwrittenVoxels* overwritten = nullptr);
