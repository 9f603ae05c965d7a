// DrawMprPos: the crosshair overlay of an MPR view ("DrawMprPosObj" in its draw-object manager).
//
// Draws where the two linked planes cut the view's plane (line 1 red, line 2 green by default)
// with a 20-pixel gap around their crossing, the bounds of a linked plane's slab (half its
// thickness on each side), and a slice slider on the right edge. Left drags move the crossing
// (both linked planes), one line (its plane) or the slider thumb (this view's slice); a right
// drag on a line turns that linked plane about this view's normal through the crossing.
//
// The crossing is the focus point, kept in device and index space; the segmentation plug-in
// reads and sets it and switches the lines with SetLine1Visible/SetLine2Visible or
// SetCrossLinesVisible. Handlers return false when they consume the event.
#pragma once

#include "view2d/ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QColor>

class MPRView;
class QPainter;

class ZEROVACORE_EXPORT DrawMprPos : public ImageDrawObj
{
    Q_OBJECT
public:
    explicit DrawMprPos(QObject* parent = nullptr);
    ~DrawMprPos() override;

    void SetMainMpr(MPRView* view) { m_mainView = view; }
    void SetDrawMpr1(MPRView* view) { m_linked1 = view; }
    void SetDrawMpr2(MPRView* view) { m_linked2 = view; }
    MPRView* GetMainMpr() const { return m_mainView; }

    void SetFocusPointDevice(const double* point);
    void SetFocusPointIndex(const double* index);
    void GetCrossPointDevice(double* out) const;
    void GetFocusPointIndex(double* out) const;
    void SetLineColor1(int r, int g, int b) { m_lineColor1 = QColor(r, g, b); }
    void SetLineColor2(int r, int g, int b) { m_lineColor2 = QColor(r, g, b); }
    void SetLine1Visible(bool visible) { m_line1Visible = visible; }
    void SetLine2Visible(bool visible) { m_line2Visible = visible; }
    bool IsLine1Visible() const { return m_line1Visible; }
    bool IsLine2Visible() const { return m_line2Visible; }
    // Both cut lines on or off.
    void SetCrossLinesVisible(bool visible);
    void SetRotationEnabled(bool enabled) { m_rotationEnabled = enabled; }
    bool IsRotationEnabled() const { return m_rotationEnabled; }

    // Slider geometry in window pixels for the main view's current size: line x, bottom and top
    // of its travel, and the thumb's top edge for the current slice.
    int SliderX() const;
    int SliderBottom() const;
    int SliderTop() const;
    int ThumbTop() const;

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool wheelEvent(QWidget* widget, QWheelEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

public Q_SLOTS:
    void SlotMprCornerChanged();

private:
    // Line of a linked view across the main view's slice, in MPR image space; false when the
    // planes do not cut inside the slice.
    bool cutLine(MPRView* linked, double line[2][2]) const;
    // Refreshes both lines and, when they cross, the cross point and the focus point.
    void updateLines(bool& has1, bool& has2, bool& crosses);
    void drawLine(QPainter& painter, const double line[2][2], const QColor& colour, bool gap) const;
    void DrawSlider(QPainter& painter);
    void DrawThicknessBoundary(QPainter& painter, MPRView* linked, const QColor& colour);
    void RotateMprPlane(MPRView* view, double x, double y);
    bool nearCross(double x, double y) const;
    bool nearLine(const double line[2][2], double x, double y) const;
    void repaintViews(MPRView* a, MPRView* b = nullptr, MPRView* c = nullptr, MPRView* d = nullptr);

    MPRView* m_mainView = nullptr;
    MPRView* m_linked1 = nullptr;
    MPRView* m_linked2 = nullptr;
    bool m_line1Visible = true;
    bool m_line2Visible = true;
    double m_focusDevice[3] = {0, 0, 0};
    double m_focusIndex[3] = {0, 0, 0};
    double m_line1[2][2] = {{0, 0}, {0, 0}};
    double m_line2[2][2] = {{0, 0}, {0, 0}};
    double m_crossPoint[2] = {0, 0};
    QColor m_lineColor1 = QColor(255, 0, 0);
    QColor m_lineColor2 = QColor(0, 255, 0);
    bool m_rotationEnabled = true;
    double m_gapRadius = 10.0;
    bool m_leftPressed = false;
    bool m_rightPressed = false;
    bool m_dragLine1 = false;
    bool m_dragLine2 = false;
    bool m_dragCross = false;
    bool m_rotateLine1 = false;
    bool m_rotateLine2 = false;
    int m_crossHitRadius = 15;
    int m_lineHitDistance = 4;
    double m_rotationReference[3] = {0, 0, 0};
    bool m_firstRotationStep = true;
    int m_sliderOffset = 20;
    int m_thumbHalfWidth = 15;
    double m_sliderFraction = 0.4;
    int m_thumbHeight = 10;
    int m_arrowSize = 10;
    int m_sliderMinTop = 140;
    bool m_dragSlider = false;
};
