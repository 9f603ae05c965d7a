// DrawCPRLinePos: the cross line of a CPR image view: two short marks across the vessel, 10 to
// 20 image pixels on either side of the centre line, at a fraction of the image height (0 the
// first row, 1 the last). Hidden until its draw flag is set.
#pragma once

#include "view2d/ImageDrawObj.h"

class CPRImageView;

class ZEROVACORE_EXPORT DrawCPRLinePos : public ImageDrawObj
{
    Q_OBJECT
public:
    DrawCPRLinePos() = default;

    void SetView(CPRImageView* view) { m_view = view; }
    // Clamped into [0, 1]; NaN becomes 0.
    void SetCrossLinePos(float position);
    float GetCrossLinePos() const { return m_position; }
    void SetDrawFlag(bool draw) { m_draw = draw; }
    bool GetDrawFlag() const { return m_draw; }

    // The four widget points of the two marks (first to second, third to fourth); false when
    // nothing is drawn.
    bool MarkPoints(QPoint out[4]) const;

    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

private:
    CPRImageView* m_view = nullptr;
    bool m_draw = false;
    float m_position = 0.5f;
};
