// ArrowAnnotation: an arrow from a tail to a head point over a slice view, with an optional
// text label in a movable box near the tail, joined to the tail by a dotted leader line.
//
// Placing: a left click places the tail, the head follows the mouse and the next left press
// places it and asks for the label (TextInputDialog); a drag of 2 image pixels or more places
// the head on release without asking. annotationStarted() goes out with the tail,
// annotationPicked() with the head (whether or not a label was given). A complete arrow is
// moved by dragging a point or the shaft, and its label by dragging the label. Escape or the
// right-click menu's "删除" empties it and emits annotationDelete().
//
// The points are image pixels of the bound view; the label box is placed in fractions of the
// widget's width and height. Ownership: created and deleted by the 2D page; the context menu
// and the text dialog live on the view widget, and the arrow may be deleted (or the view
// destroyed) while either runs.
#pragma once

#include "ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QPointF>
#include <QPointer>
#include <QString>

class QAction;
class QFont;
class QMenu;
class QPainter;

class ZEROVACORE_EXPORT ArrowAnnotation : public ImageDrawObj
{
    Q_OBJECT
public:
    ArrowAnnotation();
    ~ArrowAnnotation() override;

    void SetSlicerView(SlicerView* view) override;
    void Reset() override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool keyPressEvent(QWidget* widget, QKeyEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    // Size of the label in pixels: 12 × 0.6 pixels per unit of the longest line (2 units for a
    // CJK ideograph U+4E00..U+9FA5, 1 for any other UTF-16 code unit) by 12 pixels per line.
    void ComTextSize(int& width, int& height) const;
    // Shaft from `from` to `to` with the current pen and a head of two 10-pixel strokes at `to`.
    void DrawArrow(QPainter& painter, const QPointF& from, const QPointF& to) const;

    QPointF GetStartPoint() const { return m_start; }
    QPointF GetEndPoint() const { return m_end; }
    QString GetText() const { return m_text; }
    // Left edge and baseline of the label as fractions of the widget's width and height.
    QPointF GetTextBoxPosition() const { return {m_textFx, m_textFy}; }
    bool IsDrawing() const { return m_drawing; }
    bool IsComplete() const { return m_complete; }
    bool IsMoving() const { return m_moving; }
    bool IsTextDragging() const { return m_textDragging; }

private:
    SlicerView* view() const { return m_view.data(); }
    // A press on the label: inside the measured box (ComTextSize) or on any of its lines as
    // drawn, each within 5 pixels.
    bool labelHit(QWidget* widget, const QPointF& window);
    // The label's font on `widget` and the baseline of its first line.
    static QFont labelFont(const QWidget* widget);
    QPointF labelFirstBaseline(const QWidget* widget, const QFont& font) const;

    QPointF m_start;
    QPointF m_end;
    QString m_text;
    bool m_drawing = false;
    bool m_complete = false;
    bool m_moving = false;
    int m_handle = -1;
    double m_pressX = 0.0;
    double m_pressY = 0.0;
    QPointF m_startAtPress;
    QPointF m_endAtPress;
    double m_textFx = 0.5;
    double m_textFy = 0.5;
    bool m_textDragging = false;
    int m_textWidth = 0;
    int m_textHeight = 0;
    QPointer<QMenu> m_contextMenu;
    QPointer<QAction> m_deleteAction;
    QPointer<SlicerView> m_view;
};
