// ImportRecords: the studies, series and images one import brings in (or refuses).
#pragma once

#include "Images.h"
#include "Series.h"
#include "Study.h"

#include <QList>

struct ImportRecords
{
    QList<Study> studies;
    QList<Series> series;
    QList<Images> images;

    bool isEmpty() const { return studies.isEmpty() && series.isEmpty() && images.isEmpty(); }
};
