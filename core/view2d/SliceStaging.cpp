/*
 * Prepares slice data for staging: 16-bit samples in the wanted row order, and the DICOM texts
 * that describe their plane. The functions hold no state. The row order and planeGeometryText
 * belong together, since the texts describe a buffer whose last row is emitted first.
 */
#include "SliceStaging.h"

#include "data/DBDataset.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

QString SliceStaging::mprPlaneName(int planeMode)
{
    if (planeMode == 0)
        return QStringLiteral("轴位");
    if (planeMode == 2)
        return QStringLiteral("矢状位");
    return QStringLiteral("冠状位");
}

QList<short> SliceStaging::rowsReversed(const short* data, int width, int height)
{
    QList<short> out;
    if (!data || width < 1 || height < 1)
        return out;
    out.reserve(qsizetype(width) * height);
    for (int k = 0; k < height; ++k) {
        // With height 3 the source rows are taken as 2, 1, 0, while the values within a row keep
        // their order.
        const short* row = data + qsizetype(height - 1 - k) * width;
        out.append(QList<short>(row, row + width));
    }
    return out;
}

QList<short> SliceStaging::rowsCopied(const short* data, int width, int height)
{
    if (!data || width < 1 || height < 1)
        return {};
    return QList<short>(data, data + qsizetype(width) * height);
}

QList<short> SliceStaging::halfTurned(const short* data, int width, int height)
{
    QList<short> out = rowsCopied(data, width, height);
    // Reversing the flat list turns rows and columns at once: a b / c d becomes d c / b a. An
    // empty copy stays empty.
    std::reverse(out.begin(), out.end());
    return out;
}

double SliceStaging::normalizedRotation(double degrees)
{
    if (!std::isfinite(degrees))
        return 0.0;
    double angle = std::fmod(degrees, 360.0);
    // fmod keeps the sign of its input, so -90 arrives as -90 and becomes 270.
    if (angle < 0.0)
        angle += 360.0;
    // A tiny negative angle such as -1e-20 rounds to exactly 360.0 in the addition above, which
    // would break the upper limit.
    if (angle >= 360.0)
        angle -= 360.0;
    return angle;
}

bool SliceStaging::cprHalfTurned(double normalizedDegrees)
{
    return normalizedDegrees >= 170.0 && normalizedDegrees <= 190.0;
}

QString SliceStaging::pixelSpacingText(double rowSpacing, double columnSpacing)
{
    return QStringLiteral("%1\\%2").arg(rowSpacing).arg(columnSpacing);
}

namespace {

// A decimal string (DS) value: at most 16 characters.
QString decimal(double v)
{
    // Removes rounding noise and negative zero. It also keeps small exponents to two digits:
    // -1.234567891e-12 is exactly 16 characters.
    if (std::abs(v) < 1e-12)
        v = 0.0;
    return QString::number(v, 'g', 10);
}

bool unitVector(const double from[3], const double to[3], double out[3])
{
    double length = 0.0;
    for (int i = 0; i < 3; ++i) {
        out[i] = to[i] - from[i];
        length += out[i] * out[i];
    }
    length = std::sqrt(length);
    // The negated comparison rejects NaN as well as coinciding points.
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; ++i)
        out[i] /= length;
    return true;
}

} // namespace

bool SliceStaging::planeGeometryText(const double corners[4][3], int width, int height, QString& position,
                                     QString& orientation)
{
    if (!corners || width < 2 || height < 2)
        return false;
    // Emitted row 0 is buffer row h - 1: its first pixel is corner 3; along the row lies corner 2,
    // and down the emitted picture (up the buffer) lies corner 0.
    double row[3], column[3];
    // Both directions are settled before either text is assigned, so a failure leaves the caller's
    // strings alone.
    if (!unitVector(corners[3], corners[2], row) || !unitVector(corners[3], corners[0], column))
        return false;
    position = QStringLiteral("%1\\%2\\%3")
                   .arg(decimal(corners[3][0]), decimal(corners[3][1]), decimal(corners[3][2]));
    orientation = QStringList({decimal(row[0]), decimal(row[1]), decimal(row[2]), decimal(column[0]),
                               decimal(column[1]), decimal(column[2])})
                      .join(QLatin1Char('\\'));
    return true;
}

bool SliceStaging::greySamples(DBDataset* image, QList<short>& out, long long& clamped)
{
    // The outputs are reset before the checks, so a failed call returns an empty list and a zero
    // count.
    out.clear();
    clamped = 0;
    if (!image || image->get_spp() != 1 || !image->GetPointer())
        return false;
    const int width = image->dimx();
    const int height = image->dimy();
    if (width < 1 || height < 1)
        return false;
    out.reserve(qsizetype(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int v = image->GetPt(x, y);
            // A sample of 40000 becomes 32767 and adds one to the count; a plain cast to short
            // would wrap it to a negative value.
            const int limited =
                std::clamp(v, int(std::numeric_limits<short>::min()), int(std::numeric_limits<short>::max()));
            if (limited != v)
                ++clamped;
            out.append(short(limited));
        }
    }
    return true;
}
