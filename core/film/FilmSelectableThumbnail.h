// FilmSelectableThumbnail: one 100 x 100 image of the series image picker's grid: the image
// scaled into 96 x 96, its 1-based number, the selection and hover marks. Reports the left press
// with its keyboard modifiers (before any drag), a double click, and a drag of the image that
// starts once the mouse has moved 10 px (Manhattan) with the left button held.
//
// Threads: GUI thread only.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class QLabel;

class ZEROVACORE_EXPORT FilmSelectableThumbnail : public QWidget
{
    Q_OBJECT
public:
    explicit FilmSelectableThumbnail(int index, QWidget* parent = nullptr);

    int getIndex() const { return index; }
    void setSelected(bool selected);
    bool isSelected() const { return selected; }
    bool isHover() const { return hover; }
    void setThumbnail(const QPixmap& pixmap);
    // The picture shown in the image area (null while nothing was rendered).
    QPixmap shownPixmap() const;
    QString indexText() const;

Q_SIGNALS:
    void clicked(int index, Qt::KeyboardModifiers modifiers);
    void doubleClicked(int index);
    void dragStarted(int index);
    void dragMoved(QPoint globalPos);
    void dragDropped(QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* imageLabel = nullptr;
    QLabel* indexLabel = nullptr;
    int index;
    bool selected = false;
    bool hover = false;
    QPoint pressPosition;
    bool dragging = false;
};
