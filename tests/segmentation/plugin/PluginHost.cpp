/*
 * Builds a window with a small synthetic volume and takes a plug-in through the calls a host
 * makes, then reports which draw objects it has put on the views. The constructor makes the
 * volume, the window and its line edit; a view container comes from createContainer(), which
 * attach() calls itself if no container is set yet. names() and topClass() find their view through
 * managerOf() and give an empty answer when there is no container.
 */
#include "PluginHost.h"

#include "data/DBVolume.h"
#include "plugin/Function3DPluginBase.h"
#include "view2d/DrawObjManager.h"
#include "view2d/ImageDrawObj.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkMatrix3x3.h>

#include <cmath>
#include <cstring>

namespace plugintest {

vtkSmartPointer<vtkImageData> makeVolumeImage()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kNx, kNy, kNz);
    image->SetSpacing(0.8, 0.7, 1.5);
    image->SetOrigin(-12.0, 40.0, 7.5);
    // Turns the grid by 0.3 rad about z, so voxel x and y do not run along the world axes and code
    // that ignores the direction matrix gets other positions.
    const double c = std::cos(0.3), s = std::sin(0.3);
    const double direction[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    image->SetDirectionMatrix(direction);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    // Spreads the values over -100 to 299: voxel 0 gets -100, voxel 1 gets -63, voxel 11 gets 407
    // % 400 - 100 = -93.
    for (int i = 0; i < kNx * kNy * kNz; ++i)
        v[i] = short((i * 37) % 400 - 100);
    return image;
}

vtkSmartPointer<vtkImageData> makeMask(vtkImageData* like, int x0, int x1, int y0, int y1, int z0, int z1,
                                       unsigned char value)
{
    auto mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetExtent(like->GetExtent());
    mask->SetSpacing(like->GetSpacing());
    mask->SetOrigin(like->GetOrigin());
    mask->SetDirectionMatrix(like->GetDirectionMatrix()->GetData());
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    int d[3];
    mask->GetDimensions(d);
    auto* p = static_cast<unsigned char*>(mask->GetScalarPointer());
    // AllocateScalars leaves the voxels uninitialised, so everything outside the box has to be
    // cleared here.
    std::memset(p, 0, std::size_t(d[0]) * d[1] * d[2]);
    // Both ends of each range are included and none is checked against the grid. On a 20 x 16 x 12
    // grid voxel (4, 2, 1) is at 4 + 20 * (2 + 16 * 1) = 364.
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                p[x + d[0] * (y + d[1] * z)] = value;
    return mask;
}

PluginHost::PluginHost()
{
    volumeImage = makeVolumeImage();
    volume = std::make_unique<DBVolume>(volumeImage, nullptr);
    auto* layout = new QHBoxLayout(&window);
    lineEdit = new QLineEdit(&window);
    layout->addWidget(lineEdit);
    window.resize(1200, 700);
}

PluginHost::~PluginHost() = default;

MainView* PluginHost::createContainer()
{
    auto* view = new MainView(&window);
    view->CreateStandardView();
    window.layout()->addWidget(view);
    view->setMinimumSize(700, 500);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Focus tests need the window to be the active one (no window manager under Xvfb).
    QApplication::setActiveWindow(&window);
    view->InitializeWithDBVolume(volume.get());
    QApplication::processEvents();
    // The first container stays the current one; a test that builds a second must set `container`
    // itself to make mpr() and names() look at it.
    if (!container)
        container = view;
    return view;
}

void PluginHost::attach(Function3DPluginBase* plugin)
{
    // With the plug-in as context the connection ends when it is deleted; the lambda uses this
    // host, which must therefore outlive the plug-in's last message.
    QObject::connect(plugin, &Function3DPluginBase::statusMessage, plugin,
                     [this](const QString& text) { statuses << text; });
    plugin->Initialize();
    window.layout()->addWidget(plugin);
    if (!container)
        createContainer();
    plugin->SetMainView(container);
    plugin->OnNewDataLoaded();
    plugin->SetDBVolume(volume.get());
    QApplication::processEvents();
}

MPRView* PluginHost::mpr(int index) const
{
    return container ? container->GetMPRView(index) : nullptr;
}

namespace {

DrawObjManager* managerOf(const PluginHost& host, int index)
{
    if (!host.container)
        return nullptr;
    if (index < 0)
        return host.container->GetView3D() ? host.container->GetView3D()->GetDrawObjManager() : nullptr;
    return host.mpr(index) ? host.mpr(index)->GetDrawObjManager() : nullptr;
}

} // namespace

QStringList PluginHost::names(int index) const
{
    QStringList list;
    DrawObjManager* manager = managerOf(*this, index);
    // Objects are matched by looking up each known name and comparing pointers, so an object
    // registered under a name missing from this list is not reported. For view 1 "BrushDrawObj_%1"
    // becomes "BrushDrawObj_1".
    for (int i = 0; manager && i < manager->GetDrawObjectCount(); ++i)
        for (const QString& name :
             {QStringLiteral("SegMaskDrawObj_%1"), QStringLiteral("BrushDrawObj_%1"), QStringLiteral("ContourRoiDrawObj_%1"),
              QStringLiteral("SegComponentPickDrawObj_%1"), QStringLiteral("AIBBoxDrawObj_%1"),
              QStringLiteral("AIPointDrawObj_%1"), QStringLiteral("ScribbleDrawObj_%1"),
              QStringLiteral("ComponentHighlight_%1"), QStringLiteral("ComponentHighlight2D"),
              QStringLiteral("SegPickFloodFillPoint")}) {
            const QString full = name.contains(QLatin1String("%1")) ? name.arg(index) : name;
            if (manager->GetDrawObject(i) == manager->FindDrawObject(full) && !list.contains(full))
                list << full;
        }
    // Makes the result independent of the order of registration, so tests can compare whole lists.
    list.sort();
    return list;
}

QString PluginHost::topClass(int index) const
{
    DrawObjManager* manager = managerOf(*this, index);
    ImageDrawObj* top = manager ? manager->GetTopDrawObject() : nullptr;
    return top ? QString::fromLatin1(top->metaObject()->className()) : QString();
}

} // namespace plugintest
