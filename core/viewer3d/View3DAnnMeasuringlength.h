// View3DAnnMeasuringlength: the distance between two points on an MPR view (both on the shown
// slice; the view's pixel spacing gives millimetres) or on the volume-rendering view (points
// picked on the rendered volume; the volume's geometry gives millimetres).
//
// It draws the segment, a label with the length and a dotted connector from the first point to
// the label. Points and label can be dragged once the segment is complete; a right click on a
// handle, the label or the segment opens the menu with "删除". The segment takes two clicks.
//
// States: 0 nothing placed, 1 start placed, 2 complete. A right press in state 0 cancels the
// tool. On MPR views a point counts as shown within 0.5 mm of the shown plane.
//
// Its operations are also invokable by name (meta-object slots with their parameter names).
#pragma once

#include "viewer3d/View3DAnnotationBase.h"

class ZEROVACORE_EXPORT View3DAnnMeasuringlength : public View3DAnnotationBase
{
    Q_OBJECT
public:
    View3DAnnMeasuringlength();
    ~View3DAnnMeasuringlength() override;

    void SetVisualObject(CVisualObject* view) override;
    QList<View3DAnnotationRecord::Field> RecordFields() const override;
    bool WriteRecord(View3DAnnotationRecord& record) override;
    void ReadRecord(const View3DAnnotationRecord& record) override;

    // Label box test of MPR views: strictly inside (label x, label y - box height) ..
    // (label x + box width, label y).
    bool IsPointNearText(int x, int y, int labelX, int labelY) const;

    int GetState() const { return m_state; }
    double GetPlaneTolerance() const { return m_planeTolerance; }
    // The length text for the current points on the bound view ("50 mm" on MPR views, "50.00 mm"
    // on the volume-rendering view); empty unless complete on a bound view.
    QString MeasureText() const;
    // The last text drawn on the volume-rendering view.
    QString GetLabelText() const { return m_labelText; }
    bool IsStartShown() const;
    bool IsEndShown() const;

public Q_SLOTS:
    void DeleteAnnObj();
    bool paintEvent(QWidget* QImageWidget, QPaintEvent*) override;
    bool paintGL(QWidget* QImageWidget) override;
    bool mousePressEvent(QWidget* QImageWidget, QMouseEvent*) override;
    bool mouseReleaseEvent(QWidget* QImageWidget, QMouseEvent*) override;
    bool mouseMoveEvent(QWidget* QImageWidget, QMouseEvent*) override;
    double* GetStartPoint();
    double* GetEndPoint();
    double* GetTextPointWindow();
    // Copies each array given (3, 3 and 2 doubles); complete only when both points are given.
    void Init(double* StartPoint, double* EndPoint, double* TextPointWindow);

private:
    bool pressOnMpr(MPRView* view, QMouseEvent* event);
    bool pressOn3D(View3DWidgetBase* widget, QMouseEvent* event);
    // Whether a right press at `mouse` hits a handle, the label or the segment.
    bool mprMenuHit(MPRView* view, const QPoint& mouse);
    bool vrMenuHit(View3DWidgetBase* widget, const QPoint& mouse);
    QPoint labelPoint(const QWidget* widget, bool rounded) const;
    double mprLength(MPRView* view, const double a[3], const double b[3]) const;
    void drawMprLabel(QPainter& painter, const QWidget* widget, const QPointF& from, double length, bool live);

    bool m_startDragged = false;
    bool m_endDragged = false;
    bool m_labelDragged = false;
    double m_startPoint[3] = {0.0, 0.0, 0.0};
    double m_endPoint[3] = {0.0, 0.0, 0.0};
    double m_textPointWindow[2] = {0.5, 0.5};
    int m_state = 0;
    int m_hitDistance = 8;
    int m_labelFontSize = 10;
    int m_labelBoxWidth = 140;
    int m_labelBoxHeight = 20;
    double m_planeTolerance = 0.5;
    QString m_labelText;
};
