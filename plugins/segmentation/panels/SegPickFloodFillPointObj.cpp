#include "SegPickFloodFillPointObj.h"

#include <QWidget>

SegPickFloodFillPointObj::SegPickFloodFillPointObj() = default;

SegPickFloodFillPointObj::~SegPickFloodFillPointObj() = default;

void SegPickFloodFillPointObj::setViewWidget(QWidget* widget)
{
    viewWidget = widget;
    if (widget)
        widget->setCursor(Qt::CrossCursor);
}
