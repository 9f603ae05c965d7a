// A draw object from a separately built module receives events dispatched by the core library:
// the virtual table, the meta-object and the signals of ImageDrawObj cross the library boundary.
#include "view2d/DrawObjManager.h"
#include "view2d/ImageDrawObj.h"

#include <QHideEvent>
#include <QLibrary>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using CreateFn = ImageDrawObj* (*)();
using CountFn = int (*)(ImageDrawObj*, const char*);

} // namespace

TEST(DrawObjPlugin, ModuleObjectReceivesDispatchedEvents)
{
    QLibrary library(QStringLiteral(ZEROVA_VIEW2D_TEST_PLUGIN));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    auto create = reinterpret_cast<CreateFn>(library.resolve("zerovaTestCreateDrawObj"));
    auto count = reinterpret_cast<CountFn>(library.resolve("zerovaTestDrawObjCount"));
    ASSERT_TRUE(create && count);

    ImageDrawObj* obj = create();
    ASSERT_NE(obj, nullptr);
    // The module's class is a subclass of the library's, by meta-object as well.
    EXPECT_EQ(obj->metaObject()->superClass(), &ImageDrawObj::staticMetaObject);
    EXPECT_EQ(qobject_cast<ImageDrawObj*>(static_cast<QObject*>(obj)), obj);
    EXPECT_TRUE(obj->inherits("ImageDrawObj"));

    // Defaults the module does not override run the library's code.
    obj->SetSlicerNum(7);
    EXPECT_EQ(obj->GetSlicerNum(), 7);
    EXPECT_EQ(obj->GetSlicerView(), nullptr);
    EXPECT_TRUE(obj->keyPressEvent(nullptr, nullptr));
    EXPECT_TRUE(obj->winEvent(nullptr, nullptr, nullptr));

    QWidget owner;
    DrawObjManager manager;
    manager.SetOwnerWidget(&owner);
    QSignalSpy picked(obj, &ImageDrawObj::annotationPicked);
    QSignalSpy added(&manager, &DrawObjManager::EmitVRAnnotationAdd);
    ASSERT_TRUE(manager.PushDrawObject(obj, QStringLiteral("plugin")));
    EXPECT_EQ(added.count(), 1);

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_FALSE(manager.mousePressEvent(&press)); // the module's handler consumes it
    EXPECT_EQ(count(obj, "press"), 1);
    EXPECT_EQ(picked.count(), 1);

    QPaintEvent paint(QRect(0, 0, 2, 2));
    EXPECT_TRUE(manager.paintEvent(&paint));
    EXPECT_EQ(count(obj, "paint"), 1);

    // The first and last slots of the table reach the module's overrides.
    QHideEvent hide;
    EXPECT_TRUE(obj->hideEvent(&hide));
    EXPECT_EQ(count(obj, "hide"), 1);
    QEvent change(QEvent::FontChange);
    EXPECT_FALSE(obj->changeEvent(&owner, &change));
    EXPECT_EQ(count(obj, "change"), 1);
    obj->Reset();
    EXPECT_EQ(count(obj, "press"), 0);

    EXPECT_TRUE(manager.RemoveDrawObject(obj));
    delete obj; // the module's destructor through the library's virtual destructor
    EXPECT_EQ(manager.GetDrawObjectCount(), 0);
}
