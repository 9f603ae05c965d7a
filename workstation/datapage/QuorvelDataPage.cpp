#include "QuorvelDataPage.h"

#include "storage/QuorvelDataManager.h"

#include "foundation/GlobalStyles.h"

#include <QLabel>
#include <QVBoxLayout>

QuorvelDataPage::QuorvelDataPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuorvelDataPage"));
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }"
                                 "QLabel { background-color: transparent; }"
                                 "QGroupBox { background-color: %2; }"
                                 "QTabWidget::pane { background-color: %2; }")
                      .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BG_PANEL));
    auto* layout = new QVBoxLayout(this);
    cardHintLabel = new QLabel(QStringLiteral("请选择左侧患者查看序列"), this);
    cardHintLabel->setAlignment(Qt::AlignCenter);
    cardHintLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 14px; }").arg(GlobalStyles::COLOR_TEXT_MUTED));
    layout->addWidget(cardHintLabel);
}

void QuorvelDataPage::refreshData()
{
    QuorvelDataManager::instance()->fixGhostInProgress();
}
