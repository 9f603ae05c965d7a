#include "cpr/LumenXSectionView.h"

LumenXSectionView::LumenXSectionView(QWidget* parent) : CprVolumeView(QStringLiteral("管腔/横截面"), parent) {}

LumenXSectionView::~LumenXSectionView() = default;
