// The plug-in library loaded through the plug-in manager from the program folder's "plugins/",
// as the workstation loads it: its side panel at the right and its bottom tool dock under the
// views, read only through Qt's object tree (the test holds none of the plug-in's classes).
#include "PanelHost.h"

#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "view3d/MainView.h"

#include <QApplication>
#include <QLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace paneltest;

namespace {

QString classOf(const QObject* object)
{
    return object ? QString::fromLatin1(object->metaObject()->className()) : QString();
}

} // namespace

TEST(SegmentationPanelModule, LoadedPluginShowsItsPanelBesideAndItsDockUnderTheViews)
{
    PluginManager* manager = PluginManager::getInstance();
    Function3DPluginBase* plugin = manager->loadFunction3DPlugin(QStringLiteral("MaskForge.dll"));
    ASSERT_TRUE(plugin);
    {
        PanelHost host;
        host.attach(plugin);
        QWidget* panel = plugin->findChild<QWidget*>(QStringLiteral("SegmentationPanel"));
        ASSERT_TRUE(panel);
        QStringList order;
        for (int i = 0; i < panel->layout()->count(); ++i)
            order << classOf(panel->layout()->itemAt(i)->widget());
        EXPECT_EQ(order, (QStringList{"QLabel", "MaskListWidget", "ContextPropertyPanel", "AIPreviewDrawer", "QWidget",
                                      "QScrollArea", "QWidget", "VREditToolWidget"}));

        ASSERT_TRUE(host.dock);
        EXPECT_EQ(classOf(host.dock), QStringLiteral("BottomToolDock"));
        EXPECT_TRUE(host.dock->isVisible());
        EXPECT_EQ(host.dock->height(), 44);
        QStringList row;
        for (int i = 0; i < host.dock->layout()->count(); ++i)
            if (QWidget* widget = host.dock->layout()->itemAt(i)->widget())
                row << widget->objectName();
        EXPECT_EQ(row, (QStringList{"dockGroup0", "dockSeparator", "dockGroup1", "dockSeparator", "dockGroup2",
                                    "dockSeparator", "dockGroup3", "dockSeparator", "dockGroup4"}));
        EXPECT_GE(host.dock->mapTo(&host.window, QPoint(0, 0)).y(),
                  host.container->mapTo(&host.window, QPoint(0, host.container->height())).y());

        // The AI point button checks itself through the view model and shows the AI page.
        auto* point = host.dock->findChild<QPushButton*>(QStringLiteral("aiInput_point"));
        ASSERT_TRUE(point);
        EXPECT_EQ(point->text(), QStringLiteral("AI点"));
        QTest::mouseClick(point, Qt::LeftButton);
        EXPECT_TRUE(point->isChecked());
        auto* pages = panel->findChild<QStackedWidget*>();
        ASSERT_TRUE(pages);
        EXPECT_EQ(classOf(pages->currentWidget()), QStringLiteral("AIParamWidget"));
        QTest::qWait(200);
        EXPECT_TRUE(host.window.grab().save(screenshotFolder() + QStringLiteral("/segmentation_panel_module.png")));
        delete plugin; // the host deletes the object before its window goes
    }
    manager->unloadPlugin(QStringLiteral("MaskForge.dll"));
    QApplication::processEvents();
}
