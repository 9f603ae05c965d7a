// View3DAnnAngle: the angle at a vertex A between the arms to B and C, on an MPR view or on the
// volume-rendering view.
//
// Points are placed by clicks (on MPR views the first arm can also be dragged out). It draws the
// arms, a label with the angle in degrees ("90.0 °") and a dotted connector from the vertex to
// the label. When complete, points and label can be dragged, on MPR views also the whole
// figure by an arm; a right click on a point or the label opens the menu with "删除".
//
// The angle is measured between the arms in patient space on both views: on MPR views between
// the placed patient points, on the volume-rendering view between the picked points converted
// through the volume's geometry, so non-square pixels and anisotropic voxels measure true
// angles. Only the live angle towards the cursor on the volume-rendering view (no third point
// in space yet) is the angle seen on the screen.
//
// States 0 to 3 count the placed points; a right press in state 0 cancels the tool. On MPR views
// points count as shown within half a pixel of the shown plane.
#pragma once

#include "viewer3d/View3DAnnotationBase.h"

class ZEROVACORE_EXPORT View3DAnnAngle : public View3DAnnotationBase
{
    Q_OBJECT
public:
    View3DAnnAngle();
    ~View3DAnnAngle() override;

    void SetVisualObject(CVisualObject* view) override;
    // Vertex, B, C and label anchor (3, 3, 3 and 2 doubles), each copied when given; complete.
    void Init(double* vertex, double* pointB, double* pointC, double* textPointWindow);
    QList<View3DAnnotationRecord::Field> RecordFields() const override;
    bool WriteRecord(View3DAnnotationRecord& record) override;
    void ReadRecord(const View3DAnnotationRecord& record) override;
    // Forwards to the render widget's projection; false on other views.
    bool IndexPosToWindowPos(double* index, int* window);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;
    bool paintGL(QWidget* widget) override;

    double* GetVertex() { return m_vertex; }
    double* GetPointB() { return m_pointB; }
    double* GetPointC() { return m_pointC; }
    double* GetTextPointWindow() { return m_textPointWindow; }
    int GetState() const { return m_state; }
    double GetPlaneTolerance() const { return m_planeTolerance; }
    QString GetLabelText() const { return m_labelText; }
    // The angle text of the complete figure on the bound view; empty otherwise.
    QString MeasureText() const;

    // Degrees between two vectors (normalised, dot product clamped); 90 when either is zero.
    static double AngleDegrees(const double u[3], const double w[3]);
    static QString AngleText(double degrees);

private:
    bool pressOnMpr(MPRView* view, QMouseEvent* event);
    bool pressOn3D(View3DWidgetBase* widget, QMouseEvent* event);
    // Index of the point (0 A, 1 B, 2 C) whose shown window position lies within the hit
    // distance of the mouse; -1 for none.
    int hitPoint(const QPoint& mouse) const;
    bool hitLabel(const QWidget* widget, const QPoint& mouse) const;
    bool pointWindow(int which, QPointF& window) const;
    double* point(int which);
    // Angle between the arms to `b` and `c` (patient space on MPR views, through the volume's
    // geometry on the volume-rendering view).
    double spaceAngle(const double b[3], const double c[3]) const;
    void drawLabel(QPainter& painter, const QWidget* widget, const QPointF& vertex, const QString& text);

    bool m_aDragged = false;
    bool m_bDragged = false;
    bool m_cDragged = false;
    bool m_figureDragged = false;
    bool m_labelDragged = false;
    double m_vertex[3] = {0.0, 0.0, 0.0};
    double m_pointB[3] = {0.0, 0.0, 0.0};
    double m_pointC[3] = {0.0, 0.0, 0.0};
    double m_textPointWindow[2] = {0.5, 0.5};
    int m_state = 0;
    bool m_pressed = false;
    int m_hitDistance = 8;
    int m_labelFontSize = 15;
    int m_labelBoxWidth = 45;
    int m_labelBoxHeight = 15;
    double m_planeTolerance = 0.5;
    QPoint m_lastMouse;
    QString m_labelText;
};
