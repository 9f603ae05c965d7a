/*
 * Sorts series into kinds and decides whether two of them are linked, using text keywords, record
 * fields and image geometry. getSeriesType() tries the keyword and count rules first and turns to
 * the images only when those do not settle the kind. is3DReconstructable() chains the geometry
 * checks from image size to slice location and stops at the first failure. shouldLinkSeries() uses
 * no images: it applies the stored mode, then compares the two records.
 */
#include "SeriesLinkageManager.h"

#include "Viewer2DLog.h"

#include "data/DBDataset.h"
#include "database/Series.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

using Viewer2DLog::write;

namespace {

// Neighbouring locations closer than this count as one location.
constexpr double kSameLocation = 0.001;
// Largest relative deviation of a gap from the mean gap, and of a spacing from the first.
constexpr double kGapTolerance = 0.2;
constexpr double kSpacingTolerance = 0.01;

// The comparison is case-sensitive, so the caller must pass lower-cased text and the keywords must
// be in lower case.
bool containsAny(const QString& lowerText, const QStringList& keywords)
{
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const QString& keyword) { return lowerText.contains(keyword); });
}

// A missing image (a stack entry that failed to load) reads as an image of nothing.
int columnsOf(const DBDataset* image) { return image ? image->dimx() : 0; }
int rowsOf(const DBDataset* image) { return image ? image->dimy() : 0; }
QString orientationOf(const DBDataset* image) { return image ? image->GetImageOrientationPatient() : QString(); }
double spacingXOf(const DBDataset* image) { return image ? image->spacingx() : 0.0; }
double spacingYOf(const DBDataset* image) { return image ? image->spacingy() : 0.0; }
double locationOf(const DBDataset* image) { return image ? image->GetSliceLocation() : 0.0; }

} // namespace

SeriesLinkageManager::SeriesLinkageManager() = default;
SeriesLinkageManager::~SeriesLinkageManager() = default;

const QStringList& SeriesLinkageManager::reconstructionKeywords()
{
    // Built once, on the first call. Matching is by sub-string, so "recon" also covers
    // "reconstruction".
    static const QStringList keywords = {
        QStringLiteral("recon"),   QStringLiteral("reform"),    QStringLiteral("mpr"),
        QStringLiteral("curved"),  QStringLiteral("曲面"),      QStringLiteral("derived"),
        QStringLiteral("secondary"), QStringLiteral("processed"), QStringLiteral("重建"),
        QStringLiteral("coronal"), QStringLiteral("sagittal"),  QStringLiteral("冠状"),
        QStringLiteral("矢状"),
    };
    return keywords;
}

const QStringList& SeriesLinkageManager::screenshotKeywords()
{
    static const QStringList keywords = {
        QStringLiteral("screen"), QStringLiteral("capture"),    QStringLiteral("snapshot"), QStringLiteral("print"),
        QStringLiteral("screenshot"), QStringLiteral("截图"), QStringLiteral("屏幕"),   QStringLiteral("打印"),
    };
    return keywords;
}

QString SeriesLinkageManager::getSeriesTypeDescription(SeriesType type)
{
    switch (type) {
    case OriginalScan: return QStringLiteral("原始扫描序列");
    case Reconstructed: return QStringLiteral("重建序列");
    case Screenshot: return QStringLiteral("截图");
    default: return QStringLiteral("未知类型");
    }
}

void SeriesLinkageManager::setLinkageMode(LinkageMode mode)
{
    m_linkageMode = mode;
}

SeriesLinkageManager::SeriesType SeriesLinkageManager::getSeriesType(const Series& series,
                                                                      const QList<DBDataset*>& images)
{
    // The first matching rule wins: a description holding both "screen" and "recon" gives
    // Screenshot.
    if (isScreenshotSeries(series))
        return Screenshot;
    if (isDerivedSeries(series))
        return Reconstructed;
    if (!images.isEmpty() && is3DReconstructable(series.seriesId, images))
        return OriginalScan;
    // A series whose images failed the stack check still counts as an original scan if its record
    // states two or more instances. UnknownType is left for counts below 1 without a regular
    // stack.
    if (series.numberOfSeriesRelatedInstances >= 2)
        return OriginalScan;
    return UnknownType;
}

bool SeriesLinkageManager::isScreenshotSeries(const Series& series)
{
    if (containsAny(series.seriesDescription.toLower(), screenshotKeywords()))
        return true;
    // A single-instance series is classed as a screenshot whatever its description says.
    return series.numberOfSeriesRelatedInstances == 1;
}

bool SeriesLinkageManager::isDerivedSeries(const Series& series)
{
    const QString description = series.seriesDescription.toLower();
    const QString protocol = series.protocolName.toLower();
    // The protocol name is searched too, unlike in the screenshot rule, which reads the
    // description alone.
    return std::any_of(reconstructionKeywords().begin(), reconstructionKeywords().end(),
                       [&](const QString& k) { return description.contains(k) || protocol.contains(k); });
}

