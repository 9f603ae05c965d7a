// Whether an image lies on a volume's grid: the same dimensions, and the same spacing, origin
// and direction within what a round trip through a file keeps (NIfTI stores them as 32-bit
// floats). Masks are indexed with the volume's dimensions and drawn with its geometry, so an
// image on another grid must never become a mask.
#pragma once

#include <QString>

class vtkImageData;

namespace maskforge {

enum class GridMatch { Same, OtherDimensions, OtherGeometry };

// Compares `image` with the grid of `volume`; for any difference `why` (when given) names it in
// English, with both values. Null images give OtherDimensions.
GridMatch compareGrid(vtkImageData* volume, vtkImageData* image, QString* why = nullptr);

} // namespace maskforge
