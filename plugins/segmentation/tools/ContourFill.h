// The contour tool's fill as plain functions: a closed freehand outline (widget pixels) is
// rasterised at widget resolution, its inside filled by the even-odd rule, and the slice's
// half-pixel image samples (u, v = 0, 0.5, 1, ...) that land on filled raster pixels write their
// voxels.
#pragma once

#include "MprVoxelMap.h"

#include <QPoint>
#include <QPointF>

#include <cstdint>
#include <vector>

// A width x height raster (row-major, 1 = inside or on the outline) of the closed polygon.
// Vertices outside the raster still take part in the inside test; only their pixels are clipped.
std::vector<std::uint8_t> rasterizeContour(const std::vector<QPoint>& points, int width, int height);

// Whether (x, y) lies inside the polygon by the even-odd rule (the test the fill runs at the start
// of each run).
bool contourContains(const std::vector<QPoint>& points, double x, double y);
bool contourContains(const std::vector<QPointF>& points, double x, double y);

// The fill step alone, on a raster whose outline pixels are 1 and all others 0: every run of
// unset pixels between outline pixels is filled when its first pixel lies inside the polygon
// (even-odd). Bands of rows are shared by the calling thread and helper threads as they come.
// Nothing when the raster is not width x height.
void fillEvenOddRuns(std::vector<std::uint8_t>& raster, int width, int height, const std::vector<QPointF>& points);

// Writes `value` into every voxel whose half-pixel image sample falls on a set raster pixel (the
// sample's window position rounded to the nearest pixel); returns how many voxels changed. With
// `indices` and `oldValues`, each changed voxel's index and former value are appended to them
// (the undo step of the fill, without a copy of the mask).
int fillContourIntoMask(const MprVoxelMap& map, const std::vector<std::uint8_t>& raster, int width,
                        int height, std::uint8_t* voxels, std::uint8_t value,
                        std::vector<std::int32_t>* indices = nullptr,
                        std::vector<std::uint8_t>* oldValues = nullptr);