bool SeriesLinkageManager::hasConsistentResolution(const QList<DBDataset*>& images)
{
    if (images.size() < 2)
        return true;
    const int columns = columnsOf(images.first());
    const int rows = rowsOf(images.first());
    // Without this test, a list in which no image has a size would pass as consistent at 0x0.
    if (columns <= 0 || rows <= 0) {
        write(LogManager::Warning, QStringLiteral("[SeriesLinkageManager] Invalid image resolution detected"));
        return false;
    }
    for (int i = 1; i < images.size(); ++i) {
        const int c = columnsOf(images.at(i));
        const int r = rowsOf(images.at(i));
        if (c != columns || r != rows) {
            write(LogManager::Info,
                  QStringLiteral("[SeriesLinkageManager] Resolution mismatch detected: Image 0: %1x%2, Image %3: %4x%5")
                      .arg(columns)
                      .arg(rows)
                      .arg(i)
                      .arg(c)
                      .arg(r));
            return false;
        }
    }
    write(LogManager::Debug,
          QStringLiteral("[SeriesLinkageManager] All images have consistent resolution: %1x%2").arg(columns).arg(rows));
    return true;
}

bool SeriesLinkageManager::hasConsistentOrientation(const QList<DBDataset*>& images)
{
    if (images.size() < 2)
        return true;
    const QString first = orientationOf(images.first());
    // Images that all lack an orientation would otherwise count as agreeing.
    if (first.isEmpty())
        return false;
    // Orientations are compared as text, so the same direction written with different digits
    // counts as different.
    return std::all_of(images.begin() + 1, images.end(),
                       [&](const DBDataset* image) { return orientationOf(image) == first; });
}

bool SeriesLinkageManager::hasConsistentSpacing(const QList<DBDataset*>& images)
{
    if (images.size() < 2)
        return true;
    const double x0 = spacingXOf(images.first());
    const double y0 = spacingYOf(images.first());
    // Both values are divisors below, so they must be positive.
    if (x0 <= 0.0 || y0 <= 0.0)
        return false;
    return std::all_of(images.begin(), images.end(), [&](const DBDataset* image) {
        // Each image is measured against the first, not its neighbour, so small steps cannot add
        // up unnoticed. With x0 = 0.5, a spacing of 0.504 passes (0.8 %) and 0.506 fails (1.2 %).
        return std::abs(spacingXOf(image) - x0) / x0 <= kSpacingTolerance &&
               std::abs(spacingYOf(image) - y0) / y0 <= kSpacingTolerance;
    });
}

bool SeriesLinkageManager::hasContinuousSliceLocation(const QList<DBDataset*>& images)
{
    if (images.size() < 2)
        return true;
    std::vector<double> locations;
    locations.reserve(size_t(images.size()));
    for (const DBDataset* image : images)
        locations.push_back(locationOf(image));
    // Sorting makes the result independent of the order of the images and keeps the gaps from
    // being negative.
    std::sort(locations.begin(), locations.end());

    double sum = 0.0;
    int gaps = 0;
    for (size_t i = 1; i < locations.size(); ++i) {
        const double d = locations[i] - locations[i - 1];
        // Repeated locations are left out of the mean: 0, 5, 5, 10 gives two gaps with a mean of
        // 5, not three with a mean of 3.33.
        if (d > kSameLocation) {
            sum += d;
            ++gaps;
        }
    }
    // All images lie at one location, so there is no stack, and the mean below would divide by
    // zero.
    if (gaps == 0)
        return false;
    const double mean = sum / gaps;
    for (size_t i = 1; i < locations.size(); ++i) {
        const double d = locations[i] - locations[i - 1];
        // Locations 0, 5, 10, 20 have gaps 5, 5, 10 and a mean of 6.67; the first gap is already
        // 25 % off, so the stack is refused. Gaps 5, 5, 6 have a mean of 5.33, deviate by at most
        // 12.5 % and pass.
        if (d > kSameLocation && std::abs(d - mean) / mean > kGapTolerance)
            return false;
    }
    return true;
}

bool SeriesLinkageManager::is3DReconstructable(const QString& seriesId, const QList<DBDataset*>& images)
{
    // Needed here because the checks below answer true for fewer than two images.
    if (images.size() < 2)
        return false;
    // This check also turns away a list with a missing image, whose size reads as 0x0, so the
    // later checks see only loaded images.
    if (!hasConsistentResolution(images)) {
        write(LogManager::Info, QStringLiteral("[SeriesLinkageManager] Series %1: Resolution inconsistent, NOT "
                                               "suitable for 3D reconstruction or global linkage")
                                    .arg(seriesId));
        return false;
    }
    if (!hasConsistentOrientation(images))
        return false;
    if (!hasConsistentSpacing(images))
        return false;
    return hasContinuousSliceLocation(images);
}

bool SeriesLinkageManager::shouldLinkSeries(const Series& a, const Series& b)
{
    if (m_linkageMode == LinkNone)
        return false;
    if (m_linkageMode == LinkAll)
        return true;
    // Equal ids link before the other rules are asked, so a derived series, or one without a
    // modality, still links with itself.
    if (a.seriesId == b.seriesId)
        return true;
    if (a.studyId != b.studyId)
        return false;
    if (isDerivedSeries(a) || isDerivedSeries(b))
        return false;
    // Two empty modalities are equal but say nothing about the series, so they do not link.
    return a.modality == b.modality && !a.modality.isEmpty();
}
