/*
 * Converts positions and vectors between a volume's voxel index, its device coordinates and the
 * volume frame. Set checks the geometry and copies it together with the inverse direction matrix;
 * the conversions read only these copies, so Set has to run again when the volume's geometry
 * changes. Positions take the origin into account, vectors do not.
 */
#include "MprVolumeFrame.h"

#include <vtkImageData.h>
#include <vtkDataArray.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <cmath>

namespace {

void multiply(const double m[9], const double in[3], double out[3])
{
    // The whole input is read before the first write, so in and out may be the same array.
    const double x = in[0], y = in[1], z = in[2];
    for (int r = 0; r < 3; ++r)
        out[r] = m[3 * r] * x + m[3 * r + 1] * y + m[3 * r + 2] * z;
}

} // namespace

bool MprVolumeFrame::Set(vtkImageData* volume)
{
    if (!volume)
        return false;
    int d[3];
    volume->GetDimensions(d);
    if (d[0] < 1 || d[1] < 1 || d[2] < 1 || !volume->GetPointData() || !volume->GetPointData()->GetScalars())
        return false;
    const double* s = volume->GetSpacing();
    // The negated comparison also refuses NaN, for which s > 0 is false.
    for (int i = 0; i < 3; ++i)
        if (!(s[i] > 0.0) || !std::isfinite(s[i]))
            return false;
    double dir[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (vtkMatrix3x3* m = volume->GetDirectionMatrix())
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                dir[3 * r + c] = m->GetElement(r, c);
    double inv[9];
    vtkMatrix3x3::Invert(dir, inv);
    // A singular matrix has no usable inverse; inv is still a local here, so this test keeps it
    // out of the members.
    const double det = vtkMatrix3x3::Determinant(dir);
    if (!(std::fabs(det) > 1e-9) || !std::isfinite(det))
        return false;
    const double* o = volume->GetOrigin();
    for (int i = 0; i < 3; ++i) {
        origin[i] = o[i];
        spacing[i] = s[i];
        dims[i] = d[i];
    }
    for (int i = 0; i < 9; ++i) {
        direction[i] = dir[i];
        inverseDirection[i] = inv[i];
    }
    return true;
}

void MprVolumeFrame::IndexToDevice(const double in[3], double out[3]) const
{
    const double scaled[3] = {in[0] * spacing[0], in[1] * spacing[1], in[2] * spacing[2]};
    multiply(direction, scaled, out);
    for (int i = 0; i < 3; ++i)
        out[i] += origin[i];
}

void MprVolumeFrame::DeviceToIndex(const double in[3], double out[3]) const
{
    const double rel[3] = {in[0] - origin[0], in[1] - origin[1], in[2] - origin[2]};
    DeviceVectorToIndexVector(rel, out);
}

// Undoes IndexToDevice in reverse order: direction first, then spacing. With an identity direction
// and 0.5 mm spacing, 2 mm along x become 4 index steps.
void MprVolumeFrame::DeviceVectorToIndexVector(const double in[3], double out[3]) const
{
    multiply(inverseDirection, in, out);
    for (int i = 0; i < 3; ++i)
        out[i] /= spacing[i];
}

void MprVolumeFrame::DeviceVectorToFrameVector(const double in[3], double out[3]) const
{
    multiply(inverseDirection, in, out);
}

void MprVolumeFrame::AxisDirection(int axis, double out[3]) const
{
    for (int r = 0; r < 3; ++r)
        out[r] = direction[3 * r + axis];
}
