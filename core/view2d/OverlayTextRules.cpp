/*
 * Turns DICOM header values and packed overlay bits into the texts, ruler length and image that a
 * view overlay shows. The functions keep no state between calls. Orientation labels pass through a
 * chain: edgeLabels builds four direction vectors, orientationLabel matches each against the table
 * by angle, and nearestOrientationLabel is its fallback. The size check and the decoding of
 * overlay planes are separate steps: decodeOverlayBits does not apply the limit, so a caller that
 * wants it asks overlaySizeAcceptable first.
 */
#include "OverlayTextRules.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace OverlayText {
namespace {

struct Direction {
    const char* label;
    float v[3];
};

// DICOM patient axes: +x toward the patient's left, +y toward the back, +z toward the head.
const Direction kDirections[] = {
    {"左", {1, 0, 0}}, {"右", {-1, 0, 0}},   {"前", {0, -1, 0}},
    {"后", {0, 1, 0}},  {"头侧", {0, 0, 1}}, {"足侧", {0, 0, -1}},
};

constexpr double kWithinLimit = 0.349066; // 20 degrees

// Absolute limits for a plane whose image size is unknown, and the factor over the image.
constexpr long long kMaxOverlayPixels = 8192LL * 8192LL;
constexpr long long kOverlayOverImage = 4;

} // namespace

double angleBetween(const float a[3], const float b[3])
{
    const double la = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
    const double lb = std::sqrt(double(b[0]) * b[0] + double(b[1]) * b[1] + double(b[2]) * b[2]);
    if (la == 0.0 || lb == 0.0)
        return 0.0;
    const double dot = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
    // Rounding can push the quotient slightly past 1 for parallel vectors, where acos would return
    // NaN; the clamp prevents that.
    return std::acos(std::clamp(dot / (la * lb), -1.0, 1.0));
}

QString nearestOrientationLabel(const float v[3])
{
    // Starting at pi with a strict comparison lets the first of two equally near entries stay, so
    // reordering the table changes the result of ties.
    double best = M_PI;
    QString label;
    for (const Direction& d : kDirections) {
        const double angle = angleBetween(v, d.v);
        if (angle < best) {
            best = angle;
            label = QString::fromUtf8(d.label);
        }
    }
    return label;
}

QString orientationLabel(const float v[3])
{
    QStringList labels;
    // Example: (0.9, 0.436, 0) lies about 26 degrees from +x and further from the other axes, so
    // nothing passes the limit and the nearest label, 左, is used.
    for (const Direction& d : kDirections)
        if (angleBetween(v, d.v) <= kWithinLimit)
            labels.append(QString::fromUtf8(d.label));
    if (labels.isEmpty())
        return nearestOrientationLabel(v);
    return labels.join(QLatin1Char('/'));
}

EdgeLabels edgeLabels(const double cosines[6], bool mirrorHorizontal, bool mirrorVertical)
{
    const float row[3] = {float(cosines[0]), float(cosines[1]), float(cosines[2])};
    const float column[3] = {float(cosines[3]), float(cosines[4]), float(cosines[5])};
    const float minusRow[3] = {-row[0], -row[1], -row[2]};
    const float minusColumn[3] = {-column[0], -column[1], -column[2]};
    EdgeLabels labels;
    // Example: cosines (1,0,0, 0,1,0) without mirroring give 右 on the left edge, 左 on the right, 前
    // at the top and 后 at the bottom. Horizontal mirroring exchanges only the first two.
    labels.left = orientationLabel(mirrorHorizontal ? row : minusRow);
    labels.right = orientationLabel(mirrorHorizontal ? minusRow : row);
    labels.top = orientationLabel(mirrorVertical ? column : minusColumn);
    labels.bottom = orientationLabel(mirrorVertical ? minusColumn : column);
    return labels;
}

QString formatStudyDate(const QString& date)
{
    QString text = date;
    if (text.size() > 4)
        text.insert(4, QLatin1Char('-'));
    // Position 7 already counts the dash inserted at 4, so the order of the two insertions
    // matters. Six digits become seven characters after the first dash, which is not more than 7,
    // so no dash is left hanging at the end.
    if (text.size() > 7)
        text.insert(7, QLatin1Char('-'));
    return text;
}

