#include "cpr/CPRView.h"

#include "cpr/CprViewPainting.h"

CPRView::CPRView(QWidget* parent) : CVisualObject(parent)
{
    setMinimumSize(1, 1);
}

CPRView::~CPRView() = default;

void CPRView::SetDBVolume(DBVolume* volume)
{
    m_volume = volume;
    update();
}

void CPRView::SetShowTitle(bool show)
{
    m_showTitle = show;
    update();
}

bool CPRView::IsShowTitle() { return m_showTitle; }

void CPRView::paintEvent(QPaintEvent* event)
{
    CprViewPainting::paintPlaceholder(this, QStringLiteral("CPR"), m_showTitle, IsActived(), m_volume != nullptr);
    CVisualObject::paintEvent(event);
}
