/*
 * Paints the base picture of a view: black ground, optional title, a notice while the volume is
 * null and a frame while active; the setters store their value and schedule a repaint.
 */
#include "cpr/CprVolumeView.h"

#include <QPainter>
#include <QPen>

CprVolumeView::CprVolumeView(const QString& title, QWidget* parent) : CVisualObject(parent), m_title(title)
{
    setMinimumSize(1, 1);
}

CprVolumeView::~CprVolumeView() = default;

void CprVolumeView::SetDBVolume(DBVolume* volume)
{
    m_volume = volume;
    update();
}

void CprVolumeView::SetShowTitle(bool show)
{
    m_showTitle = show;
    update();
}

bool CprVolumeView::IsShowTitle() { return m_showTitle; }

void CprVolumeView::paintEvent(QPaintEvent* event)
{
    {
        // The inner block destroys this painter before the base class paints, because a widget
        // accepts only one active QPainter at a time.
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.setPen(QColor(230, 230, 230));
        if (m_showTitle)
            painter.drawText(rect().adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, m_title);
        if (!m_volume)
            painter.drawText(rect(), Qt::AlignCenter, tr("无数据"));
        if (IsActived()) {
            painter.setPen(QPen(QColor(255, 128, 0), 2));
            painter.drawRect(rect().adjusted(1, 1, -1, -1));
        }
    }
    CVisualObject::paintEvent(event);
}
