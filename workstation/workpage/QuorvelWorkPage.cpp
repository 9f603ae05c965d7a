#include "QuorvelWorkPage.h"

#include "foundation/GlobalStyles.h"

#include <QLabel>
#include <QVBoxLayout>

QuorvelWorkPage::QuorvelWorkPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuorvelWorkPage"));
    auto* layout = new QVBoxLayout(this);
    statusLabel = new QLabel(this);
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 14px; }").arg(GlobalStyles::COLOR_TEXT_MUTED));
    layout->addWidget(statusLabel);
}

void QuorvelWorkPage::loadSeries(const QString& seriesId)
{
    currentSeriesId = seriesId;
    statusLabel->setText(seriesId);
}
