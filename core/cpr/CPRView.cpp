#include "cpr/CPRView.h"

CPRView::CPRView(QWidget* parent) : CprVolumeView(QStringLiteral("CPR"), parent) {}

CPRView::~CPRView() = default;
