// The painting tests' fixture: a real view container with the plug-in's tools, showing a volume
// with a bright L-shaped block that was written as a DICOM series and read back by the volume
// loading worker, either 0.5 x 0.5 x 2 mm with the identity direction or oblique.
#pragma once

#include "MaskForge.h"

#include "BrushDrawObj.h"
#include "ContourFill.h"
#include "ContourRoiDrawObj.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "MprVoxelMap.h"
#include "PluginHost.h"
#include "SegMaskDrawObj.h"
#include "SegmentationViewModel.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/MprGeometry.h"

#include <QApplication>
#include <QImage>
#include <QString>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cmath>
#include <memory>
#include <set>

namespace paintingtest {

using namespace plugintest;

using Voxel = std::array<int, 3>;

struct Grid
{
    int dims[3];
    double spacing[3];
    double rotZ, rotX; // direction: rotation about z, then about x (radians)
};

constexpr Grid kIdentity = {{40, 32, 12}, {0.5, 0.5, 2.0}, 0.0, 0.0};
constexpr Grid kOblique = {{30, 26, 14}, {0.8, 0.7, 1.5}, 0.3, 0.2};

inline bool inL(const Grid& g, int x, int y, int z)
{
    const int x0 = g.dims[0] / 4, x1 = g.dims[0] * 3 / 4, y0 = g.dims[1] / 4, y1 = g.dims[1] * 3 / 4;
    const int z0 = g.dims[2] / 4, z1 = g.dims[2] * 3 / 4;
    if (x < x0 || x > x1 || y < y0 || y > y1 || z < z0 || z > z1)
        return false;
    return !(x > (x0 + x1) / 2 && y > (y0 + y1) / 2);
}

// The L volume of `oblique ? kOblique : kIdentity`, written as a DICOM series (files in shuffled
// order) and loaded by the volume loading worker once per program; checked against the grid
// (dimensions, spacing, direction, every voxel's value). A failure leaves the image null.
struct LoadedSeries
{
    vtkSmartPointer<vtkImageData> image;
    std::unique_ptr<DBDataset> dataset;
    QString failure;
};
const LoadedSeries& loadLSeries(bool oblique);

// A mask on the grid of `like` holding the L's voxels.
vtkSmartPointer<vtkImageData> maskOfL(vtkImageData* like, const Grid& g);

class Painting : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        grid = GetParam() ? kOblique : kIdentity;
        const LoadedSeries& series = loadLSeries(GetParam());
        ASSERT_TRUE(series.image) << series.failure.toStdString();
        host.volumeImage = series.image;
        host.volume = std::make_unique<DBVolume>(series.image, series.dataset.get());
        plugin = std::make_unique<MaskForge>();
        host.attach(plugin.get());
        masks = plugin->getViewModel()->maskManager();
    }
    void TearDown() override { plugin.reset(); }

    template <class T>
    T* object(const char* kind, int view) const
    {
        return qobject_cast<T*>(
            host.mpr(view)->GetDrawObjManager()->FindDrawObject(QString::fromLatin1(kind) + QString::number(view)));
    }
    std::uint8_t* editVoxels() const { return maskforge::maskVoxels(masks->editMaskData()); }
    std::set<Voxel> setVoxels() const
    {
        std::set<Voxel> out;
        const std::uint8_t* p = editVoxels();
        for (int z = 0; z < grid.dims[2]; ++z)
            for (int y = 0; y < grid.dims[1]; ++y)
                for (int x = 0; x < grid.dims[0]; ++x)
                    if (p[x + grid.dims[0] * (y + grid.dims[1] * z)])
                        out.insert({x, y, z});
        return out;
    }
    bool insideGrid(const Voxel& v) const
    {
        return v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && v[0] < grid.dims[0] && v[1] < grid.dims[1] && v[2] < grid.dims[2];
    }
    static void zoomAboutMiddle(MPRView* view, double zoom)
    {
        view->SetZoom(zoom);
        const double w = view->GetSliceWidth() * view->GetSlicePixelSpacingX() * zoom;
        const double h = view->GetSliceHeight() * view->GetSlicePixelSpacingY() * zoom;
        view->SetOffset(QPoint(int(view->width() / 2 - w / 2), int(view->height() / 2 - h / 2)));
        view->update();
        QApplication::processEvents();
    }
    void rotate(MPRView* view, double angle)
    {
        double m[16];
        view->Getmv(m);
        const double axis[3] = {0.6, 0.8, 0.0};
        mprTurnRows(m, axis, angle);
        view->Setmv(m);
        QApplication::processEvents();
    }
    // Lit overlay pixels against bright MPR pixels; a pixel may differ only where the MPR image
    // itself changes within one pixel. Returns the number of lit pixels.
    int compareOverlayWithImage(int index)
    {
        MPRView* view = host.mpr(index);
        SegMaskDrawObj* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", index);
        const QImage& image = overlay->overlayImage();
        const int w = view->GetSliceWidth(), h = view->GetSliceHeight();
        // A turned plane's overlay has f x f sub-pixels per image pixel: the one holding the
        // pixel's centre is compared.
        const int f = overlay->overlayRefinement();
        EXPECT_EQ(image.width(), w * f);
        EXPECT_EQ(image.height(), h * f);
        const short* pixels = view->GetLastSliceBuffer();
        if (image.width() != w * f || image.height() != h * f || !pixels)
            return 0;
        const auto bright = [&](int i, int j) { return pixels[i + j * w] > 0; };
        int lit = 0, bad = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const bool on = image.constScanLine(j * f + f / 2)[4 * (i * f + f / 2) + 3] != 0;
                lit += on;
                if (on == bright(i, j))
                    continue;
                bool edge = false;
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di)
                        if (i + di >= 0 && j + dj >= 0 && i + di < w && j + dj < h)
                            edge = edge || bright(i + di, j + dj) == on;
                bad += !edge;
            }
        EXPECT_EQ(bad, 0) << "view " << index;
        return lit;
    }

    // Brute force for a contour of widget points on `view`: the voxels of every half-pixel sample
    // inside the polygon and the widget (`expected`), and those of the samples within about 1 px
    // of the outline (`uncertain`, which may go either way).
    void contourVoxels(MPRView* view, const std::vector<QPoint>& points, std::set<Voxel>& expected,
                       std::set<Voxel>& uncertain) const
    {
        for (int l = 0; l < 2 * view->GetSliceHeight(); ++l)
            for (int k = 0; k < 2 * view->GetSliceWidth(); ++k) {
                double x = k * 0.5, y = l * 0.5;
                view->MprImageToWindow(x, y);
                int voxel[3];
                if (!mprImageToVoxel(view, k * 0.5, l * 0.5, voxel) || !insideGrid({voxel[0], voxel[1], voxel[2]}))
                    continue;
                if (x < -0.5 || y < -0.5 || x >= view->width() - 0.5 || y >= view->height() - 0.5)
                    continue;
                const bool inside = contourContains(points, x, y);
                bool near = false;
                for (double dy : {-1.5, 0.0, 1.5})
                    for (double dx : {-1.5, 0.0, 1.5})
                        near = near || contourContains(points, x + dx, y + dy) != inside;
                if (near)
                    uncertain.insert({voxel[0], voxel[1], voxel[2]});
                else if (inside)
                    expected.insert({voxel[0], voxel[1], voxel[2]});
            }
    }
    // The overlay pixels of view `index` that are not transparent.
    int litPixels(int index) const
    {
        const QImage& image = object<SegMaskDrawObj>("SegMaskDrawObj_", index)->overlayImage();
        int n = 0;
        for (int j = 0; j < image.height(); ++j)
            for (int i = 0; i < image.width(); ++i)
                n += image.constScanLine(j)[4 * i + 3] != 0;
        return n;
    }
    // Waits until every view's overlay has composed the changes noted: its refresh (100 ms after
    // an edit) has come and so has the paint that composes them. A loaded machine may take far
    // longer than that.
    bool overlaysSettle(int timeoutMs = 5000) const
    {
        return QTest::qWaitFor(
            [this] {
                for (int view = 0; view < 3; ++view) {
                    const SegMaskDrawObj* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", view);
                    if (overlay->waitsToCompose())
                        return false;
                    for (const QTimer* timer : overlay->findChildren<QTimer*>())
                        if (timer->isActive())
                            return false;
                }
                return true;
            },
            timeoutMs);
    }
    std::size_t voxelCount() const { return std::size_t(grid.dims[0]) * grid.dims[1] * grid.dims[2]; }

    Grid grid{};
    PluginHost host;
    std::unique_ptr<MaskForge> plugin;
    MaskManager* masks = nullptr;
};

} // namespace paintingtest
