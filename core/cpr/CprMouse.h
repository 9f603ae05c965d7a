// Mouse helpers of the CPR views.
#pragma once

#include <QMouseEvent>
#include <QPoint>

#include <cstdlib>

namespace CprMouse {

// The event's global position, each coordinate rounded half away from zero.
inline QPoint roundedGlobal(const QMouseEvent* event)
{
    const QPointF p = event->globalPosition();
    return QPoint(qRound(p.x()), qRound(p.y()));
}

// A right click: a right press and release less than 5 pixels apart (|dx| + |dy|).
class RightClick
{
public:
    void press(const QMouseEvent* event)
    {
        if (event->button() == Qt::RightButton)
            m_press = event->position().toPoint();
    }
    bool released(const QMouseEvent* event) const
    {
        if (event->button() != Qt::RightButton)
            return false;
        const QPoint d = event->position().toPoint() - m_press;
        return std::abs(d.x()) + std::abs(d.y()) < 5;
    }

private:
    QPoint m_press;
};

} // namespace CprMouse
