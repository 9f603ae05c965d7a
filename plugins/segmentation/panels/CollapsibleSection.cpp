/*
 * Builds a foldable section from a header row stacked over a content widget, and a group that
 * closes the other sections when one opens. A mouse release caught by the header's event filter
 * goes through onHeaderClicked to setExpanded, the one place that changes the state after
 * construction. Its toggled signal drives the group, which closes the others through the same
 * setExpanded, so one click can cause several toggled signals and several group reports.
 */
#include "CollapsibleSection.h"

#include "PanelStyles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QVBoxLayout>

CollapsibleSection::CollapsibleSection(const QString& title, bool expanded, QWidget* parent)
    : QWidget(parent)
    , expandedState(expanded)
{
    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);

    headerWidget = new QWidget(this);
    headerWidget->setObjectName(QStringLiteral("collapsibleHeader"));
    headerWidget->setStyleSheet(QStringLiteral("QWidget#collapsibleHeader {    background-color: transparent;    "
                                               "border: none;    padding: 2px 0px;}"
                                               "QWidget#collapsibleHeader:hover {    background-color: #2a2a3a;}"));
    headerWidget->setCursor(Qt::PointingHandCursor);
    auto* headerLayout = new QHBoxLayout(headerWidget);
    headerLayout->setContentsMargins(4, 3, 4, 3);
    headerLayout->setSpacing(6);

    arrowLabel = new QLabel(headerWidget);
    arrowLabel->setFixedWidth(14);
    arrowLabel->setAlignment(Qt::AlignCenter);
    arrowLabel->setStyleSheet(QStringLiteral("QLabel { color: #CCC; font-size: 12px; background: transparent; }"));
    titleLabel = new QLabel(title, headerWidget);
    titleLabel->setStyleSheet(
        QStringLiteral("QLabel { color: #CCC; font-size: 12px; font-weight: bold; background: transparent; }"));
    headerLayout->addWidget(arrowLabel);
    headerLayout->addWidget(titleLabel);
    headerLayout->addStretch();
    mainLayout->addWidget(headerWidget);
    updateArrow();

    // An empty placeholder, so the section has a content widget until setContentWidget replaces
    // it.
    contentWidget = new QWidget(this);
    contentWidget->setVisible(expandedState);
    mainLayout->addWidget(contentWidget);

    // A plain QLabel ignores mouse events, so a release over the arrow or the title propagates to
    // the header and reaches this filter too.
    headerWidget->installEventFilter(this);
}

QString CollapsibleSection::title() const
{
    return titleLabel->text();
}

QPixmap CollapsibleSection::arrowPixmap() const
{
    return arrowLabel->pixmap();
}

void CollapsibleSection::setContentWidget(QWidget* widget)
{
    if (!widget)
        return;
    // The comparison keeps a repeated call with the current content from deleting the very widget
    // that is about to be shown.
    if (contentWidget && contentWidget != widget) {
        mainLayout->removeWidget(contentWidget);
        contentWidget->hide();
        contentWidget->deleteLater();
    }
    contentWidget = widget;
    widget->setParent(this);
    // Must follow setParent, which hides a widget when it moves to another parent.
    widget->setVisible(expandedState);
    if (mainLayout->indexOf(widget) < 0)
        mainLayout->addWidget(widget);
}

void CollapsibleSection::setExpanded(bool expanded)
{
    // The group relies on this return: closing a section that is already closed emits nothing.
    if (expanded == expandedState)
        return;
    expandedState = expanded;
    if (contentWidget)
        contentWidget->setVisible(expanded);
    updateArrow();
    // Emitted last, because AccordionGroup reads isExpanded() of its sections while it handles the
    // signal.
    emit toggled(expanded);
}

void CollapsibleSection::onHeaderClicked()
{
    setExpanded(!expandedState);
}

bool CollapsibleSection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == headerWidget && event->type() == QEvent::MouseButtonRelease) {
        onHeaderClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CollapsibleSection::updateArrow()
{
    // Widget y grows downwards: the base lies at y = 3 and the tip at (6, 10), so this triangle
    // points down.
    const QPolygonF down{QPointF(2, 3), QPointF(10, 3), QPointF(6, 10)};
    const QPolygonF right{QPointF(3, 2), QPointF(3, 10), QPointF(10, 6)};
    arrowLabel->setPixmap(PanelStyles::triangle(12, expandedState ? down : right));
}

AccordionGroup::AccordionGroup(QObject* parent)
    : QObject(parent)
{
}

void AccordionGroup::addSection(CollapsibleSection* section)
{
    // A second connection to the same section would run onSectionToggled twice per change.
    if (!section || sectionList.contains(section))
        return;
    sectionList << section;
    connect(section, &CollapsibleSection::toggled, this, &AccordionGroup::onSectionToggled);
}

QList<CollapsibleSection*> AccordionGroup::sections() const
{
    QList<CollapsibleSection*> list;
    // A QPointer turns null when its section is destroyed; such entries stay in sectionList and
    // are skipped here.
    for (const QPointer<CollapsibleSection>& section : sectionList)
        if (section)
            list << section.data();
    return list;
}

void AccordionGroup::onSectionToggled(bool expanded)
{
    auto* toggledSection = qobject_cast<CollapsibleSection*>(sender());
    if (!toggledSection)
        return;
    // Each section closed here re-enters this slot with false, which skips the loop, so the
    // nesting ends there. If A is open and B opens, closing A reports first and B's own call
    // reports second, both with false because B is open.
    if (expanded)
        for (CollapsibleSection* section : sections())
            if (section != toggledSection)
                section->setExpanded(false);
    bool allCollapsed = true;
    for (CollapsibleSection* section : sections())
        allCollapsed = allCollapsed && !section->isExpanded();
    emit allCollapsedChanged(allCollapsed);
}
