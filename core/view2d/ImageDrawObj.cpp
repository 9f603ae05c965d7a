/*
 * Supplies the neutral base behaviour for objects drawn over a view: it stores the bound view and
 * slice number and lets each event pass. A derived tool overrides just the handlers it needs, and
 * the rest keep passing events on to the next object.
 */
#include "ImageDrawObj.h"

ImageDrawObj::ImageDrawObj() = default;

ImageDrawObj::~ImageDrawObj() = default;

void ImageDrawObj::SetSlicerView(SlicerView* view)
{
    // Stored as a plain pointer, neither owned nor tracked, so whoever binds a view must rebind or
    // clear it before that view goes.
    m_slicerView = view;
}

SlicerView* ImageDrawObj::GetSlicerView() const
{
    return m_slicerView;
}

void ImageDrawObj::SetSlicerNum(int num)
{
    // Taken as given, with no check against the view's stack.
    m_slicerNum = num;
}

int ImageDrawObj::GetSlicerNum() const
{
    return m_slicerNum;
}

// Empty because the base holds no figure. A tool with a figure must override it, since the delete
// menu relies on this call to empty the tool before annotationDelete() is emitted.
void ImageDrawObj::Reset() {}

bool ImageDrawObj::mousePressEvent(QWidget*, QMouseEvent*) { return true; }
bool ImageDrawObj::mouseReleaseEvent(QWidget*, QMouseEvent*) { return true; }
bool ImageDrawObj::mouseDoubleClickEvent(QWidget*, QMouseEvent*) { return true; }
bool ImageDrawObj::mouseMoveEvent(QWidget*, QMouseEvent*) { return true; }
bool ImageDrawObj::wheelEvent(QWidget*, QWheelEvent*) { return true; }
bool ImageDrawObj::keyPressEvent(QWidget*, QKeyEvent*) { return true; }
bool ImageDrawObj::keyReleaseEvent(QWidget*, QKeyEvent*) { return true; }
bool ImageDrawObj::focusInEvent(QWidget*, QFocusEvent*) { return true; }
bool ImageDrawObj::focusOutEvent(QWidget*, QFocusEvent*) { return true; }
bool ImageDrawObj::enterEvent(QWidget*, QEvent*) { return true; }
bool ImageDrawObj::leaveEvent(QWidget*, QEvent*) { return true; }
bool ImageDrawObj::paintEvent(QWidget*, QPaintEvent*) { return true; }
bool ImageDrawObj::paintGL(QWidget*) { return true; }
bool ImageDrawObj::moveEvent(QWidget*, QMoveEvent*) { return true; }
bool ImageDrawObj::resizeEvent(QWidget*, QResizeEvent*) { return true; }
bool ImageDrawObj::closeEvent(QWidget*, QCloseEvent*) { return true; }
bool ImageDrawObj::contextMenuEvent(QWidget*, QContextMenuEvent*) { return true; }
bool ImageDrawObj::tabletEvent(QWidget*, QTabletEvent*) { return true; }
bool ImageDrawObj::actionEvent(QWidget*, QActionEvent*) { return true; }
bool ImageDrawObj::dragEnterEvent(QWidget*, QDragEnterEvent*) { return true; }
bool ImageDrawObj::dragMoveEvent(QWidget*, QDragMoveEvent*) { return true; }
bool ImageDrawObj::dragLeaveEvent(QWidget*, QDragLeaveEvent*) { return true; }
bool ImageDrawObj::dropEvent(QWidget*, QDropEvent*) { return true; }
bool ImageDrawObj::showEvent(QWidget*, QShowEvent*) { return true; }
// An override must leave out the widget argument too; with one it would be a separate function
// that calls through the base never reach.
bool ImageDrawObj::hideEvent(QHideEvent*) { return true; }
// Leaves the result value unwritten.
bool ImageDrawObj::winEvent(QWidget*, MSG*, long*) { return true; }
bool ImageDrawObj::changeEvent(QWidget*, QEvent*) { return true; }
