// SegPickFloodFillPointObj: picks a point on the rendered volume in the 3D view for the region
// delete and keep tools; reports it in patient space (valid during the emission).
#pragma once

#include "view2d/ImageDrawObj.h"

#include <QPointer>

class QWidget;

class SegPickFloodFillPointObj : public ImageDrawObj
{
    Q_OBJECT
public:
    SegPickFloodFillPointObj();
    ~SegPickFloodFillPointObj() override;

    // Binds the pick to the 3D view and gives the view the cross cursor.
    void setViewWidget(QWidget* widget);
    QWidget* getViewWidget() const { return viewWidget; }

signals:
    void PickedPoint(const double* point);

private:
    QPointer<QWidget> viewWidget;
};