QString formatStudyTime(const QString& time)
{
    // Cutting to six characters drops the fraction before any colon goes in: "093015.250" becomes
    // "09:30:15", and "0930" becomes "09:30" without a trailing colon.
    QString text = time.left(6);
    if (text.size() > 2)
        text.insert(2, QLatin1Char(':'));
    if (text.size() > 5)
        text.insert(5, QLatin1Char(':'));
    return text;
}

QString formatCompleteStudyDate(const QString& date)
{
    return date.size() >= 8 ? formatStudyDate(date) : date;
}

QString formatCompleteStudyTime(const QString& time)
{
    return time.size() >= 6 ? formatStudyTime(time) : time;
}

QString formatPersonName(const QString& name)
{
    return name.split(QLatin1Char('^'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

Ruler rulerFor(double millimetresPerPixel, int viewHeight)
{
    Ruler ruler;
    // A zero pixel spacing (or a degenerate view) gives no usable scale: no ruler at all.
    if (!std::isfinite(millimetresPerPixel) || millimetresPerPixel <= 0.0 || viewHeight <= 0)
        return ruler;
    const double startPixels = 0.55 * viewHeight;
    const double startMm = startPixels * millimetresPerPixel;
    static const int kSteps[] = {5, 10, 20, 30, 50, 100, 150, 200, 250, 300};
    int chosen = 5;
    // The 5 mm floor can make the ruler longer than the 0.55 share of the view: at 0.01 mm per
    // pixel and a height of 500 the start is 2.75 mm, yet the ruler is 5 mm, or 500 pixels.
    if (startMm < 5.0) {
        chosen = 5;
    } else if (startMm > 300.0) {
        chosen = 300;
    } else {
        // The last step that fits wins, so kSteps must stay in ascending order. Example: height
        // 800 at 0.5 mm per pixel starts at 440 pixels or 220 mm, which picks 200 mm, drawn 400
        // pixels long.
        for (int step : kSteps)
            if (step <= startMm)
                chosen = step;
    }
    ruler.millimetres = chosen;
    ruler.pixels = chosen / millimetresPerPixel;
    // Dividing by an extremely small spacing can overflow to infinity; the ruler is then marked
    // invalid although its millimetres are set.
    ruler.valid = std::isfinite(ruler.pixels);
    return ruler;
}

bool overlaySizeAcceptable(int overlayRows, int overlayColumns, int imageRows, int imageColumns)
{
    if (overlayRows <= 0 || overlayColumns <= 0)
        return false;
    // Widening before the multiplication keeps two large int values from overflowing.
    const long long pixels = (long long)overlayRows * overlayColumns;
    if (pixels > kMaxOverlayPixels)
        return false;
    if (imageRows > 0 && imageColumns > 0) {
        const long long imagePixels = (long long)imageRows * imageColumns;
        // The 512 × 512 floor keeps small images from getting a tiny limit: a 100 × 100 image
        // would allow 40000 pixels by the factor alone, but gets 262144. The absolute limit above
        // has already been applied.
        return pixels <= std::max(kOverlayOverImage * imagePixels, 512LL * 512LL);
    }
    return true;
}

QImage decodeOverlayBits(const std::uint8_t* data, std::size_t length, int rows, int columns)
{
    if (rows <= 0 || columns <= 0)
        return QImage();
    QImage image(columns, rows, QImage::Format_ARGB32);
    if (image.isNull())
        return QImage();
    // A newly constructed QImage has uninitialised pixels, so it must be filled before single
    // pixels are set. Without data, this transparent image is the result, not a null one.
    image.fill(Qt::transparent);
    if (!data)
        return image;
    const QRgb yellow = qRgba(255, 255, 0, 180);
    const std::size_t total = std::size_t(rows) * std::size_t(columns);
    // Limits the loop to the bits that are really there, so a short buffer is not read past its
    // end.
    const std::size_t available = std::min(total, length * 8);
    for (std::size_t n = 0; n < available; ++n) {
        // Rows follow one another without padding to whole bytes. With 10 columns, bit 13 is bit 5
        // of byte 1 and lands in row 1, column 3.
        if ((data[n / 8] >> (n % 8)) & 1u) {
            const int row = int(n / std::size_t(columns));
            const int column = int(n % std::size_t(columns));
            reinterpret_cast<QRgb*>(image.scanLine(row))[column] = yellow;
        }
    }
    return image;
}

} // namespace OverlayText
