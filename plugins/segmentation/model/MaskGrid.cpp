/*
 * Checks an image's grid against a volume's in a fixed order: dimensions, spacing, origin,
 * direction. The first mismatch ends the comparison, so the text describes that one alone and
 * later differences go unreported. Dimensions must match exactly, the geometry only within
 * tolerances.
 */
#include "MaskGrid.h"

#include <vtkImageData.h>
#include <vtkMatrix3x3.h>

#include <algorithm>
#include <cmath>

namespace maskforge {

namespace {

QString triple(const double v[3])
{
    return QStringLiteral("[%1,%2,%3]").arg(v[0], 0, 'g', 7).arg(v[1], 0, 'g', 7).arg(v[2], 0, 'g', 7);
}

} // namespace

// `why` is left untouched on a match, so its text means something only when the result is not
// Same. Tolerances scale with the volume's values, so swapping the images can change a borderline
// result.
GridMatch compareGrid(vtkImageData* volume, vtkImageData* image, QString* why)
{
    const auto differs = [why](GridMatch match, const QString& text) {
        if (why)
            *why = text;
        return match;
    };
    if (!volume || !image)
        return differs(GridMatch::OtherDimensions, QStringLiteral("no image"));
    int a[3], b[3];
    volume->GetDimensions(a);
    image->GetDimensions(b);
    if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2])
        return differs(GridMatch::OtherDimensions, QStringLiteral("dimensions [%1,%2,%3] instead of [%4,%5,%6]")
                                                       .arg(b[0]).arg(b[1]).arg(b[2])
                                                       .arg(a[0]).arg(a[1]).arg(a[2]));
    double sa[3], sb[3], oa[3], ob[3];
    volume->GetSpacing(sa);
    image->GetSpacing(sb);
    volume->GetOrigin(oa);
    image->GetOrigin(ob);
    // The tolerance is relative above 1 and absolute below: 5e-4 for a spacing of 5, 1e-4 for 0.5.
    // The negated test makes a NaN count as a difference.
    for (int i = 0; i < 3; ++i)
        if (!(std::abs(sa[i] - sb[i]) <= 1e-4 * std::max(1.0, std::abs(sa[i]))))
            return differs(GridMatch::OtherGeometry,
                           QStringLiteral("spacing %1 instead of %2").arg(triple(sb), triple(sa)));
    // A hundredth of the finest voxel, and never less than float rounding of the position.
    const double finest = std::min({std::abs(sa[0]), std::abs(sa[1]), std::abs(sa[2])});
    for (int i = 0; i < 3; ++i) {
        // With a finest spacing of 0.5 and an origin of -250, the larger term is 0.005, not
        // 0.00025.
        const double tolerance = std::max(0.01 * finest, 1e-6 * std::max(1.0, std::abs(oa[i])));
        if (!(std::abs(oa[i] - ob[i]) <= tolerance))
            return differs(GridMatch::OtherGeometry,
                           QStringLiteral("origin %1 instead of %2").arg(triple(ob), triple(oa)));
    }
    const double* da = volume->GetDirectionMatrix()->GetData();
    const double* db = image->GetDirectionMatrix()->GetData();
    // The limit is absolute per matrix element: from an identity matrix, a turn of 0.05 degrees
    // about one axis (0.00087) passes, 0.1 degrees (0.0017) does not.
    for (int i = 0; i < 9; ++i)
        if (!(std::abs(da[i] - db[i]) <= 1e-3))
            return differs(GridMatch::OtherGeometry,
                           QStringLiteral("direction (%1 %2 %3 | %4 %5 %6 | %7 %8 %9) instead of the volume's")
                               .arg(db[0], 0, 'g', 4).arg(db[1], 0, 'g', 4).arg(db[2], 0, 'g', 4)
                               .arg(db[3], 0, 'g', 4).arg(db[4], 0, 'g', 4).arg(db[5], 0, 'g', 4)
                               .arg(db[6], 0, 'g', 4).arg(db[7], 0, 'g', 4).arg(db[8], 0, 'g', 4));
    return GridMatch::Same;
}

} // namespace maskforge
