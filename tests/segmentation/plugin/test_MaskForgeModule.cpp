// The segmentation plug-in library as the workstation loads it: found in the program folder's
// "plugins/" by the plug-in manager, driven only through Function3DPluginBase and the host's
// views, and unloaded without leaving anything registered on the views.
#include "PluginHost.h"
#include "PluginTestSupport.h"

#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "view2d/DrawObjManager.h"
#include "view2d/ImageDrawObj.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

using namespace plugintest;

TEST(MaskForgeModule, LoadsThroughThePluginManagerWorksOnTheViewsAndUnloadsClean)
{
    const QString library = programDir() + QStringLiteral("/plugins/libMaskForge.so");
    ASSERT_TRUE(QFileInfo::exists(library)) << library.toStdString();
    PluginManager* manager = PluginManager::getInstance();
    Function3DPluginBase* plugin = manager->loadFunction3DPlugin(QStringLiteral("MaskForge.dll"));
    ASSERT_TRUE(plugin);
    EXPECT_TRUE(isMapped(library));
    EXPECT_EQ(plugin->GetPluginName(), QStringLiteral("通用分割"));
    EXPECT_EQ(plugin->GetPluginVersion(), QStringLiteral("1.0.0"));

    PluginHost host;
    host.attach(plugin);
    ASSERT_TRUE(plugin->getBottomToolDock());
    const QStringList kinds = {"AIBBoxDrawObj", "AIPointDrawObj", "BrushDrawObj", "ContourRoiDrawObj",
                               "ScribbleDrawObj", "SegComponentPickDrawObj", "SegMaskDrawObj"};
    for (int i = 0; i < 3; ++i) {
        QStringList expected;
        for (const QString& kind : kinds) {
            const QString name = kind + QStringLiteral("_%1").arg(i);
            expected << name;
            ImageDrawObj* object = host.mpr(i)->GetDrawObjManager()->FindDrawObject(name);
            ASSERT_TRUE(object) << name.toStdString();
            EXPECT_EQ(QString::fromLatin1(object->metaObject()->className()), kind);
        }
        EXPECT_EQ(host.names(i), expected);
    }

    // A shortcut on a view: the brush with a new editable mask.
    host.mpr(1)->setFocus();
    QTest::keyClick(host.mpr(1), Qt::Key_B);
    EXPECT_EQ(host.statuses.last(), QStringLiteral("画笔加 (B)"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.topClass(i), QStringLiteral("BrushDrawObj"));
    ASSERT_EQ(plugin->getSegMaskData().size(), 1);
    EXPECT_TRUE(plugin->importSegMask(QStringLiteral("外部"), makeMask(host.volumeImage, 0, 4, 0, 4, 0, 4)));
    EXPECT_EQ(plugin->getSegMaskData()[1].toObject().value("name").toString(), QStringLiteral("外部"));

    // The host deletes the object, then unloads the library.
    delete plugin;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(host.names(i).isEmpty()) << i;
        EXPECT_EQ(host.topClass(i), QString());
    }
    manager->unloadPlugin(QStringLiteral("MaskForge.dll"));
    QApplication::processEvents();
    EXPECT_FALSE(manager->isPluginLoaded(QStringLiteral("MaskForge.dll")));
}
