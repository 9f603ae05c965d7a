#include "QuorvelAboutPage.h"

#include "foundation/GlobalStyles.h"

#include <QLabel>
#include <QVBoxLayout>

QuorvelAboutPage::QuorvelAboutPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuorvelAboutPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* title = new QLabel(QStringLiteral("Quorvel 标注工具"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 28px; font-weight: bold; }"));
    layout->addWidget(title);
    auto* version = new QLabel(QStringLiteral("版本 %1").arg(QStringLiteral(QUORVEL_VERSION)), this);
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 14px; }").arg(GlobalStyles::COLOR_TEXT_MUTED));
    layout->addWidget(version);
    layout->addStretch();
}
