/*
 * Gives Qt's run-time type system the names of the series types.
 */
#include "SeriesInfo.h"

void registerSeriesInfoMetaTypes()
{
    qRegisterMetaType<SeriesInfo>("SeriesInfo");
    qRegisterMetaType<QList<SeriesInfo>>("QList<SeriesInfo>");
    qRegisterMetaType<ReconstructabilityMap>("ReconstructabilityMap");
}
