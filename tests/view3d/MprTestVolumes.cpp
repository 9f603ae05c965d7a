/*
 * Fills synthetic volumes from a function of patient position and checks a view's slice against
 * the same function. makeVolume evaluates the field at the voxel centres of a grid;
 * countSampleErrors takes the slice pixels back to patient positions and volume indices and
 * compares the values found there. For that comparison to mean anything, the volume and field
 * passed in must be the ones behind the slice that the view shows.
 */
#include "MprTestVolumes.h"

#include "data/Image2D.h"
#include "view3d/MPRView.h"
#include "view3d/MprSliceExtractor.h"
#include "view3d/MprVolumeFrame.h"

#include <vtkDataArray.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <cmath>
#include <sstream>

namespace mprtest {

const Grid& identityGrid()
{
    static const Grid g{"identity", {21, 24, 17}, {1.0, 1.0, 1.0}, {-10.0, -12.0, -8.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    return g;
}

const Grid& tiltedGrid()
{
    const double a = 20.0 * M_PI / 180.0;
    static const Grid g{"tilted",
                        {22, 19, 15},
                        {0.7, 0.8, 1.5},
                        {-8.0, -6.0, -9.0},
                        {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}};
    return g;
}

const Grid& sagittalGrid()
{
    // Columns run to the back, rows to the feet, slices from the patient's left to the right.
    static const Grid g{"sagittal", {23, 19, 12}, {0.9, 1.1, 3.0}, {15.0, -10.0, 10.0}, {0, 0, -1, 1, 0, 0, 0, -1, 0}};
    return g;
}

const Grid& anisotropicGrid()
{
    static const Grid g{"anisotropic", {25, 14, 9}, {0.6, 1.3, 2.0}, {-7.0, -8.0, -9.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    return g;
}

double ramp(const double p[3])
{
    // Linear in the position, so trilinear interpolation reproduces it up to the rounding done in
    // makeVolume. The point (1,1,1) gives 110.
    return 2.0 * p[0] + 3.0 * p[1] + 5.0 * p[2] + 100.0;
}

vtkSmartPointer<vtkImageData> makeVolume(const Grid& grid, const Field& field, int scalarType)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(grid.dims[0], grid.dims[1], grid.dims[2]);
    image->SetSpacing(grid.spacing[0], grid.spacing[1], grid.spacing[2]);
    image->SetOrigin(grid.origin[0], grid.origin[1], grid.origin[2]);
    image->SetDirectionMatrix(grid.direction);
    image->AllocateScalars(scalarType, 1);
    vtkDataArray* scalars = image->GetPointData()->GetScalars();
    // The scalars are numbered with i fastest, then j, then k, as VTK orders image points. Another
    // loop order would put values at the wrong voxels.
    vtkIdType id = 0;
    for (int k = 0; k < grid.dims[2]; ++k)
        for (int j = 0; j < grid.dims[1]; ++j)
            for (int i = 0; i < grid.dims[0]; ++i) {
                double p[3];
                image->TransformIndexToPhysicalPoint(i, j, k, p);
                scalars->SetComponent(id++, 0, std::round(field(p)));
            }
    return image;
}

int countSampleErrors(MPRView& view, vtkImageData* volume, const Field& field, double tolerance, std::string& detail)
{
    const Image2D* image = view.GetImage();
    // A missing image counts as one error, so a test that expects zero cannot pass without a
    // slice.
    if (!image || !image->pixels) {
        detail = "no slice image";
        return 1;
    }
    MprVolumeFrame frame;
    frame.Set(volume);
    // Far outside the volume: its lowest value (air or padding).
    const double background = MprSliceExtractor::BackgroundLevel(volume);
    int errors = 0;
    for (int j = 0; j < image->height; ++j)
        for (int i = 0; i < image->width; ++i) {
            double p[3], q[3], index[3];
            image->GetPixelDevicePos(i, j, p);
            // The half step addresses the pixel's centre, which must match the position the image
            // reports for (i, j).
            view.MprImageToDevice(i + 0.5, j + 0.5, q);
            frame.DeviceToIndex(p, index);
            const double value = image->pixels[j * image->width + i];
            bool inside = true, far = false;
            for (int a = 0; a < 3; ++a) {
                // With 21 voxels on an axis, inside runs from 0 to 20, and far means below -1 or
                // above 21. Pixels in the band between are checked for position only.
                inside = inside && index[a] > -1e-6 && index[a] < frame.dims[a] - 1 + 1e-6;
                far = far || index[a] < -1.0 || index[a] > frame.dims[a];
            }
            const double mismatch = std::hypot(std::hypot(p[0] - q[0], p[1] - q[1]), p[2] - q[2]);
            bool bad = mismatch > 1e-6;
            if (inside)
                bad = bad || std::fabs(value - field(p)) > tolerance;
            else if (far)
                bad = bad || value != background;
            // The count rises only for a bad pixel, and the text is written when the old count was
            // 0, so `detail` keeps the first failure.
            if (bad && errors++ == 0) {
                std::ostringstream text;
                text << "pixel (" << i << "," << j << ") value " << value << " expected "
                     << (inside ? field(p) : background) << " at index (" << index[0] << "," << index[1]
                     << "," << index[2] << "), image/view position mismatch " << mismatch;
                detail = text.str();
            }
        }
    return errors;
}

} // namespace mprtest
