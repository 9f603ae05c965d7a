// SliceStaging: the data work behind the context menu's "暂存原始数据" entry, kept apart from
// the widgets: turning slice buffers into the top-row-first signed 16-bit values the staging
// area receives, the DICOM texts of the plane's geometry and pixel spacing, and the names and
// angle rules of the MPR and CPR views.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QString>

class DBDataset;

class ZEROVACORE_EXPORT SliceStaging
{
public:
    // "轴位" for 0, "矢状位" for 2, "冠状位" for any other plane mode.
    static QString mprPlaneName(int planeMode);

    // width × height values of `data` (row by row) with the row order reversed, or as they are;
    // empty for a null buffer or a size below 1.
    static QList<short> rowsReversed(const short* data, int width, int height);
    static QList<short> rowsCopied(const short* data, int width, int height);
    // The values with rows and columns reversed: the picture turned a half turn.
    static QList<short> halfTurned(const short* data, int width, int height);

    // An angle in degrees brought into 0 <= angle < 360 (0 for a value that is not finite).
    static double normalizedRotation(double degrees);
    // Whether a CPR picture rotated by `normalizedDegrees` is stored turned a half turn, as the
    // screen shows it: from 170 to 190 degrees inclusive.
    static bool cprHalfTurned(double normalizedDegrees);

    // "row\column" spacing text, each formatted by QString::arg.
    static QString pixelSpacingText(double rowSpacing, double columnSpacing);

    // Image Position (Patient) and Image Orientation (Patient) texts of a slice emitted top row
    // first, from the corners of its bottom-row-first buffer (centres of pixels (0, 0),
    // (w - 1, 0), (w - 1, h - 1), (0, h - 1)): the position is that of buffer pixel (0, h - 1),
    // the row direction points along increasing columns and the column direction up the buffer.
    // False (texts untouched) when the size is below 2 × 2 or the corners give no plane.
    static bool planeGeometryText(const double corners[4][3], int width, int height, QString& position,
                                  QString& orientation);

    // The grey samples of an image, row by row from the top, read by its decoded layout and
    // limited to the signed 16-bit range; `clamped` counts the values that had to be limited.
    // False for a null image, a colour image or one that cannot be decoded.
    static bool greySamples(DBDataset* image, QList<short>& out, long long& clamped);
};
