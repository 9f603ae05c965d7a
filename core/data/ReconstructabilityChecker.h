// ReconstructabilityChecker: decides from the DICOM files of one series alone whether the series
// can be stacked into a volume, and gives the one-line reason the pages show.
//
// Only headers are read (elements longer than 4096 bytes, such as the pixel data, stay on
// disk); nothing is built or cached. The rules run in a fixed order and the first one that
// fails names the reason: file count, colour images, equal resolution, equal orientation (the
// first, middle and last file, compared as text), and at least one image position.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QString>

#include <functional>

class ZEROVACORE_EXPORT ReconstructabilityChecker
{
public:
    struct Result
    {
        bool reconstructable = false;
        QString reason;
        // The resolution and orientation rules have passed.
        bool orientationConsistent = false;
        // The position rule has passed as well.
        bool positionValid = false;
    };

    ReconstructabilityChecker() = delete;

    // Where checkBySeriesId finds a series' files, in order. The study database installs its
    // lookup (its images of the series, or else those of the temporary, imported data) when the
    // library is loaded; without a lookup a series has no files.
    using SeriesFileLookup = std::function<QList<QString>(const QString& seriesId)>;
    static void setSeriesFileLookup(SeriesFileLookup lookup);
    static SeriesFileLookup seriesFileLookup();

    // The files the lookup gives for the series.
    static Result checkBySeriesId(const QString& seriesId);
    // The files in the order given.
    static Result checkByFilePaths(const QList<QString>& filePaths);

    static bool isReconstructable(const QString& seriesId, QString& reason);
    static bool isReconstructable(const QList<QString>& filePaths, QString& reason);

private:
    static bool checkInstanceCount(const QList<QString>& filePaths, QString& reason);
    static bool checkImageFormat(const QList<QString>& filePaths, QString& reason);
    static bool checkResolutionConsistency(const QList<QString>& filePaths, QString& reason);
    static bool checkOrientation(const QList<QString>& filePaths, QString& reason);
    static bool checkPosition(const QList<QString>& filePaths, QString& reason);
};
