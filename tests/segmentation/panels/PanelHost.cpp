/*
 * Builds a synthetic CT and ellipsoid masks for the panel tests, and a window that sets a plug-in
 * beside a real view container. The constructor makes the volume and the views; attach() then adds
 * the plug-in, shows the window, and only afterwards hands the views and the volume over. Both
 * generators address voxels through the same kNx, kNy, kNz constants, so their images line up
 * voxel for voxel.
 */
#include "PanelHost.h"

#include "data/DBVolume.h"
#include "plugin/Function3DPluginBase.h"
#include "view3d/MainView.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vtkImageData.h>

#include <cstring>

namespace paneltest {

namespace {

bool inside(double x, double y, double z, double cx, double cy, double cz, double rx, double ry, double rz)
{
    const double dx = (x - cx) / rx, dy = (y - cy) / ry, dz = (z - cz) / rz;
    return dx * dx + dy * dy + dz * dz <= 1.0;
}

} // namespace

vtkSmartPointer<vtkImageData> makeCT()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kNx, kNy, kNz);
    image->SetSpacing(2.0, 2.0, 4.0);
    // With 2 mm spacing the body's axis, voxel (48, 40), lies at patient x = -96 + 48 * 2 = 0 and
    // y = -80 + 40 * 2 = 0.
    image->SetOrigin(-96.0, -80.0, 0.0);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x) {
                short value = -1000;
                // Passing 0 for z and cz drops the third term, so the ellipse runs through every
                // slice; the spine does the same.
                if (inside(x, y, 0, 48, 40, 0, 44, 34, 1e9))
                    value = short(30 + (x * 7 + y * 3 + z) % 20);
                if (inside(x, y, z, 32, 34, 20, 16, 14, 14))
                    value = 60; // liver
                if (inside(x, y, z, 66, 30, 20, 8, 8, 10))
                    value = 45; // spleen
                if (inside(x, y, 0, 48, 64, 0, 6, 6, 1e9))
                    value = 700; // spine
                v[x + kNx * (y + kNy * z)] = value;
            }
    return image;
}

vtkSmartPointer<vtkImageData> makeBlob(vtkImageData* like, double cx, double cy, double cz, double rx, double ry,
                                       double rz)
{
    auto mask = vtkSmartPointer<vtkImageData>::New();
    // The loops below run over the constants, so `like` must have the makeCT() grid.
    mask->SetExtent(like->GetExtent());
    mask->SetSpacing(like->GetSpacing());
    mask->SetOrigin(like->GetOrigin());
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* p = static_cast<unsigned char*>(mask->GetScalarPointer());
    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x)
                p[x + kNx * (y + kNy * z)] = inside(x, y, z, cx, cy, cz, rx, ry, rz) ? 1 : 0;
    return mask;
}

QString screenshotFolder()
{
    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    return folder;
}

PanelHost::PanelHost()
{
    volumeImage = makeCT();
    volume = std::make_unique<DBVolume>(volumeImage, nullptr);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    viewColumn = new QVBoxLayout;
    viewColumn->setSpacing(0);
    row->addLayout(viewColumn, 1);
    container = new MainView(&window);
    container->CreateStandardView();
    viewColumn->addWidget(container, 1);
    window.resize(1500, 900);
}

// Defined here because unique_ptr needs the complete DBVolume to delete it.
PanelHost::~PanelHost() = default;

void PanelHost::attach(Function3DPluginBase* plugin)
{
    plugin->Initialize();
    plugin->setFixedWidth(400);
    // This makes the plug-in a child of the window, so an owner elsewhere must destroy it before
    // the host.
    window.layout()->addWidget(plugin);
    dock = plugin->getBottomToolDock();
    if (dock) {
        viewColumn->addWidget(dock);
        dock->show();
    }
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    container->InitializeWithDBVolume(volume.get());
    QApplication::processEvents();
    plugin->SetMainView(container);
    plugin->OnNewDataLoaded();
    plugin->SetDBVolume(volume.get());
    QApplication::processEvents();
}

} // namespace paneltest
