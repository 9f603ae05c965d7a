// SeriesLinkageManager: the rules by which the 2D page decides how a series takes part in
// linkage between slots: what kind of series it is (original scan, reconstruction,
// screenshot, unknown), whether its images form a regular stack (one size, one orientation,
// one pixel spacing, evenly spaced slice locations), and whether two series are linked under
// the current mode. It reads records and images and changes nothing; it only logs.
//
// Threads: GUI thread only; nothing is cached, every call works from its arguments.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QString>

class DBDataset;
struct Series;

class ZEROVACORE_EXPORT SeriesLinkageManager
{
public:
    enum SeriesType : int {
        OriginalScan = 0,
        Reconstructed = 1,
        Screenshot = 2,
        UnknownType = 3,
    };

    enum LinkageMode : int {
        SmartLinkage = 0, // link by the rules
        LinkAll = 1,
        LinkNone = 2,
    };

    SeriesLinkageManager();
    ~SeriesLinkageManager();

    SeriesType getSeriesType(const Series& series, const QList<DBDataset*>& images);
    static QString getSeriesTypeDescription(SeriesType type);
    // Every image has the size of the first; true for fewer than two images.
    bool hasConsistentResolution(const QList<DBDataset*>& images);
    // At least two images of one size, orientation and spacing at evenly spaced locations.
    bool is3DReconstructable(const QString& seriesId, const QList<DBDataset*>& images);
    void setLinkageMode(LinkageMode mode);
    LinkageMode getLinkageMode() const { return LinkageMode(m_linkageMode); }
    bool shouldLinkSeries(const Series& a, const Series& b);

    // The keyword lists, searched as sub-strings of the lower-cased texts.
    static const QStringList& reconstructionKeywords();
    static const QStringList& screenshotKeywords();

private:
    bool isDerivedSeries(const Series& series);
    bool isScreenshotSeries(const Series& series);
    bool hasConsistentOrientation(const QList<DBDataset*>& images);
    bool hasConsistentSpacing(const QList<DBDataset*>& images);
    bool hasContinuousSliceLocation(const QList<DBDataset*>& images);

    int m_linkageMode = SmartLinkage;
};
