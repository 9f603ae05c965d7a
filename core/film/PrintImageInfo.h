// PrintImageInfo: one image of a film page with the viewing state of its cell. The dataset is
// not owned: it belongs to the film's image list, which must outlive every use of the record.
#pragma once

#include <QPoint>

class DBDataset;

struct PrintImageInfo {
    DBDataset* dataset = nullptr;
    double windowWidth = 0.0;
    double windowCenter = 0.0;
    bool flipH = false;
    bool flipV = false;
    bool inversion = false;
    QPoint offset;
    double zoom = 1.0;
};
