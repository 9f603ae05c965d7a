#include "cpr/CPRView.h"

#include <cmath>

CPRImageView::CPRImageView(const QString& title, QWidget* parent) : CprVolumeView(title, parent) {}

CPRImageView::~CPRImageView() = default;

void CPRImageView::ShowImageToWindow(const QPoint& image, QPoint& window) const
{
    window = QPoint(int(std::lround(m_offset.x() + image.x() * m_scale)),
                    int(std::lround(m_offset.y() + image.y() * m_scale)));
}

void CPRImageView::WindowToShowImage(const QPoint& window, QPoint& image) const
{
    image = QPoint(int(std::floor((window.x() - m_offset.x()) / m_scale)),
                   int(std::floor((window.y() - m_offset.y()) / m_scale)));
}

void CPRImageView::SetShowImageScale(double scale)
{
    if (scale > 0.0 && std::isfinite(scale))
        m_scale = scale;
}

CPRView::CPRView(QWidget* parent) : CPRImageView(QStringLiteral("CPR"), parent) {}

CPRView::~CPRView() = default;
