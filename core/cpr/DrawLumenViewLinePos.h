// DrawLumenViewLinePos: the marker of the lumen and cross-section composite on the straightened
// lumen: five short lines across the vessel where the five cross-sections lie (the red centre
// line at the marker position, green side lines one and two line distances before and after
// it), drawn as ticks from the view's edges so the vessel stays visible. Positions are
// fractions of the extended centre line, kept within the owner's valid range.
//
// A left press within 4 pixels of the centre line (along the vessel) grabs it; dragging moves
// the marker and emits CenterLinePosChanged(position, line distance). While the lumen view
// shows no image there is nothing to drag along and presses are passed on.
#pragma once

#include "view2d/ImageDrawObj.h"

#include <QColor>

class LumenView;

class ZEROVACORE_EXPORT DrawLumenViewLinePos : public ImageDrawObj
{
    Q_OBJECT
public:
    explicit DrawLumenViewLinePos(QObject* parent = nullptr);

    void SetOwner(LumenView* owner) { m_owner = owner; }
    LumenView* GetOwner() const { return m_owner; }
    // Clamped into the owner's valid range ([0, 1] without an owner); emits nothing.
    void SetLinePos(float pos);
    float GetLinePos() const { return m_centerPos; }
    float GetLineDis() const { return m_lineDis; }
    void SetCenterLineColor(int r, int g, int b) { m_centerColor = QColor(r, g, b, 255); }
    void SetSideLineColor(int r, int g, int b) { m_sideColor = QColor(r, g, b, 255); }
    void SetVertical(bool vertical) { m_vertical = vertical; }
    bool IsVertical() const { return m_vertical; }
    int GetHitTolerance() const { return m_hitTolerance; }
    bool IsDragging() const { return m_dragging; }
    // Widget coordinates of the five lines along the drag axis, from the owner's current
    // geometry (as the next paint draws them); false without an owner.
    bool LinePositions(int out[5]);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

Q_SIGNALS:
    void CenterLinePosChanged(float centerLinePos, float lineDis);

private:
    void updateAxis();
    int axisCoordinate(const QMouseEvent* event) const;

    LumenView* m_owner = nullptr;
    int m_linePos[5] = {0, 0, 0, 0, 0};
    int m_axisStart = 0;
    int m_axisEnd = 0;
    QColor m_centerColor{255, 0, 0};
    QColor m_sideColor{0, 255, 0};
    bool m_skipNextPress = false;
    int m_hitTolerance = 4;
    bool m_dragging = false;
    float m_centerPos = 0.5f;
    float m_lineDis = 0.02f;
    bool m_vertical = false;
};
