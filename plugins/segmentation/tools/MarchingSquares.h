// Outline of the set pixels of a small byte image (value above 0 = set) by marching squares,
// for the component highlight. Coordinates: x along columns, y along rows; each 2 x 2 cell
// (row i, column j) that is neither all set nor all unset gives one segment between midpoints of
// its edges (x in j, j + 0.5, j + 1; y in i, i + 0.5, i + 1), two in the diagonal cells, where
// the set corners stay joined and each unset corner is cut off by its own segment.
#pragma once

#include <QLineF>

#include <cstdint>
#include <vector>

// Nothing when width or height is below 2 or the data is shorter than width x height.
std::vector<QLineF> marchingSquaresOutline(const std::uint8_t* data, int width, int height);
