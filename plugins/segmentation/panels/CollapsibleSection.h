// CollapsibleSection: a container of the plug-in's panels: a clickable header line (arrow and
// bold title) above one content widget that shows exactly while the section is expanded. A
// release of any mouse button on the header flips the state; `toggled` reports every change.
//
// AccordionGroup keeps a set of sections in accordion fashion: when one opens, the others close,
// and the group reports whether all of them are closed. It owns none of its sections; addSection
// puts a section in the group and connects its `toggled`.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

class CollapsibleSection : public QWidget
{
    Q_OBJECT
public:
    CollapsibleSection(const QString& title, bool expanded, QWidget* parent = nullptr);

    // Ignored for null. A different previous content is taken out and deleted later.
    void setContentWidget(QWidget* widget);
    QWidget* getContentWidget() const { return contentWidget; }
    // Nothing when unchanged; otherwise shows or hides the content, redraws the arrow and emits
    // toggled.
    void setExpanded(bool expanded);
    bool isExpanded() const { return expandedState; }
    QWidget* getHeaderWidget() const { return headerWidget; }
    QString title() const;
    // The arrow picture shown (12 x 12, pointing down when expanded, right when collapsed).
    QPixmap arrowPixmap() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void onHeaderClicked();

signals:
    void toggled(bool expanded);

private:
    void updateArrow();

    QVBoxLayout* mainLayout = nullptr;
    QWidget* headerWidget = nullptr;
    QLabel* arrowLabel = nullptr;
    QLabel* titleLabel = nullptr;
    QWidget* contentWidget = nullptr;
    bool expandedState = false;
};

class AccordionGroup : public QObject
{
    Q_OBJECT
public:
    explicit AccordionGroup(QObject* parent = nullptr);

    // Appends the section (not owned; null or one already held is ignored) and connects its
    // toggled to onSectionToggled.
    void addSection(CollapsibleSection* section);
    QList<CollapsibleSection*> sections() const;

public slots:
    // From a grouped section's toggled: an opened section closes the others; then the group
    // emits allCollapsedChanged (on every call). Nothing when the sender is no section.
    void onSectionToggled(bool expanded);

signals:
    void allCollapsedChanged(bool allCollapsed);

private:
    QList<QPointer<CollapsibleSection>> sectionList;
};
