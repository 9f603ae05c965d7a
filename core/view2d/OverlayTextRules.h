// OverlayTextRules: the widget-free rules behind the corner-text overlay (Draw2DTextObj):
// anatomical orientation labels, date and time texts, the scale ruler's length and the
// decoding of DICOM overlay planes.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace OverlayText {

// Angle in radians between two vectors (cosine limited to -1 .. 1); 0 when either has length 0.
ZEROVACORE_EXPORT double angleBetween(const float a[3], const float b[3]);
// The label of the patient direction nearest to the vector; the earlier entry wins a tie.
ZEROVACORE_EXPORT QString nearestOrientationLabel(const float v[3]);
// Every label within 20 degrees of the vector, in table order joined by "/"; the nearest label
// when none is that close. The table follows the patient axes of DICOM (x toward the patient's
// left, y toward the back, z toward the head): 左 (+x), 右 (-x), 前 (-y), 后 (+y), 头侧 (+z),
// 足侧 (-z).
ZEROVACORE_EXPORT QString orientationLabel(const float v[3]);

// The patient sides named at the middle of the four edges of an image as the view shows it.
struct EdgeLabels {
    QString left;
    QString right;
    QString top;
    QString bottom;
};
// `cosines` is ImageOrientationPatient: the row direction (toward higher columns) and then the
// column direction (toward higher rows). Unmirrored, the left edge lies toward -row, the right
// toward +row, the top toward -column and the bottom toward +column; the view's left-right and
// top-bottom mirroring swap the pairs.
ZEROVACORE_EXPORT EdgeLabels edgeLabels(const double cosines[6], bool mirrorHorizontal, bool mirrorVertical);

// "YYYYMMDD" as "YYYY-MM-DD"; shorter texts get only the separators they have room for.
ZEROVACORE_EXPORT QString formatStudyDate(const QString& date);
// The first six characters of "HHMMSS[.FFF]" as "HH:MM:SS"; shorter texts likewise.
ZEROVACORE_EXPORT QString formatStudyTime(const QString& time);
// The 3D page's overlays: a date of at least 8 characters and a time of at least 6 are formatted
// as above; anything shorter is shown as stored.
ZEROVACORE_EXPORT QString formatCompleteStudyDate(const QString& date);
ZEROVACORE_EXPORT QString formatCompleteStudyTime(const QString& time);
// A DICOM person name as people read it: its components ("Family^Given^Middle^Prefix^Suffix")
// joined by spaces, empty ones left out ("BENCH^CT^P001" as "BENCH CT P001").
ZEROVACORE_EXPORT QString formatPersonName(const QString& name);

struct Ruler {
    bool valid = false;   // false when the millimetres per view pixel are not usable
    int millimetres = 0;  // the labelled length
    double pixels = 0.0;  // its length on screen
};
// The ruler for a view of the given height: about 0.55 of the height, rounded down to one of
// 5, 10, 20, 30, 50, 100, 150, 200, 250 or 300 mm (5 mm at least, 300 mm at most).
ZEROVACORE_EXPORT Ruler rulerFor(double millimetresPerPixel, int viewHeight);

// Largest overlay plane accepted, relative to the image it lies on (and in absolute terms when
// the image size is unknown): Rows and Columns come from the file.
ZEROVACORE_EXPORT bool overlaySizeAcceptable(int overlayRows, int overlayColumns, int imageRows, int imageColumns);

// Paints the set bits of a packed overlay plane (least significant bit first, row by row) yellow
// with alpha 180 into a transparent ARGB32 image of columns × rows. Bits beyond `length` bytes
// stay transparent. A null image when the size is not positive or cannot be allocated.
ZEROVACORE_EXPORT QImage decodeOverlayBits(const std::uint8_t* data, std::size_t length, int rows, int columns);

} // namespace OverlayText
