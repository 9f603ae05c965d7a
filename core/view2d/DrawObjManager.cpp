/*
 * Keeps a view's draw objects in a name-sorted map beside one optional top pointer, and passes
 * widget events to them through the single template forward(). Each pushed object is watched
 * through its destroyed signal, and onObjectDestroyed() then clears its entries and the top
 * pointer, so the raw pointers do not outlive their objects. Removal announces the object while
 * its entry is still in the map, then looks the entry up again, because a receiver may have
 * changed the map meanwhile. The event handlers differ just in the object method their lambda
 * calls.
 */
#include "DrawObjManager.h"

#include "ImageDrawObj.h"

#include <QEnterEvent>
#include <QList>
#include <QMetaType>
#include <QPointer>

#include <utility>

namespace {

// The address of the object as the destroyed signal reports it. ImageDrawObj derives from
// QObject alone, so both pointers share one address; comparing addresses never touches an
// object that is already gone.
const void* addressOf(const ImageDrawObj* obj)
{
    return static_cast<const void*>(obj);
}

} // namespace

DrawObjManager::DrawObjManager()
{
    // Lets the pointer type travel by name as a signal argument, which queued connections need.
    qRegisterMetaType<ImageDrawObj*>("ImageDrawObj*");
}

DrawObjManager::~DrawObjManager()
{
    // The map is emptied before the first signal, so a receiver that calls back finds an empty set
    // and cannot disturb this loop, which runs on the local copy.
    const QMap<QString, ImageDrawObj*> entries = std::exchange(m_objects, {});
    m_top = nullptr;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // Disconnected before the announcement: a receiver that deletes the object in response
        // must not trigger the slot of a manager being torn down.
        disconnect(it.value(), &QObject::destroyed, this, &DrawObjManager::onObjectDestroyed);
        Q_EMIT EmitVRAnnotationDelete(it.value());
    }
}

bool DrawObjManager::PushDrawObject(ImageDrawObj* obj, QString name)
{
    // Just the name has to be unique. The same object may be pushed under two names and then
    // counts as two entries.
    if (!obj || m_objects.contains(name))
        return false;
    m_objects.insert(name, obj);
    // With a unique connection, an object pushed under a second name still reports its destruction
    // once.
    connect(obj, &QObject::destroyed, this, &DrawObjManager::onObjectDestroyed, Qt::UniqueConnection);
    Q_EMIT EmitVRAnnotationAdd(obj);
    return true;
}

ImageDrawObj* DrawObjManager::PopDrawObject()
{
    if (m_objects.isEmpty())
        return nullptr;
    const auto first = m_objects.begin();
    ImageDrawObj* obj = first.value();
    // The top pointer goes first, so receivers of the signal no longer see the object as top,
    // although they can still find it by name.
    if (m_top == obj)
        m_top = nullptr;
    Q_EMIT EmitVRAnnotationDelete(obj);
    // A receiver may have changed the set; take out the entry only if it is still there.
    const auto it = m_objects.find(first.key());
    if (it != m_objects.end() && it.value() == obj)
        m_objects.erase(it);
    releaseIfUnused(obj);
    return obj;
}

bool DrawObjManager::RemoveDrawObject(ImageDrawObj* obj)
{
    if (!obj)
        return false;
    // The key is copied, not the iterator kept, since a receiver of the signal below may alter the
    // map and invalidate iterators.
    QString name;
    bool found = false;
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it) {
        if (it.value() == obj) {
            name = it.key();
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    if (m_top == obj)
        m_top = nullptr;
    Q_EMIT EmitVRAnnotationDelete(obj);
    const auto it = m_objects.find(name);
    // The name may have been freed and given to another object by a receiver; comparing the
    // pointer keeps that new entry in place.
    if (it != m_objects.end() && it.value() == obj)
        m_objects.erase(it);
    releaseIfUnused(obj);
    return true;
}

bool DrawObjManager::ClearDrawObject()
{
    if (m_objects.isEmpty())
        return false;
    // A snapshot, so the loops below are unaffected by receivers that push or remove entries in
    // the live map.
    const QMap<QString, ImageDrawObj*> entries = m_objects;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        Q_EMIT EmitVRAnnotationDelete(it.value());
    // Entries pushed by a receiver while the set was announced stay.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const auto live = m_objects.find(it.key());
        if (live != m_objects.end() && live.value() == it.value())
            m_objects.erase(live);
    }
    for (ImageDrawObj* obj : entries)
        releaseIfUnused(obj);
    SetTopDrawObject(nullptr);
    return true;
}

bool DrawObjManager::SetTopDrawObject(ImageDrawObj* obj)
{
    if (!obj) {
        m_top = nullptr;
        return true;
    }
    // Refusing unknown objects keeps the rule that the top object is watched for destruction,
    // because watching starts in PushDrawObject().
    if (!FindDrawObject(obj))
        return false;
    m_top = obj;
    return true;
}

ImageDrawObj* DrawObjManager::GetTopDrawObject()
{
    return m_top;
}

int DrawObjManager::GetDrawObjectCount()
{
    return int(m_objects.size());
}

bool DrawObjManager::FindDrawObject(ImageDrawObj* obj)
{
    if (!obj)
        return false;
    for (ImageDrawObj* held : std::as_const(m_objects))
        if (held == obj)
            return true;
    return false;
}

ImageDrawObj* DrawObjManager::FindDrawObject(QString name)
{
    return m_objects.value(name, nullptr);
}

