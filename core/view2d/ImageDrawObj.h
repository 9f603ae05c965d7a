// ImageDrawObj: anything that draws over an image view or reacts to its mouse and keyboard
// without being a widget itself (corner texts, measurement tools, context menus, plug-in
// drawing tools).
//
// A view hands each widget event to the objects of its DrawObjManager sets. Every handler
// receives the view widget and the event and returns true when the event is NOT consumed (the
// next object and the view go on with it) and false when it is consumed. The defaults return
// true and do nothing else.
//
// The order of the virtual operations below is an interface: plug-ins built separately derive
// their tools from this class, so new virtual operations may only ever be appended, and none
// may be moved or removed. Objects are created without a parent; whoever creates one deletes
// it (a manager never does).
#pragma once

#include "PlatformMsg.h"

#include "foundation/ZerovaCoreExport.h"

#include <QObject>

class QActionEvent;
class QCloseEvent;
class QContextMenuEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QEvent;
class QFocusEvent;
class QHideEvent;
class QKeyEvent;
class QMouseEvent;
class QMoveEvent;
class QPaintEvent;
class QResizeEvent;
class QShowEvent;
class QTabletEvent;
class QWheelEvent;
class QWidget;
class SlicerView;

class ZEROVACORE_EXPORT ImageDrawObj : public QObject
{
    Q_OBJECT
public:
    ImageDrawObj();
    ~ImageDrawObj() override;

    // The slice view the object works on; null for objects on other views.
    virtual void SetSlicerView(SlicerView* view);
    virtual SlicerView* GetSlicerView() const;
    // The slice of the view's stack the object belongs to (0 at first).
    virtual void SetSlicerNum(int num);
    virtual int GetSlicerNum() const;
    virtual void Reset();

    virtual bool mousePressEvent(QWidget* widget, QMouseEvent* event);
    virtual bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event);
    virtual bool mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event);
    virtual bool mouseMoveEvent(QWidget* widget, QMouseEvent* event);
    virtual bool wheelEvent(QWidget* widget, QWheelEvent* event);
    virtual bool keyPressEvent(QWidget* widget, QKeyEvent* event);
    virtual bool keyReleaseEvent(QWidget* widget, QKeyEvent* event);
    virtual bool focusInEvent(QWidget* widget, QFocusEvent* event);
    virtual bool focusOutEvent(QWidget* widget, QFocusEvent* event);
    // The view passes its QEnterEvent as a plain QEvent.
    virtual bool enterEvent(QWidget* widget, QEvent* event);
    virtual bool leaveEvent(QWidget* widget, QEvent* event);
    virtual bool paintEvent(QWidget* widget, QPaintEvent* event);
    virtual bool paintGL(QWidget* widget);
    virtual bool moveEvent(QWidget* widget, QMoveEvent* event);
    virtual bool resizeEvent(QWidget* widget, QResizeEvent* event);
    virtual bool closeEvent(QWidget* widget, QCloseEvent* event);
    virtual bool contextMenuEvent(QWidget* widget, QContextMenuEvent* event);
    virtual bool tabletEvent(QWidget* widget, QTabletEvent* event);
    virtual bool actionEvent(QWidget* widget, QActionEvent* event);
    virtual bool dragEnterEvent(QWidget* widget, QDragEnterEvent* event);
    virtual bool dragMoveEvent(QWidget* widget, QDragMoveEvent* event);
    virtual bool dragLeaveEvent(QWidget* widget, QDragLeaveEvent* event);
    virtual bool dropEvent(QWidget* widget, QDropEvent* event);
    virtual bool showEvent(QWidget* widget, QShowEvent* event);
    // No widget argument.
    virtual bool hideEvent(QHideEvent* event);
    // Native window-system message; never delivered on this platform.
    virtual bool winEvent(QWidget* widget, MSG* message, long* result);
    virtual bool changeEvent(QWidget* widget, QEvent* event);

Q_SIGNALS:
    // A tool began a new figure.
    void annotationStarted();
    // The tool's figure is complete.
    void annotationPicked();
    // The figure asks to be deleted.
    void annotationDelete();

protected:
    SlicerView* m_slicerView = nullptr;
    int m_slicerNum = 0;
};
