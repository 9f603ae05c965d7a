// TextAnnotation: a free text over a slice view, anchored at the left end of its first
// baseline on one image point and drawn in a bold font.
//
// Placing: a left press asks for the text (TextInputDialog); a non-empty answer places it
// (annotationPicked()), an empty or cancelled one deletes it (annotationDelete()). A placed text
// is moved by dragging it, edited by a double click (an empty answer deletes it, a cancelled
// one keeps it), and deleted by Escape or the right-click menu's "删除".
//
// Ownership as for the other tools: the menu and the dialog live on the view widget and the
// annotation may be deleted (or the view destroyed) while either runs.
#pragma once

#include "ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>

class QAction;
class QMenu;

class ZEROVACORE_EXPORT TextAnnotation : public ImageDrawObj
{
    Q_OBJECT
public:
    TextAnnotation();
    ~TextAnnotation() override;

    void SetSlicerView(SlicerView* view) override;
    void Reset() override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool keyPressEvent(QWidget* widget, QKeyEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    QPointF GetAnchor() const { return m_anchor; }
    QString GetText() const { return m_text; }
    bool IsPlaced() const { return m_placed; }
    bool IsMoving() const { return m_moving; }
    // The text's hit rectangle in widget coordinates (before any enlargement); empty without a
    // view or text.
    QRect GetHitRect() const;

private:
    SlicerView* view() const { return m_view.data(); }
    bool canBeHit() const { return m_placed && view() && !m_text.isEmpty(); }

    QPointF m_anchor;
    QString m_text;
    bool m_placed = false;
    int m_fontPointSize = 12;
    bool m_moving = false;
    double m_pressX = 0.0;
    double m_pressY = 0.0;
    QPointF m_anchorAtPress;
    QPointer<QMenu> m_contextMenu;
    QPointer<QAction> m_deleteAction;
    QPointer<SlicerView> m_view;
};