ImageDrawObj* DrawObjManager::GetDrawObject(int i)
{
    if (i < 0 || i >= m_objects.size())
        return nullptr;
    // Map iterators step one entry at a time, so the cost grows with i; the range check above
    // keeps the step inside the map.
    return std::next(m_objects.cbegin(), i).value();
}

void DrawObjManager::FreeAllObject()
{
    m_top = nullptr;
}

void DrawObjManager::onObjectDestroyed(QObject* object)
{
    // The signal comes from the QObject destructor, when the ImageDrawObj part has already ended,
    // so the pointer is compared as a bare address and not cast down.
    const void* gone = static_cast<const void*>(object);
    if (m_top && addressOf(m_top) == gone)
        m_top = nullptr;
    // The loop goes on after a match because one object can be held under several names.
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (addressOf(it.value()) == gone)
            it = m_objects.erase(it);
        else
            ++it;
    }
}

void DrawObjManager::releaseIfUnused(ImageDrawObj* obj)
{
    // An object held as "a" and "b" stays watched when "a" is taken out, and is let go with "b".
    if (obj && !FindDrawObject(obj))
        disconnect(obj, &QObject::destroyed, this, &DrawObjManager::onObjectDestroyed);
}

// Top object first, then every other entry in name order, until one consumes the event.
// The walk goes over the entries present when it began: an entry taken out, replaced or
// deleted by an earlier handler is skipped, and entries added meanwhile wait for the next
// event. When a handler destroys the manager itself the event counts as consumed.
template <typename Call>
bool DrawObjManager::forward(QWidget* widget, Call call)
{
    QWidget* target = widget ? widget : m_owner;
    // Handlers can run arbitrary code, so the manager and the objects are held through QPointer,
    // which turns null on destruction.
    const QPointer<DrawObjManager> self(this);
    const QPointer<ImageDrawObj> top(m_top);
    // Kept as a plain pointer for the comparison below, which leaves the top object out of the
    // list so that it does not get the event twice. With entries a, b, c and b on top, the order
    // is b, a, c.
    ImageDrawObj* const topAtStart = m_top;

    QList<std::pair<QString, QPointer<ImageDrawObj>>> entries;
    entries.reserve(m_objects.size());
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        if (it.value() != topAtStart)
            entries.append({it.key(), QPointer<ImageDrawObj>(it.value())});

    if (top) {
        if (!call(top.data(), target))
            return false;
        // Must come before the next access to m_objects, which is gone together with the manager.
        if (!self)
            return false;
    }
    for (const auto& [name, obj] : std::as_const(entries)) {
        if (!obj)
            continue;
        // Name and pointer must both still match: an object moved to another name, or a name given
        // to another object, is passed over.
        const auto live = m_objects.constFind(name);
        if (live == m_objects.cend() || live.value() != obj.data())
            continue;
        if (!call(obj.data(), target))
            return false;
        if (!self)
            return false;
    }
    return true;
}

bool DrawObjManager::mousePressEvent(QMouseEvent* event)
{
    // The null widget makes forward() hand the owner widget to the objects.
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->mousePressEvent(w, event); });
}

bool DrawObjManager::mouseReleaseEvent(QMouseEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->mouseReleaseEvent(w, event); });
}

bool DrawObjManager::mouseDoubleClickEvent(QMouseEvent* event)
{
    return forward(nullptr,
                   [event](ImageDrawObj* o, QWidget* w) { return o->mouseDoubleClickEvent(w, event); });
}

bool DrawObjManager::mouseMoveEvent(QMouseEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->mouseMoveEvent(w, event); });
}

bool DrawObjManager::wheelEvent(QWheelEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->wheelEvent(w, event); });
}

bool DrawObjManager::keyPressEvent(QKeyEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->keyPressEvent(w, event); });
}

bool DrawObjManager::keyReleaseEvent(QKeyEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->keyReleaseEvent(w, event); });
}

bool DrawObjManager::focusInEvent(QFocusEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->focusInEvent(w, event); });
}

bool DrawObjManager::focusOutEvent(QFocusEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->focusOutEvent(w, event); });
}

bool DrawObjManager::enterEvent(QEnterEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->enterEvent(w, event); });
}

bool DrawObjManager::leaveEvent(QEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->leaveEvent(w, event); });
}

bool DrawObjManager::paintEvent(QWidget* widget, QPaintEvent* event)
{
    // Painting follows the same stop rule as input: an object whose paintEvent returns false keeps
    // the later ones from painting. The top object paints first, so what the others draw lands
    // over it.
    return forward(widget, [event](ImageDrawObj* o, QWidget* w) { return o->paintEvent(w, event); });
}

bool DrawObjManager::paintEvent(QPaintEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->paintEvent(w, event); });
}

bool DrawObjManager::paintGL(QWidget* widget)
{
    return forward(widget, [](ImageDrawObj* o, QWidget* w) { return o->paintGL(w); });
}

bool DrawObjManager::paintGL()
{
    return forward(nullptr, [](ImageDrawObj* o, QWidget* w) { return o->paintGL(w); });
}

bool DrawObjManager::moveEvent(QMoveEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->moveEvent(w, event); });
}

bool DrawObjManager::resizeEvent(QResizeEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->resizeEvent(w, event); });
}

bool DrawObjManager::closeEvent(QCloseEvent* event)
{
    return forward(nullptr, [event](ImageDrawObj* o, QWidget* w) { return o->closeEvent(w, event); });
}
