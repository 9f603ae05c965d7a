// SeriesInfo: the summary of one series that the 3D, 2D and film pages hand to series selectors
// and function modules. Registered with Qt's meta-type system as "SeriesInfo" and passed as
// "QList<SeriesInfo>"; a series-to-buildable map travels as "ReconstructabilityMap".
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPixmap>
#include <QString>

struct SeriesInfo
{
    QString seriesId;
    QString seriesDescription;
    QString modality;
    qint32 imageCount = 0;
    QString detailText;
    QString extraText;
    QPixmap thumbnail;
};

using ReconstructabilityMap = QMap<QString, bool>;

Q_DECLARE_METATYPE(SeriesInfo)

// Registers "SeriesInfo", "QList<SeriesInfo>" and "ReconstructabilityMap"; safe to call often.
ZEROVACORE_EXPORT void registerSeriesInfoMetaTypes();
