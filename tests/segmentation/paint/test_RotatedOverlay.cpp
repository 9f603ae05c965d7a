// The mask overlay as the user sees it on MPR views turned about their vertical axis: a block of
// its own intensity in a synthetic anisotropic volume and a mask of exactly its voxels, the view
// grabbed once with the mask hidden (the block's outline in the picture) and once shown (the
// overlay's pixels), compared on the screen at the view's zoom. Screenshots of each case go to
// $ZEROVA_SCREENSHOT_DIR when it is set.
#include "MaskForge.h"

#include "MaskManager.h"
#include "PluginHost.h"
#include "SegmentationViewModel.h"

#include "data/DBVolume.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/MprGeometry.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <vtkImageData.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace plugintest;

namespace {

constexpr int kDims[3] = {96, 88, 40};
constexpr double kSpacing[3] = {0.8, 0.8, 2.5};
constexpr int kBlockFirst[3] = {30, 26, 12};
constexpr int kBlockLast[3] = {63, 61, 27};
constexpr short kBlockValue = 1000;

vtkSmartPointer<vtkImageData> blockVolume()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kDims[0], kDims[1], kDims[2]);
    image->SetSpacing(kSpacing[0], kSpacing[1], kSpacing[2]);
    image->SetOrigin(-30.0, 12.0, 40.0);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    for (int z = 0; z < kDims[2]; ++z)
        for (int y = 0; y < kDims[1]; ++y)
            for (int x = 0; x < kDims[0]; ++x) {
                const bool inside = x >= kBlockFirst[0] && x <= kBlockLast[0] && y >= kBlockFirst[1] &&
                                    y <= kBlockLast[1] && z >= kBlockFirst[2] && z <= kBlockLast[2];
                v[x + kDims[0] * (y + kDims[1] * z)] = inside ? kBlockValue : 0;
            }
    return image;
}

struct ScreenComparison
{
    int block = 0;      // screen pixels of the block in the picture
    int lit = 0;        // screen pixels the overlay changes
    int litAway = 0;    // lit pixels farther than 1 px from the block (corners aside)
    int cornerAway = 0; // lit pixels at a corner of the block 2 or 3 px from it
    int cornerReach = 0; // how far from a corner along its edges that may be
    int blockBare = 0;  // block pixels farther than 1 px from any lit pixel
};

// Pixels of `set` (width x height) within `reach` pixels (the square neighbourhood) of (x, y).
bool nearSet(const std::vector<char>& set, int width, int height, int x, int y, int reach = 1)
{
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px >= 0 && py >= 0 && px < width && py < height && set[std::size_t(py) * width + px])
                return true;
        }
    return false;
}

class RotatedOverlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.volumeImage = blockVolume();
        host.volume = std::make_unique<DBVolume>(host.volumeImage, nullptr);
        host.window.resize(1500, 1000);
        plugin = std::make_unique<MaskForge>();
        host.attach(plugin.get());
        masks = plugin->getViewModel()->maskManager();
        const int index = masks->addMaskFromImage(
            QStringLiteral("block"),
            makeMask(host.volumeImage, kBlockFirst[0], kBlockLast[0], kBlockFirst[1], kBlockLast[1], kBlockFirst[2],
                     kBlockLast[2]),
            QColor(0, 255, 0));
        ASSERT_EQ(index, 0);
        masks->setMaskOpacity(0, 255);
        QApplication::processEvents();
    }
    void TearDown() override { plugin.reset(); }

    // Turns view `index` about its own vertical axis by `degrees` (through the volume's centre,
    // which lies in the block).
    void turn(MPRView* view, double degrees)
    {
        view->ResetView();
        double m[16];
        view->Getmv(m);
        const double vertical[3] = {m[4], m[5], m[6]};
        mprTurnRows(m, vertical, degrees * M_PI / 180.0);
        view->Setmv(m);
        // A window that maps background and block linearly: half way between their greys is
        // where the picture's samples are half way between their values.
        view->SetDefaultWidthCenter(kBlockValue, kBlockValue / 2);
        view->UpdataImageWwCc();
        QApplication::processEvents();
    }

    QImage grab(MPRView* view)
    {
        view->repaint();
        QApplication::processEvents();
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    ScreenComparison compare(MPRView* view, const QString& name)
    {
        masks->setMaskVisible(0, false);
        const QImage bare = grab(view);
        masks->setMaskVisible(0, true);
        QTest::qWait(150);
        const QImage shown = grab(view);
        ScreenComparison result;
        if (bare.size() != shown.size())
            return result;
        const int w = bare.width(), h = bare.height();
        // The block's outline in the picture: half way between the background's grey (a corner
        // of the picture) and the block's own (the brightest grey of the picture).
        const QRectF target = view->GetImageTarget();
        const QRect inside = target.toAlignedRect().adjusted(3, 3, -3, -3) & QRect(4, 4, w - 8, h - 8);
        const int backgroundGrey = qGray(bare.pixel(inside.topLeft()));
        int blockGrey = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                blockGrey = std::max(blockGrey, qGray(bare.pixel(x, y)));
        EXPECT_GT(blockGrey, backgroundGrey + 60) << name.toStdString();
        std::vector<char> block(std::size_t(w) * h, 0), lit(std::size_t(w) * h, 0);
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QRgb b = bare.pixel(x, y), s = shown.pixel(x, y);
                block[std::size_t(y) * w + x] = qGray(b) * 2 >= blockGrey + backgroundGrey;
                lit[std::size_t(y) * w + x] = std::abs(qRed(b) - qRed(s)) + std::abs(qGreen(b) - qGreen(s)) +
                                                  std::abs(qBlue(b) - qBlue(s)) > 24;
            }
        // The block is the bright region that the overlay touches: texts and the scale of the
        // view are bright too, but apart from it.
        std::vector<char> region(block.size(), 0);
        std::vector<std::size_t> pending;
        for (std::size_t at = 0; at < block.size(); ++at)
            if (block[at] && lit[at]) {
                region[at] = 1;
                pending.push_back(at);
            }
        while (!pending.empty()) {
            const std::size_t at = pending.back();
            pending.pop_back();
            const int x = int(at % w), y = int(at / w);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int px = x + dx, py = y + dy;
                    const std::size_t next = std::size_t(py) * w + px;
                    if (px >= 0 && py >= 0 && px < w && py < h && block[next] && !region[next]) {
                        region[next] = 1;
                        pending.push_back(next);
                    }
                }
        }
        // The section of the block is a rectangle on these planes. At its corners the picture's
        // interpolation rounds the outline (the corner pixel takes a quarter of the block's grey
        // from its two edges, less where an edge's ramp is wide); the voxels' square corner may
        // lie up to two pixels further there.
        int left = w, right = -1, top = h, bottom = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (lit[std::size_t(y) * w + x]) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        // The rounding reaches about one image pixel along each edge from the corner.
        const int reach = std::max(2, int(std::ceil(std::max(target.width() / view->GetSliceWidth(),
                                                             target.height() / view->GetSliceHeight()))));
        result.cornerReach = reach;
        const auto atCorner = [&](int x, int y) {
            return (x - left <= reach || right - x <= reach) && (y - top <= reach || bottom - y <= reach);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t at = std::size_t(y) * w + x;
                result.block += region[at];
                result.lit += lit[at];
                if (lit[at] && !nearSet(block, w, h, x, y)) {
                    if (atCorner(x, y) && nearSet(block, w, h, x, y, 3))
                        ++result.cornerAway;
                    else
                        ++result.litAway;
                }
                if (region[at] && !nearSet(lit, w, h, x, y))
                    ++result.blockBare;
            }
        const QString folder = qEnvironmentVariable("ZEROVA_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            bare.save(folder + QStringLiteral("/rotated_overlay_%1_bare.png").arg(name));
            shown.save(folder + QStringLiteral("/rotated_overlay_%1_shown.png").arg(name));
        }
        return result;
    }

    PluginHost host;
    std::unique_ptr<MaskForge> plugin;
    MaskManager* masks = nullptr;
};

} // namespace

TEST_F(RotatedOverlay, TheOverlayOfABlockLiesOnTheBlockOnTurnedViews)
{
    struct Case { int view; double degrees; double zoom; };
    std::vector<Case> cases;
    for (int view = 0; view < 3; ++view) {
        for (double degrees : {0.0, 10.0, 25.0, 45.0})
            cases.push_back({view, degrees, 1.0});
        cases.push_back({view, 25.0, 1.4}); // zoomed in after the overlay was built
    }
    for (const Case& c : cases) {
        const QString name = QStringLiteral("view%1_%2deg%3").arg(c.view).arg(int(c.degrees))
                                 .arg(c.zoom > 1.0 ? QStringLiteral("_zoomed") : QString());
        SCOPED_TRACE(name.toStdString());
        MPRView* view = host.mpr(c.view);
        turn(view, c.degrees);
        if (c.zoom > 1.0) {
            const double zoom = view->GetZoom() * c.zoom;
            view->SetZoom(zoom);
            const double w = view->GetSliceWidth() * view->GetSlicePixelSpacingX() * zoom;
            const double h = view->GetSliceHeight() * view->GetSlicePixelSpacingY() * zoom;
            view->SetOffset(QPoint(int(view->width() / 2 - w / 2), int(view->height() / 2 - h / 2)));
            view->repaint();
            QTest::qWait(50);
        }
        const ScreenComparison r = compare(view, name);
        EXPECT_GT(r.block, 2000);
        EXPECT_GT(r.lit, 2000);
        EXPECT_EQ(r.litAway, 0) << "lit " << r.lit << " block " << r.block;
        EXPECT_LE(r.cornerAway, 4 * r.cornerReach) << "lit " << r.lit << " block " << r.block;
        EXPECT_EQ(r.blockBare, 0) << "lit " << r.lit << " block " << r.block;
    }
}
