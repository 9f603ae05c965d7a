// View3DAnnFreeHand: a region of any shape outlined on an MPR view with the left button held,
// closed by itself on release, with its area, mean, standard deviation and perimeter at a
// movable label tied by a leader line to the middle of the region.
//
// States: 0 idle or complete, 1 drawing, 2 dragging the label. Every move inside the slice
// while drawing adds a point (patient coordinates). A release that leaves fewer than 3 points
// deletes the region at once, as its menu would: such a region could be neither seen nor
// grabbed. From 3 points the label can be dragged and the context menu ("删除") opens on a
// right press within 8 pixels of any point. On other views every handler passes the event on.
#pragma once

#include "viewer3d/View3DAnnRegionBase.h"

#include <QList>
#include <QPointF>

class ZEROVACORE_EXPORT View3DAnnFreeHand : public View3DAnnRegionBase
{
    Q_OBJECT
public:
    View3DAnnFreeHand();
    ~View3DAnnFreeHand() override;

    // Restores a saved region: copies of the points (three doubles each), a copy of the texts
    // (cleared for null) and the label anchor and region centre when given.
    void Init(QList<double*>* points, QList<QString>* texts, double* labelAnchor, double* regionCentre);
    QList<View3DAnnotationRecord::Field> RecordFields() const override;
    bool WriteRecord(View3DAnnotationRecord& record) override;
    void ReadRecord(const View3DAnnotationRecord& record) override;

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    // Appends the point under the mouse when it lies inside the slice (emitting AnnotationPicked).
    void savePts(QMouseEvent* event);
    // Recomputes the texts (area, mean, standard deviation, perimeter) from more than 2 points.
    // A paint computes them only after the outline or the shown slice changed.
    void ComputeGray();
    static bool PointInPoly2(double x, double y, QList<QPointF>& polygon);
    // Looks up the MPR view behind the visual object; false without a visual object.
    bool CheckDevices();
    // The label anchor right of the region's lower right corner and the region centre.
    void calculateTextPos();
    // The region's texts come from its polygon (ComputeGray), not from two points.
    void ComputeGray_Imp(double, double, int, int, double, double, double, double) override {}

    int GetState() const { return m_state; }
    const QList<double*>& GetPoints() const { return m_points; }
    const double* GetLabelAnchor() const { return m_labelAnchor; }
    const double* GetRegionCentre() const { return m_regionCentre; }

protected:
    bool placingPressAnswer(QMouseEvent*) override { return false; }
    bool outlineHit(const QPointF&, const QPointF&, const QPointF&) const override { return false; }
    QPoint drawShape(QPainter&, const QPointF&, const QPointF&) const override { return {}; }

private:
    // The points' positions in MPR image coordinates, in drawing order.
    QList<QPointF> imagePolygon() const;
    // The texts of the region at these image positions on the shown slice.
    void computeTexts(const QList<QPointF>& polygon);
    bool labelBoxHit(const QPoint& mouse) const;

    int m_state = 0;
    int m_menuRadius = 8;
    int m_lineStep = 15;
    double m_labelAnchor[2] = {0.5, 0.5};
    double m_regionCentre[2] = {0.5, 0.5};
};
