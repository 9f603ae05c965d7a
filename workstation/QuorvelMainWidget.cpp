/*
 * Builds a window holding one centred title, with its colours and scaled sizes taken from
 * GlobalStyles and all the work done in the constructor.
 */
#include "QuorvelMainWidget.h"

#include "foundation/GlobalStyles.h"

#include <QLabel>
#include <QVBoxLayout>

QuorvelMainWidget::QuorvelMainWidget(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Quorvel"));
    setObjectName(QStringLiteral("QuorvelMainWidget"));
    // The id selector matches the object name set above, so the rule stays off the child label.
    setStyleSheet(QStringLiteral("#QuorvelMainWidget { background-color: %1; }")
                      .arg(GlobalStyles::COLOR_BG_DARK));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Quorvel"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                             .arg(GlobalStyles::COLOR_TEXT_LIGHT)
                             .arg(GlobalStyles::getScaledSize(28, 20)));
    layout->addWidget(title);
    resize(GlobalStyles::getScaledSize(1280, 960), GlobalStyles::getScaledSize(800, 600));
}
