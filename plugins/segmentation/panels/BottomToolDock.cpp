/*
 * Lays out a fixed-height row of button groups and shows itself once it is moved from its creator
 * to another parent. The constructor makes all the group containers up front, so tools and
 * dividers can be added in any order. The creator pointer is kept only to be compared with the
 * current parent.
 */
#include "BottomToolDock.h"

#include "foundation/GlobalStyles.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>

namespace {

bool validGroup(int group)
{
    return group >= 0 && group < BottomToolDock::kGroupCount;
}

} // namespace

BottomToolDock::BottomToolDock(SegmentationViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , creator(parent)
    , model(viewModel)
{
    setObjectName(QStringLiteral("BottomToolDock"));
    if (creator)
        hide(); // not in the creator's layout: it waits there for a host
    setFixedHeight(kHeight);
    // A QWidget subclass needs this attribute to paint the background colour set in its style
    // sheet.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    mainRow = new QHBoxLayout(this);
    mainRow->setContentsMargins(6, 6, 6, 6);
    mainRow->setSpacing(10);
    for (int i = 0; i < kGroupCount; ++i) {
        groups[i] = new QWidget(this);
        groups[i]->setObjectName(QStringLiteral("dockGroup%1").arg(i));
        groups[i]->setStyleSheet(QStringLiteral("QWidget { background-color: transparent; }"));
        groupRows[i] = new QHBoxLayout(groups[i]);
        groupRows[i]->setContentsMargins(0, 0, 0, 0);
        groupRows[i]->setSpacing(4);
        mainRow->addWidget(groups[i]);
    }
    mainRow->addStretch();
}

BottomToolDock::~BottomToolDock() = default;

void BottomToolDock::addTool(int group, QWidget* widget)
{
    if (!validGroup(group) || !widget)
        return;
    // setParent hides the widget, hence the show at the end. Adding it to the group's row then
    // makes it a child of the group container, so it follows setGroupEnabled.
    widget->setParent(this);
    groupRows[group]->addWidget(widget);
    widget->show();
}

void BottomToolDock::addSeparator(int group)
{
    if (!validGroup(group))
        return;
    // The position is looked up because earlier dividers shift the row: with one after group 0,
    // group 1 sits at index 2 and its own divider goes to 3.
    const int at = mainRow->indexOf(groups[group]);
    if (at < 0)
        return;
    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("dockSeparator"));
    divider->setFixedWidth(1);
    divider->setStyleSheet(
        QStringLiteral("QFrame { background-color: %1; border: none; }").arg(GlobalStyles::COLOR_BORDER_DARK));
    mainRow->insertWidget(at + 1, divider);
}

void BottomToolDock::setGroupEnabled(int group, bool enabled)
{
    if (validGroup(group))
        groups[group]->setEnabled(enabled);
}

void BottomToolDock::setGroupToolTip(int group, const QString& toolTip)
{
    if (validGroup(group))
        groups[group]->setToolTip(toolTip);
}

bool BottomToolDock::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The base class handles the event first. Losing the parent or returning to the creator leaves
    // the dock hidden.
    if (event->type() == QEvent::ParentChange && parentWidget() && parentWidget() != creator && isHidden())
        show();
    return handled;
}

QWidget* BottomToolDock::group(int index) const
{
    return validGroup(index) ? groups[index] : nullptr;
}

QList<QWidget*> BottomToolDock::rowWidgets() const
{
    QList<QWidget*> widgets;
    for (int i = 0; i < mainRow->count(); ++i)
        if (QWidget* widget = mainRow->itemAt(i)->widget())
            widgets << widget;
    return widgets;
}
