// DrawObjManager: a named set of draw objects of one view.
//
// The objects are kept by unique name and visited in ascending name order (QString ordering).
// One object of the set may be the top object, which sees every event first (an active tool,
// an open menu). An event is forwarded to the top object and then to the other entries until
// one handler returns false (consumed); the forwarding returns true when nobody consumed it.
//
// Ownership: the manager never creates, deletes or re-parents the objects it holds. An object
// that is destroyed while still held is forgotten at once (no signal is emitted for it).
// Handlers may push, remove or delete objects of the set while an event is forwarded; the walk
// visits the entries present when it started and skips those taken out meanwhile.
//
// The order of the virtual operations below is an interface (plug-ins call them through the
// virtual table): new operations may only be appended.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QMap>
#include <QObject>
#include <QString>

class ImageDrawObj;
class QCloseEvent;
class QEnterEvent;
class QEvent;
class QFocusEvent;
class QKeyEvent;
class QMouseEvent;
class QMoveEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;
class QWidget;

class ZEROVACORE_EXPORT DrawObjManager : public QObject
{
    Q_OBJECT
public:
    DrawObjManager();
    // Announces every entry still held with EmitVRAnnotationDelete, in name order; deletes none.
    ~DrawObjManager() override;

    // The widget handed to the objects' handlers; the embedding view sets it to itself.
    void SetOwnerWidget(QWidget* widget) { m_owner = widget; }
    QWidget* GetOwnerWidget() const { return m_owner; }

    // False (nothing changed, nothing emitted) when the name is taken or the object is null.
    virtual bool PushDrawObject(ImageDrawObj* obj, QString name);
    // Takes out the entry with the smallest name; null when empty.
    virtual ImageDrawObj* PopDrawObject();
    // Takes out the first entry (in name order) holding the object; false when none does.
    virtual bool RemoveDrawObject(ImageDrawObj* obj);
    // Takes out every entry; false (nothing emitted) when already empty.
    virtual bool ClearDrawObject();
    // Null clears the top object; an object not held is refused (false, top unchanged).
    virtual bool SetTopDrawObject(ImageDrawObj* obj);
    virtual ImageDrawObj* GetTopDrawObject();
    virtual int GetDrawObjectCount();
    virtual bool FindDrawObject(ImageDrawObj* obj);
    virtual ImageDrawObj* FindDrawObject(QString name);
    // The object of the i-th entry in name order; null outside 0 .. count - 1.
    virtual ImageDrawObj* GetDrawObject(int i);
    // Forgets the top object; deletes and removes nothing.
    virtual void FreeAllObject();

    virtual bool mousePressEvent(QMouseEvent* event);
    virtual bool mouseReleaseEvent(QMouseEvent* event);
    virtual bool mouseDoubleClickEvent(QMouseEvent* event);
    virtual bool mouseMoveEvent(QMouseEvent* event);
    virtual bool wheelEvent(QWheelEvent* event);
    virtual bool keyPressEvent(QKeyEvent* event);
    virtual bool keyReleaseEvent(QKeyEvent* event);
    virtual bool focusInEvent(QFocusEvent* event);
    virtual bool focusOutEvent(QFocusEvent* event);
    virtual bool enterEvent(QEnterEvent* event);
    virtual bool leaveEvent(QEvent* event);
    // With a null widget these two behave like their variants without one (owner widget).
    virtual bool paintEvent(QWidget* widget, QPaintEvent* event);
    virtual bool paintEvent(QPaintEvent* event);
    virtual bool paintGL(QWidget* widget);
    virtual bool paintGL();
    virtual bool moveEvent(QMoveEvent* event);
    virtual bool resizeEvent(QResizeEvent* event);
    virtual bool closeEvent(QCloseEvent* event);

Q_SIGNALS:
    void EmitVRAnnotationAdd(ImageDrawObj* obj);
    void EmitVRAnnotationDelete(ImageDrawObj* obj);

private Q_SLOTS:
    void onObjectDestroyed(QObject* object);

private:
    template <typename Call>
    bool forward(QWidget* widget, Call call);
    // Stops watching the object when no entry holds it any more.
    void releaseIfUnused(ImageDrawObj* obj);

    QWidget* m_owner = nullptr;
    QMap<QString, ImageDrawObj*> m_objects;
    ImageDrawObj* m_top = nullptr;
};
