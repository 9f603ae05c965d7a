#include "cpr/LumenXSectionView.h"

#include "cpr/CprViewPainting.h"

LumenXSectionView::LumenXSectionView(QWidget* parent) : CVisualObject(parent)
{
    setMinimumSize(1, 1);
}

LumenXSectionView::~LumenXSectionView() = default;

void LumenXSectionView::SetDBVolume(DBVolume* volume)
{
    m_volume = volume;
    update();
}

void LumenXSectionView::SetShowTitle(bool show)
{
    m_showTitle = show;
    update();
}

bool LumenXSectionView::IsShowTitle() { return m_showTitle; }

void LumenXSectionView::paintEvent(QPaintEvent* event)
{
    CprViewPainting::paintPlaceholder(this, QStringLiteral("管腔/横截面"), m_showTitle, IsActived(), m_volume != nullptr);
    CVisualObject::paintEvent(event);
}
