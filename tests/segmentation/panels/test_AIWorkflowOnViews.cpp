// The AI segmentation from the MPR views end to end, under Xvfb: the plug-in object with its side
// panel on a real view container, the stand-in models of the AI tests (their decoders answer
// "bright inside the prompt"), and a phantom with a bright block. Box, point and scribble input
// through the views' own mouse and key events; the preview checked voxel by voxel on the
// prompted plane and slice; keep, merge with undo, deferred discard; propagation and cancel;
// post-processing against the mask algorithms; the tool-change guard with its questions answered
// by a timer; the organ controls and the organ list on a test label map; the three views' mask
// overlays after each kind of mask change, composed whole only when the change did not say where
// it wrote; and screenshots (build/test-screenshots/
// segmentation_ai_workflow.png, segmentation_kept_propagation.png) to be looked at.
#include "MaskForge.h"

#include "AIBBoxDrawObj.h"
#include "AIPointDrawObj.h"
#include "AIPreviewDrawer.h"
#include "BottomToolDock.h"
#include "ContourRoiDrawObj.h"
#include "AIPreviewAssembly.h"
#include "AITestSupport.h"
#include "MaskComponents.h"
#include "MaskEntry.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "MaskMorphology.h"
#include "PanelHost.h"
#include "ScribbleDrawObj.h"
#include "SegMaskDrawObj.h"
#include "SegmentationPanel.h"
#include "SegmentationViewModel.h"
#include "TestSupport.h"

#include "data/DBVolume.h"
#include "foundation/BackgroundPool.h"
#include "data/VolumeFileWriter.h"
#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vtkImageData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using namespace paneltest;
using VM = SegmentationViewModel;

namespace {

// 64 x 48 x 32 voxels of 1 mm: a bright block (HU 1000) x 20..40, y 10..30, z 8..24 with a dark
// hole x 27..32, y 17..22 through it, and a small bright block x 45..49, y 12..16, z 8..24.
constexpr int kX = 64, kY = 48, kZ = 32;

bool bright(int x, int y, int z)
{
    if (z < 8 || z > 24)
        return false;
    const bool block = x >= 20 && x <= 40 && y >= 10 && y <= 30 && !(x >= 27 && x <= 32 && y >= 17 && y <= 22);
    const bool small = x >= 45 && x <= 49 && y >= 12 && y <= 16;
    return block || small;
}

vtkSmartPointer<vtkImageData> phantom()
{
    auto image = aitest::makeVolume(kX, kY, kZ, -1000);
    auto* p = static_cast<short*>(image->GetScalarPointer());
    for (int z = 0; z < kZ; ++z)
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x)
                if (bright(x, y, z))
                    p[x + kX * (y + kY * z)] = 1000;
    return image;
}

// An 8-bit mask on the phantom's grid: the box [x0, x1] x [y0, y1] x [z0, z1].
vtkSmartPointer<vtkImageData> boxMask(vtkImageData* like, int x0, int x1, int y0, int y1, int z0, int z1)
{
    auto mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetExtent(like->GetExtent());
    mask->SetSpacing(like->GetSpacing());
    mask->SetOrigin(like->GetOrigin());
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* p = static_cast<uint8_t*>(mask->GetScalarPointer());
    for (int z = 0; z < kZ; ++z)
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x)
                p[x + kX * (y + kY * z)] = x >= x0 && x <= x1 && y >= y0 && y <= y1 && z >= z0 && z <= z1;
    return mask;
}

// Volume axes of a plane's (u, v) and slice.
void axesOf(int plane, int& uAxis, int& vAxis, int& sAxis)
{
    uAxis = plane == 2 ? 1 : 0;
    vAxis = plane == 0 ? 1 : 2;
    sAxis = 2 - plane;
}

std::array<int, 3> voxelOf(int plane, int u, int v, int slice)
{
    int ua, va, sa;
    axesOf(plane, ua, va, sa);
    std::array<int, 3> voxel{};
    voxel[std::size_t(ua)] = u;
    voxel[std::size_t(va)] = v;
    voxel[std::size_t(sa)] = slice;
    return voxel;
}

uint8_t at(vtkImageData* image, const std::array<int, 3>& v)
{
    return static_cast<const uint8_t*>(image->GetScalarPointer())[v[0] + kX * (v[1] + kY * v[2])];
}

// Differences of a preview from `expected` on slice `slice` of `plane` (voxels farther than
// `tolerance` from a border of the in-plane rectangle [u0, u1] x [v0, v1] only), and the set
// voxels on any other slice.
struct Comparison {
    int wrongInside = 0;
    int setElsewhere = 0;
    int set = 0;
};
Comparison compare(vtkImageData* preview, int plane, int slice, const std::function<bool(int, int, int)>& expected,
                   int tolerance = 1)
{
    Comparison out;
    int ua, va, sa;
    axesOf(plane, ua, va, sa);
    for (int z = 0; z < kZ; ++z)
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x) {
                const std::array<int, 3> v{x, y, z};
                const bool set = at(preview, v) != 0;
                out.set += set;
                if (v[std::size_t(sa)] != slice) {
                    out.setElsewhere += set;
                    continue;
                }
                // Only voxels whose whole neighbourhood agrees on the expectation are judged.
                bool steady = true;
                const bool want = expected(x, y, z);
                for (int du = -tolerance; du <= tolerance && steady; ++du)
                    for (int dv = -tolerance; dv <= tolerance && steady; ++dv) {
                        std::array<int, 3> n = v;
                        n[std::size_t(ua)] += du;
                        n[std::size_t(va)] += dv;
                        steady = expected(n[0], n[1], n[2]) == want;
                    }
                if (steady && set != want)
                    ++out.wrongInside;
            }
    return out;
}

QString modelFolder(bool organ = false)
{
    const QString dir = aitest::modelsDir() + QStringLiteral("/../installs/workflow%1").arg(organ);
    QDir(dir).removeRecursively();
    QStringList files{aitest::kLiteEncoder, aitest::kLiteDecoder, aitest::kSam2Encoder, aitest::kSam2Decoder};
    if (organ)
        files << aitest::kOrgan;
    for (const QString& file : files)
        EXPECT_TRUE(aitest::copyFile(aitest::modelPath(file), dir + QLatin1Char('/') + file));
    return dir;
}

bool waitUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

// Answers the next modal question with `answer` once it shows; its text lands in `text`.
void answerNextQuestion(QMessageBox::StandardButton answer, QString* text)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, answer, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        if (text)
            *text = box->windowTitle() + QLatin1Char('|') + box->text();
        box->button(answer)->click();
    });
    poll->start();
}

// The facts the mask manager keeps of a mask (set voxels, their extent, the slices of constant z
// holding them) are those of its voxels, read here in full.
void expectKnownFactsRead(const MaskEntry* entry)
{
    ASSERT_TRUE(entry && entry->image);
    ASSERT_TRUE(entry->known.known()) << "the facts are not known";
    int dims[3];
    entry->image->GetDimensions(dims);
    const auto* voxels = static_cast<const std::uint8_t*>(entry->image->GetScalarPointer());
    qint64 set = 0;
    maskforge::VoxelBounds extent;
    std::vector<std::uint8_t> zSlices(std::size_t(dims[2]), 0);
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[0]; ++x)
                if (voxels[x + std::size_t(dims[0]) * (y + std::size_t(dims[1]) * z)]) {
                    ++set;
                    extent.add(x, y, z);
                    zSlices[std::size_t(z)] = 1;
                }
    EXPECT_EQ(entry->known.setVoxels, set);
    EXPECT_EQ((std::array<int, 6>{entry->known.extent.x0, entry->known.extent.x1, entry->known.extent.y0,
                                  entry->known.extent.y1, entry->known.extent.z0, entry->known.extent.z1}),
              (std::array<int, 6>{extent.x0, extent.x1, extent.y0, extent.y1, extent.z0, extent.z1}));
    EXPECT_EQ(entry->known.zSlices, zSlices);
}

class AIWorkflow : public ::testing::Test
{
protected:
    AIWorkflow() : AIWorkflow(phantom()) {}
    explicit AIWorkflow(vtkSmartPointer<vtkImageData> study)
    {
        host.volumeImage = study;
        host.volume = std::make_unique<DBVolume>(host.volumeImage, nullptr);
        host.attach(plugin.get());
        loaded = model()->loadAIModels(modelFolder());
    }
    ~AIWorkflow() override { plugin.reset(); }

    SegmentationPanel* panel() const { return plugin->getPanel(); }
    VM* model() const { return plugin->getViewModel(); }
    MaskManager* masks() const { return model()->maskManager(); }
    AIPreviewDrawer* drawer() const { return panel()->previewDrawer(); }
    MPRView* view(int index) const { return host.container->GetMPRView(index); }
    template <class T>
    T* object(const char* kind, int index) const
    {
        return qobject_cast<T*>(
            view(index)->GetDrawObjManager()->FindDrawObject(QString::fromLatin1(kind) + QString::number(index)));
    }

    // The widget position of voxel (u, v) on the view's current slice, through the inverse
    // conversions (index -> patient -> MPR image -> window).
    QPoint widgetOf(MPRView* mpr, int u, int v) const
    {
        const std::array<int, 3> voxel = voxelOf(mpr->GetPlaneMode(), u, v, VM::getMprSliceIndex(mpr));
        const double index[3] = {double(voxel[0]), double(voxel[1]), double(voxel[2])};
        double device[3], x = 0, y = 0;
        mpr->IndexToDevice(index, device);
        EXPECT_TRUE(mpr->DeviceToMprImage(device, x, y));
        EXPECT_TRUE(mpr->MprImageToWindow(x, y));
        return QPoint(int(std::lround(x)), int(std::lround(y)));
    }
    void toSlice(MPRView* mpr, int slice)
    {
        mpr->SetCurSliceNum(slice);
        QApplication::processEvents();
        ASSERT_EQ(VM::getMprSliceIndex(mpr), slice);
    }
    void drag(MPRView* mpr, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(mpr, button, {}, from);
        const QPoint middle = (from + to) / 2;
        QMouseEvent move(QEvent::MouseMove, middle, mpr->mapToGlobal(middle), Qt::NoButton, button, {});
        QApplication::sendEvent(mpr, &move);
        QMouseEvent last(QEvent::MouseMove, to, mpr->mapToGlobal(to), Qt::NoButton, button, {});
        QApplication::sendEvent(mpr, &last);
        QTest::mouseRelease(mpr, button, {}, to);
    }
    // A box prompt dragged from (u1, v1) to (u2, v2) on the view's current slice; true when a
    // new preview (or a replaced one) is pending afterwards.
    bool boxPrompt(int viewIndex, int u1, int v1, int u2, int v2)
    {
        model()->setTool(VM::TOOL_AI_BBOX);
        QSignalSpy ready(model(), &VM::aiPreviewReady);
        drag(view(viewIndex), widgetOf(view(viewIndex), u1, v1), widgetOf(view(viewIndex), u2, v2));
        return waitUntil([&] { return !ready.isEmpty() && masks()->hasPreviewMask() && drawer()->hasPendingPreview(); });
    }
    // The preview outline of every view reads the shown preview only on the slices of `plane`
    // recorded as written, exactly `slices`, and misses nothing it holds: the outline read on
    // those slices alone equals one read over the whole plane of each view.
    void expectOutlinesReadOnly(int plane, const std::vector<int>& slices)
    {
        vtkImageData* shown = model()->aiPreview();
        ASSERT_TRUE(shown);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "view " << i);
            auto* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", i);
            ASSERT_TRUE(overlay);
            ASSERT_EQ(overlay->getAIPreviewMask(), shown);
            const maskforge::WrittenSlices& written = overlay->getAIPreviewWrittenSlices();
            ASSERT_EQ(written.axis, 2 - plane);
            std::vector<int> marked;
            for (std::size_t s = 0; s < written.marks.size(); ++s)
                if (written.marks[s])
                    marked.push_back(int(s));
            EXPECT_EQ(marked, slices);
            for (const int slice : slices) {
                // Each view through a set voxel of the written slice.
                std::array<int, 3> voxel{-1, -1, -1};
                int dims[3];
                shown->GetDimensions(dims);
                for (int z = 0; z < dims[2] && voxel[0] < 0; ++z)
                    for (int y = 0; y < dims[1] && voxel[0] < 0; ++y)
                        for (int x = 0; x < dims[0] && voxel[0] < 0; ++x)
                            if (at(shown, {x, y, z}) && std::array<int, 3>{x, y, z}[std::size_t(2 - plane)] == slice)
                                voxel = {x, y, z};
                ASSERT_GE(voxel[0], 0) << "slice " << slice << " holds set voxels";
                int ua, va, sa;
                axesOf(view(i)->GetPlaneMode(), ua, va, sa);
                toSlice(view(i), voxel[std::size_t(sa)]);
                const std::vector<std::uint8_t> read = overlay->extractMaskSlice(shown, written);
                EXPECT_EQ(read, overlay->extractMaskSlice(shown));
                EXPECT_NE(std::count(read.begin(), read.end(), 1), 0);
            }
        }
    }
    // Pixels of view `index`'s mask overlay that disagree with the visible masks on the view's
    // plane at its current slice: a pixel must be coloured exactly where one of them is set.
    struct PlaneCheck {
        int set = 0;
        int wrong = 0;
    };
    PlaneCheck checkOverlay(int index) const
    {
        PlaneCheck out;
        auto* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", index);
        if (!overlay) {
            ++out.wrong;
            return out;
        }
        const int w = view(index)->GetSliceWidth(), h = view(index)->GetSliceHeight();
        std::vector<std::uint8_t> wanted(std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)), 0);
        for (int m = 0; m < masks()->maskCount(); ++m) {
            const MaskEntry* entry = masks()->maskAt(m);
            if (!entry->visible || entry->opacity <= 0)
                continue;
            const std::vector<std::uint8_t> slice = overlay->extractMaskSlice(entry->image);
            if (slice.size() != wanted.size()) {
                ++out.wrong;
                return out;
            }
            for (std::size_t k = 0; k < slice.size(); ++k)
                wanted[k] |= slice[k] != 0;
        }
        const QImage& image = overlay->overlayImage();
        const int f = overlay->overlayRefinement();
        const bool sized = image.width() == w * f && image.height() == h * f;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                // The sub-pixel at the image pixel's centre shows the voxel under that centre.
                const bool shown = !image.isNull() && sized && qAlpha(image.pixel(i * f + f / 2, j * f + f / 2)) > 0;
                const bool set = wanted[std::size_t(j) * w + i] != 0;
                out.set += set;
                out.wrong += shown != set;
            }
        if (!image.isNull() && !sized)
            ++out.wrong;
        return out;
    }
    // Each view's overlay shows exactly the masks' voxels: first on the slice it shows, as the
    // change left it, then on every second slice of its plane; each view ends on its slice again.
    // Returns the set voxels met on the slices gone through, per view.
    std::array<int, 3> expectOverlaysShowMasks()
    {
        std::array<int, 3> counts{};
        int dims[3];
        host.volumeImage->GetDimensions(dims);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "view " << i);
            MPRView* mpr = view(i);
            const int shownSlice = VM::getMprSliceIndex(mpr);
            const PlaneCheck shown = checkOverlay(i);
            EXPECT_EQ(shown.wrong, 0) << "on the shown slice " << shownSlice;
            int ua, va, sa;
            axesOf(mpr->GetPlaneMode(), ua, va, sa);
            std::vector<int> wrongSlices;
            for (int slice = 0; slice < dims[sa]; slice += 2) {
                mpr->SetCurSliceNum(slice);
                QApplication::processEvents();
                const PlaneCheck other = checkOverlay(i);
                if (other.wrong)
                    wrongSlices.push_back(slice);
                counts[std::size_t(i)] += other.set;
            }
            EXPECT_EQ(wrongSlices, std::vector<int>()) << "slices whose overlay differs from the masks";
            mpr->SetCurSliceNum(shownSlice);
            QApplication::processEvents();
        }
        return counts;
    }
    void discardAndWait()
    {
        if (drawer()->hasPendingPreview())
            drawer()->discardButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !masks()->hasPreviewMask(); }, 2000));
    }

    PanelHost host;
    std::unique_ptr<MaskForge> plugin = std::make_unique<MaskForge>();
    bool loaded = false;
};

// A pixel of the preview's dashed outline.
bool isOutlinePixel(const QColor& c)
{
    return std::abs(c.red() - 80) < 12 && std::abs(c.green() - 140) < 12 && std::abs(c.blue() - 255) < 12;
}

int outlinePixels(QWidget* widget)
{
    const QImage shot = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            count += isOutlinePixel(shot.pixelColor(x, y));
    return count;
}

// The rectangle around those pixels (empty when none).
QRect outlineBounds(QWidget* widget)
{
    const QImage shot = widget->grab().toImage();
    QRect bounds;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (isOutlinePixel(shot.pixelColor(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

TEST_F(AIWorkflow, BoxPromptsLandOnThePromptedSliceOfEachView)
{
    ASSERT_TRUE(loaded);
    // Box sizes on the axial view: 9 px wide is dropped, 10 x 10 px is sent.
    MPRView* axial = view(0);
    model()->setTool(VM::TOOL_AI_BBOX);
    auto* box = object<AIBBoxDrawObj>("AIBBoxDrawObj_", 0);
    ASSERT_TRUE(box && box->isActive());
    QSignalSpy boxes(box, &AIBBoxDrawObj::bboxSelected);
    const QPoint c = axial->rect().center();
    drag(axial, c, c + QPoint(9, 30));
    EXPECT_EQ(boxes.count(), 0);
    drag(axial, c, c + QPoint(10, 10));
    EXPECT_EQ(boxes.count(), 1);
    waitUntil([&] { return masks()->hasPreviewMask(); }, 3000);
    discardAndWait();

    struct Case { int view, slice, u1, v1, u2, v2; };
    // Each box cuts the block: axial x 25..50, y 5..20 at z 16; coronal x 10..30, z 12..28 at
    // y 14; sagittal y 5..26, z 4..18 at x 24.
    const Case cases[] = {{0, 16, 25, 5, 50, 20}, {1, 14, 10, 12, 30, 28}, {2, 24, 5, 4, 26, 18}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "view " << k.view);
        MPRView* mpr = view(k.view);
        const int plane = mpr->GetPlaneMode();
        toSlice(mpr, k.slice);
        auto* tool = object<AIBBoxDrawObj>("AIBBoxDrawObj_", k.view);
        QSignalSpy sent(tool, &AIBBoxDrawObj::bboxSelected);
        const int before = outlinePixels(mpr);
        // The empty volume made ahead: the shown preview of an answer on a sagittal or coronal
        // slice, which lies across all its pages, is written into it; an axial one leaves it for
        // a mask.
        ASSERT_TRUE(waitUntil([&] { return masks()->preparedBlankMask() != nullptr; }));
        const void* madeAhead = masks()->preparedBlankMask()->GetScalarPointer();
        // Dragged from the lower right to the upper left: sent ordered.
        model()->setTool(VM::TOOL_AI_BBOX);
        QSignalSpy ready(model(), &VM::aiPreviewReady);
        drag(mpr, widgetOf(mpr, k.u2, k.v2), widgetOf(mpr, k.u1, k.v1));
        ASSERT_EQ(sent.count(), 1);
        const QList<QVariant> args = sent.first();
        EXPECT_EQ(args.at(0).toInt(), plane);
        EXPECT_EQ(args.at(1).toInt(), k.slice);
        EXPECT_EQ((QList<int>{args.at(2).toInt(), args.at(3).toInt(), args.at(4).toInt(), args.at(5).toInt()}),
                  (QList<int>{k.u1, k.v1, k.u2, k.v2}));
        ASSERT_TRUE(waitUntil([&] { return !ready.isEmpty() && drawer()->hasPendingPreview(); }));
        QTest::qWait(150);

        // Block ∩ box on that slice only, in the mask manager's preview and on screen.
        const auto expected = [&](int x, int y, int z) {
            const std::array<int, 3> v{x, y, z};
            int ua, va, sa;
            axesOf(plane, ua, va, sa);
            const int u = v[std::size_t(ua)], w = v[std::size_t(va)];
            return bright(x, y, z) && u >= k.u1 && u <= k.u2 && w >= k.v1 && w <= k.v2;
        };
        const Comparison got = compare(masks()->previewImage(), plane, k.slice, expected);
        EXPECT_EQ(got.wrongInside, 0);
        EXPECT_EQ(got.setElsewhere, 0);
        EXPECT_GT(got.set, 60);
        EXPECT_EQ(masks()->previewSourceSlice(), k.slice);
        ASSERT_TRUE(model()->aiPreview());
        EXPECT_EQ(model()->aiPreview()->GetScalarPointer() == madeAhead, plane != 0)
            << "the shown preview of plane " << plane << " in the volume made ahead";
        auto* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", k.view);
        ASSERT_TRUE(overlay && overlay->getAIPreviewMask());
        EXPECT_EQ(compare(overlay->getAIPreviewMask(), plane, k.slice, expected).wrongInside, 0);
        EXPECT_GT(outlinePixels(mpr), before + 20) << "the dashed outline of the preview";
        expectOutlinesReadOnly(plane, {k.slice});
        discardAndWait();
    }
}

TEST_F(AIWorkflow, KeepMergeWithUndoAndDeferredDiscard)
{
    ASSERT_TRUE(loaded);
    toSlice(view(0), 16);
    // Keep: a new mask "AI_分割" holding the preview.
    ASSERT_TRUE(boxPrompt(0, 15, 5, 44, 35));
    std::vector<uint8_t> preview(std::size_t(kX) * kY * kZ);
    std::memcpy(preview.data(), masks()->previewImage()->GetScalarPointer(), preview.size());
    drawer()->keepAsNewButton()->click();
    ASSERT_EQ(masks()->maskCount(), 1);
    EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("AI_分割"));
    EXPECT_EQ(std::memcmp(masks()->maskAt(0)->image->GetScalarPointer(), preview.data(), preview.size()), 0);
    // Counted on the answered slice alone, the count every reader of the mask gets.
    const qint64 set = std::count_if(preview.begin(), preview.end(), [](uint8_t v) { return v != 0; });
    EXPECT_GT(set, 60);
    EXPECT_EQ(masks()->maskAt(0)->known.setVoxels, set);
    EXPECT_FALSE(masks()->hasPreviewMask());
    EXPECT_EQ(model()->aiPreview(), nullptr);
    EXPECT_EQ(panel()->previewBase(), nullptr);

    // Merge into an editable mask, then one Ctrl+Z restores it byte for byte.
    ASSERT_TRUE(plugin->importSegMask(QStringLiteral("病灶"), boxMask(host.volumeImage, 4, 16, 4, 16, 12, 22)));
    model()->setEditMask(1);
    vtkImageData* target = masks()->maskAt(1)->image;
    std::vector<uint8_t> before(preview.size());
    std::memcpy(before.data(), target->GetScalarPointer(), before.size());
    toSlice(view(0), 20);
    ASSERT_TRUE(boxPrompt(0, 5, 5, 30, 30));
    std::memcpy(preview.data(), masks()->previewImage()->GetScalarPointer(), preview.size());
    drawer()->mergeButton()->click();
    const auto* merged = static_cast<const uint8_t*>(target->GetScalarPointer());
    std::size_t wrong = 0, added = 0;
    for (std::size_t i = 0; i < preview.size(); ++i) {
        wrong += (merged[i] != 0) != (before[i] != 0 || preview[i] != 0);
        added += merged[i] != 0 && before[i] == 0;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(added, 100u);
    QTest::keyClick(view(0), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(std::memcmp(masks()->maskAt(1)->image->GetScalarPointer(), before.data(), before.size()), 0);

    // Discard: the drawer closes at once, the preview goes 160 ms later.
    ASSERT_TRUE(boxPrompt(0, 5, 5, 30, 30));
    QElapsedTimer clock;
    clock.start();
    drawer()->discardButton()->click();
    EXPECT_FALSE(drawer()->hasPendingPreview());
    EXPECT_TRUE(masks()->hasPreviewMask());
    ASSERT_TRUE(waitUntil([&] { return !masks()->hasPreviewMask(); }, 2000));
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_EQ(model()->aiPreview(), nullptr);
    EXPECT_EQ(masks()->maskCount(), 2);
    // Delete on a view discards the same way.
    ASSERT_TRUE(boxPrompt(0, 5, 5, 30, 30));
    QTest::keyClick(view(0), Qt::Key_Delete);
    EXPECT_FALSE(drawer()->hasPendingPreview());
    ASSERT_TRUE(waitUntil([&] { return !masks()->hasPreviewMask() && !model()->aiPreview(); }, 2000));
    EXPECT_EQ(masks()->maskCount(), 2);
}

TEST_F(AIWorkflow, PointToolDebounceKeysAndMedSAM2Preview)
{
    ASSERT_TRUE(loaded);
    MPRView* axial = view(0);
    toSlice(axial, 12);
    model()->setTool(VM::TOOL_AI_POINT);
    auto* points = object<AIPointDrawObj>("AIPointDrawObj_", 0);
    QSignalSpy clicked(points, &AIPointDrawObj::pointClicked);
    QSignalSpy prompts(points, &AIPointDrawObj::pointPromptReady);
    QSignalSpy texts(model(), &VM::statusMessage);

    // A middle click passes on to the other objects.
    QMouseEvent middle(QEvent::MouseButtonPress, QPointF(axial->rect().center()), QPointF(axial->mapToGlobal(axial->rect().center())),
                       Qt::MiddleButton, Qt::MiddleButton, {});
    EXPECT_TRUE(points->mousePressEvent(axial, &middle));

    // Three positive points and one negative point: four clicks, one prompt 1200 ms after the last.
    QTest::mouseClick(axial, Qt::LeftButton, {}, widgetOf(axial, 24, 14));
    QTest::mouseClick(axial, Qt::LeftButton, {}, widgetOf(axial, 36, 26));
    QTest::mouseClick(axial, Qt::LeftButton, {}, widgetOf(axial, 24, 26));
    QTest::mouseClick(axial, Qt::RightButton, {}, widgetOf(axial, 30, 20));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(clicked.count(), 4);
    EXPECT_EQ(clicked.last().at(1).toInt(), 30);
    EXPECT_FALSE(clicked.last().at(4).toBool());
    ASSERT_TRUE(waitUntil([&] { return !prompts.isEmpty(); }, 3000));
    // The debounce is a coarse timer, which may fire up to 5 % early (1140 ms).
    EXPECT_GE(clock.elapsed(), 1140);
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_EQ(prompts.first().at(1).toInt(), 12);
    const auto positive = prompts.first().at(2).value<QList<QPointF>>();
    const auto negative = prompts.first().at(3).value<QList<QPointF>>();
    EXPECT_EQ(positive, (QList<QPointF>{{24, 14}, {36, 26}, {24, 26}}));
    EXPECT_EQ(negative, (QList<QPointF>{{30, 20}}));
    // The MedSAM2 stand-in answers from the worker: the preview lies on slice 12, inside the bright
    // region, and covers the positive points.
    ASSERT_TRUE(waitUntil([&] { return drawer()->hasPendingPreview(); }));
    vtkImageData* image = masks()->previewImage();
    const Comparison got = compare(image, 0, 12, [](int, int, int) { return false; }, 0);
    EXPECT_EQ(got.setElsewhere, 0);
    int outsideBright = 0;
    for (int y = 0; y < kY; ++y)
        for (int x = 0; x < kX; ++x)
            outsideBright += at(image, {x, y, 12}) && !bright(x, y, 12);
    EXPECT_LE(outsideBright, 40); // resampling at the borders only
    for (const QPointF& p : positive)
        EXPECT_TRUE(at(image, {int(p.x()), int(p.y()), 12})) << p.x() << "," << p.y();

    // Backspace drops the second click and holds the send; Return sends the first alone.
    prompts.clear();
    QTest::mouseClick(axial, Qt::LeftButton, {}, widgetOf(axial, 22, 12));
    QTest::mouseClick(axial, Qt::LeftButton, {}, widgetOf(axial, 38, 28));
    QTest::keyClick(axial, Qt::Key_Backspace);
    EXPECT_EQ(points->positivePoints().size(), 1);
    EXPECT_FALSE(points->debounceTimer()->isActive());
    EXPECT_TRUE(texts.count() > 0 && texts.last().at(0).toString() == QStringLiteral("撤销上一个点"));
    QTest::keyClick(axial, Qt::Key_Return);
    ASSERT_EQ(prompts.count(), 1);
    EXPECT_EQ(prompts.first().at(2).value<QList<QPointF>>(), (QList<QPointF>{{22, 12}}));
    EXPECT_FALSE(points->hasPoints());
    // Return with nothing held on any view.
    QTest::keyClick(axial, Qt::Key_Return);
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_EQ(texts.last().at(0).toString(), QStringLiteral("请先在 MPR 上点击正/负点"));

    // A tool switch drops held points (after answering the guard's question).
    QTest::mouseClick(axial, Qt::LeftButton, {}, widgetOf(axial, 22, 12));
    EXPECT_TRUE(points->hasPoints());
    answerNextQuestion(QMessageBox::Discard, nullptr);
    model()->setTool(VM::TOOL_BRUSH_ADD);
    EXPECT_FALSE(points->hasPoints());
    EXPECT_FALSE(points->debounceTimer()->isActive());
}

TEST_F(AIWorkflow, HeldInputKeepsItsSliceAndVoxelsWhenTheViewMoves)
{
    ASSERT_TRUE(loaded);
    MPRView* axial = view(0);
    toSlice(axial, 16);
    model()->setTool(VM::TOOL_AI_POINT);
    auto* points = object<AIPointDrawObj>("AIPointDrawObj_", 0);
    QSignalSpy prompts(points, &AIPointDrawObj::pointPromptReady);
    // Paging: the held point goes out at once, for the slice and voxel where it was clicked.
    QTest::mouseClick(axial, Qt::LeftButton, {}, widgetOf(axial, 30, 14));
    axial->SetCurSliceNum(19);
    ASSERT_EQ(prompts.count(), 1);
    EXPECT_EQ(prompts.last().at(1).toInt(), 16);
    EXPECT_EQ(prompts.last().at(2).value<QList<QPointF>>(), (QList<QPointF>{{30, 14}}));
    // Zooming: nothing is sent, and the send keeps the voxel.
    QTest::mouseClick(axial, Qt::LeftButton, {}, widgetOf(axial, 30, 14));
    axial->SetZoom(axial->GetZoom() * 1.7);
    axial->SetOffset(QPoint(-40, -25));
    QApplication::processEvents();
    EXPECT_EQ(prompts.count(), 1);
    QTest::keyClick(axial, Qt::Key_Return);
    ASSERT_EQ(prompts.count(), 2);
    EXPECT_EQ(prompts.last().at(1).toInt(), 19);
    EXPECT_EQ(prompts.last().at(2).value<QList<QPointF>>(), (QList<QPointF>{{30, 14}}));

    // Scribbles: a positive stroke, a zoom, then the debounced send rasterises the voxels as
    // drawn (row = voxel row) and gives a null negative image.
    MPRView* coronal = view(1);
    toSlice(coronal, 26);
    model()->setTool(VM::TOOL_AI_PAINT);
    auto* scribble = object<ScribbleDrawObj>("ScribbleDrawObj_", 1);
    QSignalSpy ready(scribble, &ScribbleDrawObj::scribbleReady);
    drag(coronal, widgetOf(coronal, 24, 12), widgetOf(coronal, 34, 12));
    EXPECT_TRUE(scribble->debounceTimer()->isActive());
    coronal->SetZoom(coronal->GetZoom() * 0.6);
    QApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return !ready.isEmpty(); }, 3000));
    EXPECT_EQ(ready.first().at(0).toInt(), 1);
    EXPECT_EQ(ready.first().at(1).toInt(), 26);
    const QImage pos = ready.first().at(2).value<QImage>();
    EXPECT_TRUE(ready.first().at(3).value<QImage>().isNull());
    ASSERT_EQ(pos.size(), QSize(kX, kZ));
    for (int u = 24; u <= 34; ++u)
        EXPECT_EQ(pos.pixelColor(u, 12).value(), 255) << u;
    EXPECT_EQ(pos.pixelColor(24, 25).value(), 0);
    EXPECT_EQ(pos.pixelColor(5, 12).value(), 0);
    // The MedSAM2 stand-in answers the scribble on that coronal slice, inside the bright block.
    ASSERT_TRUE(waitUntil([&] { return model()->aiPreviewPlane() == 1 && masks()->previewSourceSlice() == 26; }));
    vtkImageData* image = masks()->previewImage();
    EXPECT_EQ(compare(image, 1, 26, [](int, int, int) { return false; }, 0).setElsewhere, 0);
    EXPECT_TRUE(at(image, {28, 26, 12}));
    EXPECT_FALSE(at(image, {10, 26, 12}));
}

TEST_F(AIWorkflow, PropagationCollectsNeighboursThenAPointPromptMakesANewPreview)
{
    ASSERT_TRUE(loaded);
    toSlice(view(0), 16);
    ASSERT_TRUE(boxPrompt(0, 18, 8, 42, 32));
    QSignalSpy finished(model(), &VM::propagationFinished);
    emit drawer()->propagationRequested(2);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    QTest::qWait(100);
    EXPECT_EQ(panel()->propagationSlices().keys(), (QList<int>{14, 15, 17, 18})); // not the anchor
    vtkImageData* image = masks()->previewImage();
    for (int z : {14, 15, 16, 17, 18})
        EXPECT_TRUE(at(image, {22, 12, z})) << z;
    EXPECT_FALSE(at(image, {22, 12, 13}));
    EXPECT_FALSE(at(image, {22, 12, 19}));
    EXPECT_EQ(model()->aiPreview() ? at(model()->aiPreview(), {22, 12, 14}) : 0, 1);
    expectOutlinesReadOnly(0, {14, 15, 16, 17, 18});
    // Post-processing rewrites the shown voxels in place: the outlines follow the slices it wrote.
    vtkImageData* shownBefore = model()->aiPreview();
    const void* voxelsBefore = shownBefore->GetScalarPointer();
    drawer()->keepLargestBox()->setChecked(true);
    QTest::qWait(100);
    EXPECT_EQ(model()->aiPreview()->GetScalarPointer(), voxelsBefore) << "the shown voxels are rewritten, not new";
    expectOutlinesReadOnly(0, {14, 15, 16, 17, 18});
    drawer()->keepLargestBox()->setChecked(false);
    QTest::qWait(50);

    // A point prompt afterwards is a single-slice answer (not a batch slice): it replaces the
    // preview and drops the collected slices.
    toSlice(view(0), 20);
    model()->setTool(VM::TOOL_AI_POINT);
    QTest::mouseClick(view(0), Qt::LeftButton, {}, widgetOf(view(0), 24, 14));
    QTest::keyClick(view(0), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return masks()->previewSourceSlice() == 20; }));
    QTest::qWait(50);
    EXPECT_TRUE(panel()->propagationSlices().isEmpty());
    EXPECT_EQ(compare(masks()->previewImage(), 0, 20, [](int, int, int) { return false; }, 0).setElsewhere, 0);
    EXPECT_TRUE(at(masks()->previewImage(), {24, 14, 20}));

    // A cancelled propagation leaves nothing running and nothing collected.
    emit drawer()->propagationRequested(8);
    EXPECT_TRUE(model()->isPropagationRunning());
    emit drawer()->propagationCancelled();
    EXPECT_FALSE(model()->isPropagationRunning());
    QTest::qWait(400);
    EXPECT_TRUE(panel()->propagationSlices().isEmpty());
    EXPECT_EQ(compare(masks()->previewImage(), 0, 20, [](int, int, int) { return false; }, 0).setElsewhere, 0);

    // A new propagation after those writes its answers into images the earlier passes left:
    // nothing of the first run's slices remains, in the preview, the shown voxels or the mask
    // kept from it.
    finished.clear();
    emit drawer()->propagationRequested(2);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    QTest::qWait(100);
    EXPECT_EQ(panel()->propagationSlices().keys(), (QList<int>{18, 19, 21, 22}));
    const auto setOffRun = [](vtkImageData* image) {
        int count = 0;
        for (int z = 0; z < kZ; ++z)
            for (int y = 0; z < 18 || z > 22 ? y < kY : false; ++y)
                for (int x = 0; x < kX; ++x)
                    count += at(image, {x, y, z}) != 0;
        return count;
    };
    for (int z : {18, 19, 20, 21, 22})
        EXPECT_TRUE(at(masks()->previewImage(), {24, 14, z})) << z;
    EXPECT_EQ(setOffRun(masks()->previewImage()), 0);
    ASSERT_TRUE(model()->aiPreview());
    EXPECT_EQ(setOffRun(model()->aiPreview()), 0);
    std::vector<std::uint8_t> preview(std::size_t(kX) * kY * kZ);
    std::memcpy(preview.data(), masks()->previewImage()->GetScalarPointer(), preview.size());
    EXPECT_EQ(std::memcmp(model()->aiPreview()->GetScalarPointer(), preview.data(), preview.size()), 0)
        << "the shown voxels are the preview's";
    drawer()->keepAsNewButton()->click();
    ASSERT_EQ(masks()->maskCount(), 1);
    EXPECT_EQ(std::memcmp(masks()->maskAt(0)->image->GetScalarPointer(), preview.data(), preview.size()), 0);
    EXPECT_EQ(masks()->maskAt(0)->known.setVoxels,
              std::count_if(preview.begin(), preview.end(), [](std::uint8_t v) { return v != 0; }));
}

// Every answer of a propagation is written into an image made before it arrived (its memory
// backed meanwhile off the GUI thread), the first two answers too: none goes into a fresh volume
// made as it arrives.
TEST_F(AIWorkflow, PropagationAnswersLandInImagesMadeBeforeThem)
{
    ASSERT_TRUE(loaded);
    toSlice(view(0), 16);
    ASSERT_TRUE(boxPrompt(0, 18, 8, 42, 32));
    // Voxel addresses only: a reference held here would keep the image from being written into.
    const auto nextVoxels = [&] {
        vtkImageData* next = panel()->nextProcessedImage();
        return next ? next->GetScalarPointer() : nullptr;
    };
    QSignalSpy finished(model(), &VM::propagationFinished);
    emit drawer()->propagationRequested(2);
    const void* expected = nextVoxels();
    EXPECT_NE(expected, nullptr) << "no image made ahead of the first answer";
    // A pass hands the mask manager a new preview image; the view model's own announcements in
    // between change none.
    int answers = 0, intoPrepared = 0;
    const void* shown = masks()->previewImage()->GetScalarPointer();
    const QMetaObject::Connection pass = QObject::connect(model(), &VM::aiPreviewReady, [&](int) {
        const void* now = masks()->previewImage()->GetScalarPointer();
        if (now == shown)
            return;
        shown = now;
        ++answers;
        intoPrepared += expected && now == expected;
        expected = nextVoxels();
    });
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    QObject::disconnect(pass);
    EXPECT_EQ(answers, 4);
    EXPECT_EQ(intoPrepared, answers);
    vtkImageData* image = masks()->previewImage();
    for (int z : {14, 15, 16, 17, 18})
        EXPECT_TRUE(at(image, {22, 12, z})) << z;
    EXPECT_FALSE(at(image, {22, 12, 13}));
    EXPECT_FALSE(at(image, {22, 12, 19}));
}

// A study large enough (256 x 256 x 136: a mask is 8.9 MB) for workers to bring the pages of its
// preview volumes in: a bright block x 100..160, y 60..180, z 30..100 with a dark hole y 110..130,
// z 60..70 through it and, apart from it, a small bright block y 200..210, z 40..50 (same x).
class AIWorkflowOnALargeStudy : public AIWorkflow
{
protected:
    static constexpr int kSide = 256, kDepth = 136;
    static bool big(int x, int y, int z)
    {
        return x >= 100 && x <= 160 && y >= 60 && y <= 180 && z >= 30 && z <= 100;
    }
    static bool hole(int y, int z) { return y >= 110 && y <= 130 && z >= 60 && z <= 70; }
    static bool small(int x, int y, int z)
    {
        return x >= 100 && x <= 160 && y >= 200 && y <= 210 && z >= 40 && z <= 50;
    }
    static vtkSmartPointer<vtkImageData> study()
    {
        auto image = aitest::makeVolume(kSide, kSide, kDepth, -1000);
        auto* p = static_cast<short*>(image->GetScalarPointer());
        for (int z = 0; z < kDepth; ++z)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    if ((big(x, y, z) && !hole(y, z)) || small(x, y, z))
                        p[x + kSide * (y + std::size_t(kSide) * z)] = 1000;
        return image;
    }
    AIWorkflowOnALargeStudy() : AIWorkflow(study()) {}

    // The pool's threads held (made-ahead volumes and page backing wait), the empty volumes made
    // ahead taken away first.
    std::unique_ptr<zerova::test::PoolHold> holdPoolWithoutBlank()
    {
        EXPECT_TRUE(waitUntil([&] { return masks()->preparedBlankMask() != nullptr; }));
        auto pool = std::make_unique<zerova::test::PoolHold>(BackgroundPool::instance(), 20000);
        while (!masks()->blankVolumesMade().empty())
            masks()->takeBlankVolume(host.volumeImage);
        return pool;
    }
};

// An answer on the sagittal slice x = 128, post-processed and propagated over +-2 slices while
// every thread of the pool is held: its slices cross every page of the unprocessed preview, of
// the image a pass fills and of the shown preview, pages no worker can bring in meanwhile. No
// pass runs until they are there; "保留为新" waits for a pass that waits. Each pass gives what the
// algorithms give on a whole copy of the unprocessed preview.
TEST_F(AIWorkflowOnALargeStudy, PostProcessingOnASagittalSliceWaitsForThePagesAndTheDecisionForIt)
{
    ASSERT_TRUE(loaded);
    MPRView* sagittal = view(2);
    ASSERT_EQ(sagittal->GetPlaneMode(), MPRView::Sagittal);
    toSlice(sagittal, 128);
    std::unique_ptr<zerova::test::PoolHold> pool = holdPoolWithoutBlank();
    ASSERT_TRUE(boxPrompt(2, 40, 20, 225, 115));
    const vtkSmartPointer<vtkImageData> base = panel()->previewBase();
    ASSERT_TRUE(base);
    EXPECT_TRUE(maskforge::voxelsBeingBacked(base));
    ASSERT_TRUE(model()->aiPreview());
    EXPECT_TRUE(maskforge::voxelsBeingBacked(model()->aiPreview()));
    const auto expectedAfter = [&](const QMap<int, vtkSmartPointer<vtkImageData>>& answers, bool fill) {
        const auto clean = [&](vtkSmartPointer<vtkImageData>& work, int slice) {
            work.TakeReference(keepLargestMaskComponent(work, 2, slice));
            if (fill)
                work.TakeReference(fillMaskHoles(work, 2, slice));
        };
        vtkSmartPointer<vtkImageData> work = maskforge::copyOfImage(base);
        clean(work, 128);
        for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
            mergeSliceIntoVolume(work, 2, it.key(), it.value());
            clean(work, it.key());
        }
        return work;
    };
    const std::size_t count = std::size_t(kSide) * kSide * kDepth;
    const auto voxel = [](vtkImageData* image, int x, int y, int z) {
        return static_cast<const std::uint8_t*>(
            image->GetScalarPointer())[x + kSide * (y + std::size_t(kSide) * z)];
    };

    // "最大连通" and a propagation, the pool held.
    drawer()->keepLargestBox()->setChecked(true);
    QSignalSpy finished(model(), &VM::propagationFinished);
    emit drawer()->propagationRequested(2);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    const QMap<int, vtkSmartPointer<vtkImageData>> answers = panel()->propagationSlices();
    EXPECT_EQ(answers.keys(), (QList<int>{126, 127, 129, 130}));
    QTest::qWait(100);
    EXPECT_EQ(masks()->previewImage(), base) << "a pass ran before the pages were there";
    pool->release();
    EXPECT_FALSE(pool->letGoByWatchdog());
    ASSERT_TRUE(waitUntil([&] { return masks()->previewImage() != base; }));
    vtkSmartPointer<vtkImageData> expected = expectedAfter(answers, false);
    EXPECT_EQ(std::memcmp(masks()->previewImage()->GetScalarPointer(), expected->GetScalarPointer(), count),
              0);
    EXPECT_FALSE(voxel(masks()->previewImage(), 128, 120, 65)) << "the hole is still open";

    // "填孔" with the pool held again: the pass waits for the image it fills (base and shown
    // preview are backed by now), "保留为新" waits for the pass.
    pool = holdPoolWithoutBlank();
    vtkImageData* largestOnly = masks()->previewImage();
    drawer()->fillHolesBox()->setChecked(true);
    drawer()->keepAsNewButton()->click();
    QTest::qWait(150);
    EXPECT_EQ(masks()->previewImage(), largestOnly) << "a pass ran before the pages were there";
    EXPECT_TRUE(masks()->hasPreviewMask()) << "kept before the pass";
    EXPECT_EQ(masks()->maskCount(), 0);
    pool->release();
    EXPECT_FALSE(pool->letGoByWatchdog());
    ASSERT_TRUE(waitUntil([&] { return !masks()->hasPreviewMask(); }));
    ASSERT_EQ(masks()->maskCount(), 1);
    vtkImageData* kept = masks()->maskAt(0)->image;
    ASSERT_TRUE(kept);
    expected = expectedAfter(answers, true);
    EXPECT_EQ(std::memcmp(kept->GetScalarPointer(), expected->GetScalarPointer(), count), 0);
    expectKnownFactsRead(masks()->maskAt(0));
    // That is the big block, its hole filled, on the source slice (two voxels in from its
    // borders: the stand-in decoder answers at its own resolution), nothing of the small one.
    std::size_t missing = 0, smallSet = 0, elsewhere = 0;
    for (int z = 0; z < kDepth; ++z)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const bool set = voxel(kept, x, y, z) != 0;
                missing += x == 128 && big(x, y - 2, z - 2) && big(x, y + 2, z + 2) && !set;
                smallSet += set && small(x, y, z);
                elsewhere += set && (x < 126 || x > 130);
            }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(smallSet, 0u) << "the small block is no part of the largest region";
    EXPECT_EQ(elsewhere, 0u);
}

// With "最大连通" and "填孔" checked, each answer of a propagation is post-processed as it comes
// (the view model has written it raw into the shown preview, the small block beside the big one
// and the hole included), a second propagation's answers over slices already processed too:
// after each pass the shown preview holds exactly the manager's preview, and at the end that is
// what the algorithms give on a whole copy. Kept, the mask holds it, and what is known of the
// mask is true.
TEST_F(AIWorkflow, EachPropagatedAnswerIsPostProcessedAndShownAsItIsKept)
{
    ASSERT_TRUE(loaded);
    toSlice(view(0), 16);
    ASSERT_TRUE(boxPrompt(0, 15, 5, 55, 35)); // both blocks
    const vtkSmartPointer<vtkImageData> base = panel()->previewBase();
    ASSERT_TRUE(base);
    drawer()->keepLargestBox()->setChecked(true);
    drawer()->fillHolesBox()->setChecked(true);
    const std::size_t count = std::size_t(kX) * kY * kZ;
    int passes = 0, differing = 0;
    vtkImageData* last = masks()->previewImage();
    const QMetaObject::Connection pass = QObject::connect(model(), &VM::aiPreviewReady, [&](int) {
        vtkImageData* now = masks()->previewImage();
        if (now == last || !model()->aiPreview())
            return;
        last = now;
        ++passes;
        differing +=
            std::memcmp(now->GetScalarPointer(), model()->aiPreview()->GetScalarPointer(), count) != 0;
    });
    // Then a shorter propagation again (it starts the collection anew): its answers land on
    // slices already processed.
    for (const int range : {3, 2}) {
        QSignalSpy finished(model(), &VM::propagationFinished);
        emit drawer()->propagationRequested(range);
        ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
        QTest::qWait(100);
    }
    QObject::disconnect(pass);
    EXPECT_EQ(passes, 10);
    EXPECT_EQ(differing, 0) << "passes after which the shown preview differed";

    vtkSmartPointer<vtkImageData> expected = maskforge::copyOfImage(base);
    const auto clean = [&](int slice) {
        expected.TakeReference(keepLargestMaskComponent(expected, 0, slice));
        expected.TakeReference(fillMaskHoles(expected, 0, slice));
    };
    clean(16);
    const QMap<int, vtkSmartPointer<vtkImageData>>& answers = panel()->propagationSlices();
    EXPECT_EQ(answers.keys(), (QList<int>{14, 15, 17, 18})); // the second run's
    for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
        mergeSliceIntoVolume(expected, 0, it.key(), it.value());
        clean(it.key());
    }
    EXPECT_EQ(std::memcmp(masks()->previewImage()->GetScalarPointer(), expected->GetScalarPointer(), count),
              0);
    ASSERT_TRUE(model()->aiPreview());
    EXPECT_EQ(std::memcmp(model()->aiPreview()->GetScalarPointer(), expected->GetScalarPointer(), count), 0);
    for (int z : {14, 16, 18}) {
        EXPECT_TRUE(at(expected, {30, 20, z})) << "the hole filled on slice " << z;
        EXPECT_FALSE(at(expected, {47, 14, z})) << "the small block gone from slice " << z;
    }
    drawer()->keepAsNewButton()->click();
    ASSERT_TRUE(waitUntil([&] { return masks()->maskCount() == 1; }));
    EXPECT_EQ(std::memcmp(masks()->maskAt(0)->image->GetScalarPointer(), expected->GetScalarPointer(), count),
              0);
    expectKnownFactsRead(masks()->maskAt(0));
}

// The outlines drawn over the masks change without the masks: a preview's answers (the first,
// each propagated slice, a post-processing) and the interpolation's result paint every view
// again with their outline on top, without composing the masks' overlay again.
TEST_F(AIWorkflow, OutlinesOverTheMasksPaintWithoutComposingTheMasksAgain)
{
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(
        plugin->importSegMask(QStringLiteral("病灶"), boxMask(host.volumeImage, 4, 16, 4, 16, 12, 22)));
    // The axial view on the prompted slice; the coronal (y 12) and sagittal (x 22) views cross
    // the propagated stack.
    toSlice(view(0), 16);
    toSlice(view(1), 12);
    toSlice(view(2), 22);
    QTest::qWait(250);
    struct PaintCounter : QObject
    {
        std::array<int, 3> paints{};
        std::array<QObject*, 3> views{};
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            for (std::size_t i = 0; i < views.size(); ++i)
                paints[i] += watched == views[i] && event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    std::array<SegMaskDrawObj*, 3> overlays{};
    std::array<int, 3> builds{};
    std::array<QRect, 3> outlines{};
    for (int i = 0; i < 3; ++i) {
        overlays[std::size_t(i)] = object<SegMaskDrawObj>("SegMaskDrawObj_", i);
        ASSERT_TRUE(overlays[std::size_t(i)]);
        overlays[std::size_t(i)]->overlayImage(); // composed now if still pending
        builds[std::size_t(i)] = overlays[std::size_t(i)]->overlayBuildCount();
        ASSERT_TRUE(outlineBounds(view(i)).isEmpty()) << "view " << i;
        counter.views[std::size_t(i)] = view(i);
        view(i)->installEventFilter(&counter);
    }
    // `taller`: whether each view's outline must reach over more rows than before (the slices of
    // constant z run along the coronal and sagittal views' rows).
    const auto expectPaintedWithoutBuilds = [&](const char* what, std::array<bool, 3> taller) {
        QTest::qWait(100);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << what << ", view " << i);
            SegMaskDrawObj* overlay = overlays[std::size_t(i)];
            EXPECT_GT(counter.paints[std::size_t(i)], 0) << "painted again";
            EXPECT_EQ(overlay->overlayBuildCount(), builds[std::size_t(i)]) << "the masks composed again";
            const QRect outline = outlineBounds(view(i));
            EXPECT_GT(outline.width(), 10) << "the preview's outline";
            if (taller[std::size_t(i)])
                EXPECT_GT(outline.height(), outlines[std::size_t(i)].height() + 10)
                    << "the preview's outline";
            outlines[std::size_t(i)] = outline;
            // What it shows is what a whole build shows.
            const QImage shown = overlay->overlayImage().copy();
            ASSERT_TRUE(overlay->rebuildOverlay());
            EXPECT_EQ(shown, overlay->overlayImage());
            builds[std::size_t(i)] = overlay->overlayBuildCount();
            counter.paints[std::size_t(i)] = 0;
        }
    };
    ASSERT_TRUE(boxPrompt(0, 18, 8, 42, 32));
    expectPaintedWithoutBuilds("the box's answer", {true, false, false});
    QSignalSpy finished(model(), &VM::propagationFinished);
    emit drawer()->propagationRequested(2);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return panel()->propagationSlices().size() == 4; }, 5000));
    // The coronal and sagittal views show the outline across the four slices added.
    expectPaintedWithoutBuilds("the propagated slices", {false, true, true});
    drawer()->keepLargestBox()->setChecked(true);
    expectPaintedWithoutBuilds("the preview post-processed", {false, false, false});
    discardAndWait();
    QTest::qWait(100);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(outlineBounds(view(i)).isEmpty())
            << "view " << i << ": the outline is gone with the preview";
        EXPECT_EQ(overlays[std::size_t(i)]->overlayBuildCount(), builds[std::size_t(i)])
            << "view " << i << ": the masks composed again for a preview discarded";
    }

    // A new mask with strokes on axial slices 26 and 30; the interpolation turned on afterwards
    // shows slice 28's outline.
    model()->createMask();
    masks()->setInterpolationAxis(2);
    model()->setTool(VM::TOOL_BRUSH_ADD);
    model()->setBrushSize(3);
    for (int slice : {26, 30}) {
        toSlice(view(0), slice);
        drag(view(0), widgetOf(view(0), 54, 4), widgetOf(view(0), 58, 4));
    }
    model()->setTool(VM::TOOL_NONE);
    toSlice(view(0), 28);
    QTest::qWait(250);
    const QImage without = view(0)->grab().toImage();
    for (int i = 0; i < 3; ++i) {
        overlays[std::size_t(i)]->overlayImage();
        builds[std::size_t(i)] = overlays[std::size_t(i)]->overlayBuildCount();
        counter.paints[std::size_t(i)] = 0;
    }
    QSignalSpy updated(masks(), &MaskManager::interpolationUpdated);
    masks()->setInterpolationEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return !updated.isEmpty() && masks()->interpolationResult(); }, 10000));
    QTest::qWait(100);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "the interpolation's result, view " << i);
        EXPECT_GT(counter.paints[std::size_t(i)], 0) << "painted again";
        EXPECT_EQ(overlays[std::size_t(i)]->overlayBuildCount(), builds[std::size_t(i)])
            << "the masks composed again";
    }
    EXPECT_NE(view(0)->grab().toImage(), without) << "slice 28's interpolated outline";
    masks()->setInterpolationEnabled(false);
    for (int i = 0; i < 3; ++i)
        view(i)->removeEventFilter(&counter);
}

// A decision taken the moment a batch propagation's end is announced (at propagationFinished, or
// at its "传播完成" status text, without a pass of the event loop) holds every propagated slice:
// keeping it as a new mask, or merging it into the editable one.
TEST_F(AIWorkflow, DecisionAtThePropagationsEndHoldsEverySlice)
{
    ASSERT_TRUE(loaded);
    struct Case {
        const char* name;
        bool atStatusText; // else at propagationFinished
        bool merge;        // else keep as new
    };
    for (const Case& c : {Case{"keep at propagationFinished", false, false}, Case{"merge at the status text", true, true}}) {
        SCOPED_TRACE(c.name);
        masks()->clearAllMasks();
        int target = -1;
        std::vector<std::uint8_t> before(std::size_t(kX) * kY * kZ, 0);
        if (c.merge) {
            ASSERT_TRUE(plugin->importSegMask(QStringLiteral("病灶"), boxMask(host.volumeImage, 4, 16, 4, 16, 12, 22)));
            target = masks()->maskCount() - 1;
            model()->setEditMask(target);
            std::memcpy(before.data(), masks()->maskAt(target)->image->GetScalarPointer(), before.size());
        }
        toSlice(view(0), 16);
        ASSERT_TRUE(boxPrompt(0, 18, 8, 42, 32));

        QList<int> collected;
        std::vector<std::uint8_t> preview(before.size());
        int decisions = 0;
        const auto decide = [&] {
            if (decisions++ || !masks()->hasPreviewMask())
                return;
            collected = panel()->propagationSlices().keys();
            std::memcpy(preview.data(), masks()->previewImage()->GetScalarPointer(), preview.size());
            (c.merge ? drawer()->mergeButton() : drawer()->keepAsNewButton())->click();
        };
        QMetaObject::Connection hook =
            c.atStatusText ? QObject::connect(model(), &VM::statusMessage,
                                              [&](const QString& text) {
                                                  if (text.contains(QStringLiteral("传播完成")))
                                                      decide();
                                              })
                           : QObject::connect(model(), &VM::propagationFinished, [&](int) { decide(); });
        QSignalSpy finished(model(), &VM::propagationFinished);
        emit drawer()->propagationRequested(2);
        ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
        QTest::qWait(200); // answers still queued arrive now
        QObject::disconnect(hook);
        ASSERT_EQ(decisions, 1);
        EXPECT_EQ(finished.size(), 1);
        EXPECT_EQ(collected, (QList<int>{14, 15, 17, 18})) << "the panel held every answer at the end";
        EXPECT_FALSE(masks()->hasPreviewMask());

        const int result = c.merge ? target : masks()->maskCount() - 1;
        ASSERT_GE(result, 0);
        vtkImageData* image = masks()->maskAt(result)->image;
        for (int z : {14, 15, 16, 17, 18})
            EXPECT_TRUE(at(image, {22, 12, z})) << "slice " << z;
        const auto* voxels = static_cast<const std::uint8_t*>(image->GetScalarPointer());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < preview.size(); ++i)
            wrong += (voxels[i] != 0) != (before[i] != 0 || preview[i] != 0);
        EXPECT_EQ(wrong, 0u);
    }
}

// A propagation cancelled while its answers are on their way: the answers that arrive after the
// cancel are ignored, and the preview, and a mask kept from it, hold the prompt's slice alone.
TEST_F(AIWorkflow, CancelledPropagationLeavesNothingInTheKeptMask)
{
    ASSERT_TRUE(loaded);
    toSlice(view(0), 16);
    ASSERT_TRUE(boxPrompt(0, 18, 8, 42, 32));
    std::vector<std::uint8_t> prompt(std::size_t(kX) * kY * kZ);
    std::memcpy(prompt.data(), masks()->previewImage()->GetScalarPointer(), prompt.size());

    // Cancelled from inside the run, once some answers were counted: later ones are in flight.
    bool cancelled = false;
    int countedAtCancel = 0;
    QMetaObject::Connection hook =
        QObject::connect(model(), &VM::propagationProgressChanged, [&](int done, int total) {
            if (cancelled || total <= 0 || done < 3)
                return;
            cancelled = true;
            countedAtCancel = done;
            emit drawer()->propagationCancelled();
        });
    QSignalSpy finished(model(), &VM::propagationFinished);
    emit drawer()->propagationRequested(8);
    ASSERT_TRUE(waitUntil([&] { return cancelled; }));
    QObject::disconnect(hook);
    EXPECT_GE(countedAtCancel, 3);
    EXPECT_FALSE(model()->isPropagationRunning());
    QTest::qWait(600); // late answers of the cancelled run arrive
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(panel()->propagationSlices().isEmpty());
    ASSERT_TRUE(masks()->hasPreviewMask());
    EXPECT_EQ(std::memcmp(masks()->previewImage()->GetScalarPointer(), prompt.data(), prompt.size()), 0)
        << "the preview holds nothing of the cancelled run";
    ASSERT_TRUE(model()->aiPreview());
    EXPECT_EQ(std::memcmp(model()->aiPreview()->GetScalarPointer(), prompt.data(), prompt.size()), 0)
        << "the shown voxels are the preview's";

    drawer()->keepAsNewButton()->click();
    ASSERT_EQ(masks()->maskCount(), 1);
    EXPECT_EQ(std::memcmp(masks()->maskAt(0)->image->GetScalarPointer(), prompt.data(), prompt.size()), 0);
}

// A propagation that runs out of time and an organ extraction whose every patch fails both end
// on the preview drawer's error strip, although the view model closes the run (and makes its
// requests stale) before the panel hears of the failure; the run's controls come back.
TEST_F(AIWorkflow, PropagationAndOrganRunFailuresReachTheErrorStrip)
{
    ASSERT_TRUE(loaded);
    toSlice(view(0), 16);
    ASSERT_TRUE(boxPrompt(0, 18, 8, 42, 32));
    ASSERT_FALSE(drawer()->isErrorShown());
    QSignalSpy finished(model(), &VM::propagationFinished);
    model()->aiEngine()->setBaseTimeout(0); // the run's deadline passes before its slices are done
    emit drawer()->propagationRequested(8);
    ASSERT_TRUE(model()->isPropagationRunning());
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return drawer()->isErrorShown(); }, 2000));
    EXPECT_EQ(drawer()->errorLabel()->text(), QStringLiteral("⚠ AI 推理失败: 推理超时（>8s），请重试"));
    EXPECT_FALSE(model()->isPropagationRunning());
    EXPECT_FALSE(drawer()->isPropagating());
    EXPECT_EQ(drawer()->propagateButton()->text(), QStringLiteral("传播 ▸"));
    model()->aiEngine()->setBaseTimeout(8000);
    drawer()->closeButton()->click();
    EXPECT_FALSE(drawer()->isErrorShown());
    discardAndWait();

    // The organ extraction with a network that fails on every patch.
    ASSERT_TRUE(model()->aiEngine()->loadOrganSegModel(
        aitest::modelPath(QStringLiteral("organ_failing/totalseg_v2_3d_fullres.onnx"))));
    finished.clear();
    QMetaObject::invokeMethod(panel(), "startOrganExtraction");
    ASSERT_TRUE(panel()->isOrganExtractRunning());
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 50000));
    ASSERT_TRUE(waitUntil([&] { return drawer()->isErrorShown(); }, 2000));
    EXPECT_TRUE(drawer()->errorLabel()->text().startsWith(QStringLiteral("⚠ AI 推理失败: No patch could be inferred: ")))
        << drawer()->errorLabel()->text().toStdString();
    EXPECT_FALSE(panel()->isOrganExtractRunning());
    EXPECT_TRUE(panel()->organExtractButton()->isEnabled());
    EXPECT_FALSE(masks()->hasOrganLabelMap());
}

TEST_F(AIWorkflow, WorkflowRulesStaleAnswersPostProcessingAndTheGuard)
{
    ASSERT_TRUE(loaded);
    toSlice(view(0), 16);
    // A stale answer: while the box prompt's answer is awaited, an older id's answer (a slice
    // mask full of 1) changes nothing.
    model()->setTool(VM::TOOL_AI_BBOX);
    drag(view(0), widgetOf(view(0), 15, 5), widgetOf(view(0), 55, 35));
    const qulonglong awaited = model()->pendingRequestId();
    ASSERT_NE(awaited, 0u);
    auto full = vtkSmartPointer<vtkImageData>::New();
    full->SetDimensions(kX, kY, 1);
    full->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::memset(full->GetScalarPointer(), 1, std::size_t(kX) * kY);
    emit model()->aiEngine()->inferenceFinished(awaited - 1, full, 16);
    ASSERT_TRUE(waitUntil([&] { return drawer()->hasPendingPreview(); }));
    QTest::qWait(100);
    EXPECT_FALSE(at(masks()->previewImage(), {2, 2, 16}));

    // Keep-largest, fill and two dilations: the source slice reduced to the block, filled, then
    // grown twice, exactly as the mask algorithms do it.
    vtkSmartPointer<vtkImageData> base = vtkSmartPointer<vtkImageData>::New();
    base->DeepCopy(panel()->previewBase());
    EXPECT_TRUE(at(base, {47, 14, 16})); // the small block
    EXPECT_FALSE(at(base, {30, 20, 16})); // the hole
    drawer()->keepLargestBox()->setChecked(true);
    drawer()->fillHolesBox()->setChecked(true);
    drawer()->dilateButton()->click();
    drawer()->dilateButton()->click();
    ASSERT_EQ(drawer()->dilateSteps(), 2);
    vtkSmartPointer<vtkImageData> expected;
    expected.TakeReference(keepLargestMaskComponent(base, 0, 16));
    expected.TakeReference(fillMaskHoles(expected, 0, 16));
    expected.TakeReference(dilateMask(expected, 3, 0, 16));
    expected.TakeReference(dilateMask(expected, 3, 0, 16));
    vtkImageData* now = masks()->previewImage();
    EXPECT_EQ(std::memcmp(now->GetScalarPointer(), expected->GetScalarPointer(), std::size_t(kX) * kY * kZ), 0);
    EXPECT_FALSE(at(now, {47, 14, 16}));
    EXPECT_TRUE(at(now, {30, 20, 16}));
    EXPECT_TRUE(at(now, {18, 20, 16})); // two voxels beyond the block
    EXPECT_FALSE(at(now, {17, 20, 16}));
    // Switching a control back restores the unprocessed preview from the copy.
    drawer()->keepLargestBox()->setChecked(false);
    drawer()->fillHolesBox()->setChecked(false);

    // A second answer replaces the preview and resets the counts.
    drag(view(0), widgetOf(view(0), 18, 8), widgetOf(view(0), 30, 20));
    ASSERT_TRUE(waitUntil([&] { return drawer()->dilateSteps() == 0 && !at(masks()->previewImage(), {35, 25, 16}); }));
    EXPECT_TRUE(at(masks()->previewImage(), {25, 15, 16}));
    EXPECT_EQ(std::memcmp(masks()->previewImage()->GetScalarPointer(), panel()->previewBase()->GetScalarPointer(),
                          std::size_t(kX) * kY * kZ),
              0);

    // The guard: AI tool to AI tool never asks; a manual tool asks, Cancel returns to the last AI
    // tool without a second question; Discard closes the drawer and drops the preview later.
    model()->setTool(VM::TOOL_AI_POINT);
    EXPECT_TRUE(drawer()->hasPendingPreview());
    QString question;
    answerNextQuestion(QMessageBox::Cancel, &question);
    model()->setTool(VM::TOOL_BRUSH_ADD);
    EXPECT_EQ(question, QStringLiteral("保留 AI 预览？|切换到手动工具会丢弃当前 AI 预览。"));
    EXPECT_EQ(model()->currentTool(), VM::TOOL_AI_POINT);
    EXPECT_TRUE(panel()->aiToolButton(VM::TOOL_AI_POINT)->isChecked());
    EXPECT_TRUE(drawer()->hasPendingPreview());
    // Unchecking "AI点" with Cancel keeps the button and the tool.
    question.clear();
    answerNextQuestion(QMessageBox::Cancel, &question);
    panel()->aiToolButton(VM::TOOL_AI_POINT)->click();
    EXPECT_EQ(question, QStringLiteral("保留 AI 预览？|取消 AI 工具会丢弃当前 AI 预览。"));
    EXPECT_TRUE(panel()->aiToolButton(VM::TOOL_AI_POINT)->isChecked());
    EXPECT_EQ(model()->currentTool(), VM::TOOL_AI_POINT);
    // Unchecking with Discard: the drawer closes, the tool ends as none 160 ms later.
    answerNextQuestion(QMessageBox::Discard, nullptr);
    panel()->aiToolButton(VM::TOOL_AI_POINT)->click();
    EXPECT_FALSE(drawer()->hasPendingPreview());
    ASSERT_TRUE(waitUntil([&] { return !masks()->hasPreviewMask() && model()->currentTool() == VM::TOOL_NONE; }, 2000));
}

TEST_F(AIWorkflow, OrganControlsAndTheOrganList)
{
    SegmentationPanel* p = panel();
    QPushButton* start = p->organExtractButton();
    // Progress texts in fine mode, driven by the view model's signals.
    QAction* fine = p->organSpacingMenu()->actions().at(0);
    p->organSpacingMenu()->triggered(fine);
    EXPECT_EQ(start->text(), QStringLiteral("提取器官:精细"));
    EXPECT_TRUE(fine->isChecked());
    EXPECT_FALSE(p->organSpacingMenu()->actions().at(1)->isChecked());
    // A refused start (no organ model here) gives the controls back at once.
    QSignalSpy texts(model(), &VM::statusMessage);
    QMetaObject::invokeMethod(p, "startOrganExtraction");
    EXPECT_FALSE(p->isOrganExtractRunning());
    EXPECT_EQ(start->text(), QStringLiteral("提取器官:精细"));
    EXPECT_TRUE(texts.count() > 0 && texts.last().at(0).toString() == QStringLiteral("器官分割模型未加载"));
    EXPECT_FALSE(start->isEnabled()); // no organ model: off, and nothing is left running

    // A real extraction with the organ stand-in: "预处理中…" at the start, the percent of the
    // fine mode while it runs, "提取器官:精细" and the controls back at the end, and a list.
    ASSERT_TRUE(model()->loadAIModels(modelFolder(true)));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(start->toolTip(), QStringLiteral("1.5mm间距 · 边缘更精确, 速度较慢"));
    QSignalSpy finished(model(), &VM::propagationFinished);
    start->click();
    EXPECT_TRUE(p->isOrganExtractRunning());
    EXPECT_EQ(start->text(), QStringLiteral("预处理中…"));
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(p->organSpacingButton()->isEnabled());
    emit model()->propagationProgressChanged(37, 100);
    EXPECT_EQ(start->text(), QStringLiteral("精细推理中 37%"));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 50000));
    EXPECT_EQ(start->text(), QStringLiteral("提取器官:精细"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(p->organSpacingButton()->isEnabled());
    EXPECT_FALSE(p->isOrganExtractRunning());
    EXPECT_EQ(p->isOrganListShown(), masks()->hasOrganLabelMap());
    // A start refused while another run is open gives the controls back at once.
    toSlice(view(0), 16);
    ASSERT_TRUE(boxPrompt(0, 15, 5, 44, 35));
    emit drawer()->propagationRequested(6);
    ASSERT_TRUE(model()->isPropagationRunning());
    start->click();
    EXPECT_EQ(texts.last().at(0).toString(), QStringLiteral("操作进行中，请等待完成"));
    EXPECT_FALSE(p->isOrganExtractRunning());
    EXPECT_EQ(start->text(), QStringLiteral("提取器官:精细"));
    EXPECT_TRUE(start->isEnabled());
    emit drawer()->propagationCancelled();
    discardAndWait();

    // The organ list on a label map of 1 mm voxels (1 µl): label 5 20000 voxels, 3 10000,
    // 1 9994, 6 3000, 130 2000, 2 999 (under 1 ml: no row).
    auto labels = vtkSmartPointer<vtkImageData>::New();
    labels->SetDimensions(kX, kY, kZ);
    labels->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* v = static_cast<uint8_t*>(labels->GetScalarPointer());
    std::memset(v, 0, std::size_t(kX) * kY * kZ);
    std::size_t offset = 0;
    for (const auto& [label, count] : std::vector<std::pair<int, int>>{{5, 20000}, {3, 10000}, {1, 9994}, {6, 3000}, {130, 2000}, {2, 999}}) {
        std::memset(v + offset, label, std::size_t(count));
        offset += std::size_t(count);
    }
    QSignalSpy shown(model(), &VM::updateOrganLabelDisplay);
    QSignalSpy cleared(model(), &VM::clearOrganLabelDisplay);
    masks()->setOrganLabelMap(labels);
    QApplication::processEvents(); // rows added to a shown list are shown from the event loop
    ASSERT_TRUE(p->isOrganListShown());
    QStringList rows;
    for (QWidget* row : p->organListContentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        auto* name = row->findChild<QLabel*>(QStringLiteral("organName"));
        auto* volume = row->findChild<QLabel*>(QStringLiteral("organVolume"));
        if (name && volume && row->isVisibleTo(p->organListContentWidget()))
            rows << name->text() + QLatin1Char(' ') + volume->text();
    }
    EXPECT_EQ(rows, (QStringList{"肝脏 20.0 ml", "左肾 10.0 ml", "脾脏 9.99 ml", "胃 3.00 ml", "Unknown_130 2.00 ml"}));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last().at(1).value<QList<int>>(), (QList<int>{5, 3, 1, 6, 130}));
    auto* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", 0);
    EXPECT_EQ(overlay->getVisibleOrganLabels(), (QSet<int>{5, 3, 1, 6, 130}));

    const auto button = [p](const QString& text) {
        for (auto* b : p->organListContentWidget()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return static_cast<QPushButton*>(nullptr);
    };
    const auto box = [p](int label) {
        for (auto* b : p->organListContentWidget()->findChildren<QCheckBox*>())
            if (b->property("organLabel").toInt() == label)
                return b;
        return static_cast<QCheckBox*>(nullptr);
    };
    // "反选" with two of five checked shows exactly the other three.
    box(5)->setChecked(false);
    box(1)->setChecked(false);
    box(6)->setChecked(false);
    button(QStringLiteral("反选"))->click();
    EXPECT_EQ(shown.last().at(1).value<QList<int>>(), (QList<int>{5, 1, 6}));
    EXPECT_EQ(overlay->getVisibleOrganLabels(), (QSet<int>{5, 1, 6}));
    // "隐藏全部" clears the overlay and keeps the list and the map.
    const int clearsBefore = int(cleared.count());
    button(QStringLiteral("隐藏全部"))->click();
    EXPECT_EQ(cleared.count(), clearsBefore + 1);
    EXPECT_TRUE(overlay->getVisibleOrganLabels().isEmpty());
    EXPECT_TRUE(p->isOrganListShown());
    EXPECT_TRUE(masks()->hasOrganLabelMap());
    button(QStringLiteral("全选"))->click();
    EXPECT_EQ(overlay->getVisibleOrganLabels().size(), 5);

    // "▸ 提取" on the 肝脏 row: a mask 肝脏 of its 20000 voxels; the row stays.
    QPushButton* extract = nullptr;
    for (auto* b : box(5)->parentWidget()->findChildren<QPushButton*>())
        extract = b;
    ASSERT_TRUE(extract);
    extract->click();
    ASSERT_EQ(masks()->maskCount(), 1);
    EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("肝脏"));
    const auto* m = static_cast<const uint8_t*>(masks()->maskAt(0)->image->GetScalarPointer());
    EXPECT_EQ(std::count_if(m, m + std::size_t(kX) * kY * kZ, [](uint8_t b) { return b != 0; }), 20000);
    EXPECT_EQ(texts.last().at(0).toString(), QStringLiteral("肝脏 已提取为独立Mask"));
    EXPECT_TRUE(box(5) != nullptr);

    // The panel with a preview in its drawer and the organ list, for a look.
    toSlice(view(0), 16);
    if (loaded && boxPrompt(0, 15, 5, 44, 35)) {
        QTest::qWait(AIPreviewDrawer::kOpenMs + 200);
        EXPECT_TRUE(host.window.grab().save(screenshotFolder() + QStringLiteral("/segmentation_ai_workflow.png")));
    }

    // "✕ 清除" removes the map and hides the list.
    button(QStringLiteral("✕ 清除"))->click();
    EXPECT_FALSE(masks()->hasOrganLabelMap());
    EXPECT_FALSE(p->isOrganListShown());
    EXPECT_TRUE(p->organListArea()->isHidden());
}

// After each change of the masks (AI keeps and merges from each view, propagations, brush and
// eraser strokes, a contour fill, undo and redo, imported and restored masks, a new empty mask
// written, an accepted interpolation, removal and clearing), each of the three views' overlays
// shows exactly the masks' voxels on its plane: on the slice it shows, on every second one and on
// one through a voxel the change set or cleared; so also where a change made on one plane crosses
// another plane off the slice it was made on. A screenshot of the views after the kept
// propagation (build/test-screenshots/segmentation_kept_propagation.png) is there to be looked at.
TEST_F(AIWorkflow, OverlaysOfAllThreeViewsFollowEveryMaskChange)
{
    ASSERT_TRUE(loaded);
    QSignalSpy finished(model(), &VM::propagationFinished);
    // A propagation over +-range slices, until every target slice is in the preview (the panel
    // takes the last answers just after the run is reported finished).
    const auto propagate = [&](int range) {
        finished.clear();
        emit drawer()->propagationRequested(range);
        const bool done = waitUntil([&] { return !finished.isEmpty(); }) &&
                          waitUntil([&] { return panel()->propagationSlices().size() == 2 * range; }, 5000);
        QTest::qWait(100);
        EXPECT_EQ(panel()->propagationSlices().size(), 2 * range);
        return done;
    };
    // An AI box from voxel (u1, v1) to (u2, v2) of a view's slice, propagated over +-range
    // slices when range > 0, then decided with `decision` (保留为新 or 合入当前).
    const auto aiBox = [&](int viewIndex, int slice, std::array<int, 4> box, int range, QPushButton* decision) {
        toSlice(view(viewIndex), slice);
        ASSERT_TRUE(boxPrompt(viewIndex, box[0], box[1], box[2], box[3]));
        if (range > 0)
            ASSERT_TRUE(propagate(range));
        decision->click();
    };
    // A brush or eraser stroke of size 3 between two voxels (u, v) of a view's slice.
    const auto stroke = [&](VM::ToolType tool, int viewIndex, int slice, QPoint from, QPoint to) {
        toSlice(view(viewIndex), slice);
        model()->setTool(tool);
        model()->setBrushSize(3);
        drag(view(viewIndex), widgetOf(view(viewIndex), from.x(), from.y()), widgetOf(view(viewIndex), to.x(), to.y()));
    };
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    int importedFile = -1;
    struct Step {
        const char* change;
        std::function<void()> make;
        // A voxel of each view's plane that the masks must hold afterwards (or must not).
        std::array<int, 3> voxel;
        bool set;
        // The mask changes it makes: each may have the masks composed once more in each view
        // (slices moved to aside).
        int changes = 1;
        // Whether each says where it wrote (an edit recorded, a mask kept from an AI answer or
        // imported from a file, such a mask removed before it was edited): each view then
        // composes only the pixels over those voxels (or nothing, when its slice passes by them),
        // never the whole.
        bool inPart = true;
    };
    const std::vector<Step> steps{
        {"a box on axial slice 16 propagated over +-3 slices, 保留为新",
         [&] {
             aiBox(0, 16, {18, 8, 42, 32}, 3, drawer()->keepAsNewButton());
             ASSERT_EQ(masks()->maskCount(), 1);
             // As the keep left them: the coronal (y 24) and sagittal (x 32) views cross the
             // stack on all its seven slices.
             QTest::qWait(150);
             EXPECT_TRUE(host.window.grab().save(screenshotFolder() +
                                                 QStringLiteral("/segmentation_kept_propagation.png")));
         },
         {22, 12, 13},
         true,
         1,
         false}, // the first mask: the overlays are built
        {"a box on coronal slice 14 merged into the kept mask",
         [&] {
             // The axial view shows a slice of the merged block alone, off the stack.
             toSlice(view(0), 10);
             aiBox(1, 14, {43, 6, 51, 26}, 0, drawer()->mergeButton());
         },
         {46, 14, 10},
         true},
        {"Ctrl+Z", [&] { QTest::keyClick(view(0), Qt::Key_Z, Qt::ControlModifier); }, {46, 14, 10}, false},
        {"Ctrl+Y", [&] { QTest::keyClick(view(0), Qt::Key_Y, Qt::ControlModifier); }, {46, 14, 10}, true},
        {"a box on coronal slice 28 propagated over +-2 slices, 保留为新 beside the mask shown",
         [&] {
             aiBox(1, 28, {20, 20, 40, 24}, 2, drawer()->keepAsNewButton());
             ASSERT_EQ(masks()->maskCount(), 2);
         },
         {30, 28, 22},
         true},
        {"that new mask removed before it was edited",
         [&] {
             ASSERT_TRUE(masks()->removeMask(1));
             masks()->setEditMask(0); // as before, for the rows that follow
         },
         {30, 28, 22},
         false},
        {"a box on sagittal slice 24 propagated over +-2 slices, merged",
         // The block's slices z 8 ... 12 were off the first propagation: the axial view still on
         // slice 10 shows them.
         [&] {
             aiBox(2, 24, {8, 4, 32, 28}, 2, drawer()->mergeButton());
         },
         {22, 12, 10},
         true},
        {"a brush stroke on coronal slice 40",
         [&] {
             stroke(VM::TOOL_BRUSH_ADD, 1, 40, {8, 28}, {14, 28});
         },
         {8, 40, 28},
         true},
        {"an eraser stroke on sagittal slice 24 across the kept stack",
         [&] {
             stroke(VM::TOOL_BRUSH_SUBTRACT, 2, 24, {12, 16}, {28, 16});
         },
         {24, 20, 16},
         false},
        {"Ctrl+Z of the eraser",
         [&] { QTest::keyClick(view(2), Qt::Key_Z, Qt::ControlModifier); },
         {24, 20, 16},
         true},
        {"a mask imported and a saved one handed over as on reopening",
         [&] {
             model()->setTool(VM::TOOL_NONE);
             ASSERT_TRUE(plugin->importSegMask(QStringLiteral("病灶"), boxMask(host.volumeImage, 50, 60, 36, 44, 2, 6)));
             plugin->adoptSegMaskVolumeData({{QStringLiteral("复查"), boxMask(host.volumeImage, 2, 8, 40, 46, 26, 30)}},
                                            QJsonObject());
             ASSERT_EQ(masks()->maskCount(), 3);
         },
         {5, 43, 28},
         true,
         1,
         false},
        {"新建, then a box on axial slice 22 merged into the new empty mask",
         [&] {
             model()->createMask();
             ASSERT_EQ(masks()->editMaskIndex(), 3);
             aiBox(0, 22, {43, 10, 51, 18}, 0, drawer()->mergeButton());
         },
         {47, 13, 22},
         true},
        {"新建, strokes on axial slices 26 and 30, the interpolation between them accepted",
         [&] {
             model()->createMask();
             masks()->setInterpolationAxis(2);
             masks()->setInterpolationEnabled(true);
             stroke(VM::TOOL_BRUSH_ADD, 0, 26, {54, 4}, {58, 4});
             stroke(VM::TOOL_BRUSH_ADD, 0, 30, {54, 4}, {58, 4});
             model()->setTool(VM::TOOL_NONE);
             ASSERT_TRUE(waitUntil([&] {
                 return masks()->interpolationResult() && !masks()->isInterpolationBusy();
             }, 10000));
             model()->acceptInterpolation();
         },
         {56, 4, 28},
         true,
         3},
        {"a contour filled on sagittal slice 60",
         [&] {
             toSlice(view(2), 60);
             model()->setTool(VM::TOOL_CONTOUR_ADD);
             const std::vector<QPoint> square{widgetOf(view(2), 2, 2), widgetOf(view(2), 8, 2),
                                              widgetOf(view(2), 8, 8), widgetOf(view(2), 2, 8)};
             object<ContourRoiDrawObj>("ContourRoiDrawObj_", 2)->fillContour(square, 1);
             model()->setTool(VM::TOOL_NONE);
         },
         {60, 5, 5},
         true},
        {"a mask file imported from the mask list (its labels read first, one)",
         [&] {
             const QString file = QDir(files.path()).filePath(QStringLiteral("导入.mha"));
             ASSERT_TRUE(writeVolumeFileBySuffix(boxMask(host.volumeImage, 30, 36, 40, 46, 2, 5), file));
             EXPECT_TRUE(model()->readLabelMapInfo(file).isEmpty());
             importedFile = model()->importMaskFile(file);
             ASSERT_GE(importedFile, 0);
         },
         {33, 43, 3},
         true},
        {"a label map of two organs imported",
         [&] {
             vtkSmartPointer<vtkImageData> organs = boxMask(host.volumeImage, 20, 26, 2, 6, 24, 28);
             auto* p = static_cast<std::uint8_t*>(organs->GetScalarPointer());
             for (int z = 27; z <= 30; ++z)
                 for (int y = 30; y <= 34; ++y)
                     for (int x = 40; x <= 46; ++x)
                         p[x + kX * (y + kY * z)] = 2;
             const QString file = QDir(files.path()).filePath(QStringLiteral("organs.mha"));
             ASSERT_TRUE(writeVolumeFileBySuffix(organs, file));
             ASSERT_EQ(model()->readLabelMapInfo(file).size(), 2);
             ASSERT_EQ(model()->importLabelMapAsMasks(file, {1, 2}, false), 2);
         },
         {43, 32, 28},
         true,
         2},
        {"the two organs' union (布尔运算), a new mask",
         [&] {
             const int organs = masks()->maskCount();
             model()->booleanOperation(organs - 2, organs - 1, 0);
             ASSERT_EQ(masks()->maskCount(), organs + 1);
         },
         {23, 4, 26},
         true},
        {"the imported mask file removed",
         [&] { ASSERT_TRUE(masks()->removeMask(importedFile)); },
         {33, 43, 3},
         false},
        {"the mask handed over as on reopening removed (what the mask list's count read of it)",
         [&] {
             int reopened = -1;
             for (int m = 0; m < masks()->maskCount(); ++m)
                 if (masks()->maskAt(m)->name == QStringLiteral("复查"))
                     reopened = m;
             ASSERT_GE(reopened, 0);
             ASSERT_TRUE(masks()->removeMask(reopened));
         },
         {5, 43, 28},
         false},
        {"the first mask removed, edited many times (its key-slice summaries tell its bounds)",
         [&] { ASSERT_TRUE(masks()->removeMask(0)); },
         {22, 12, 13},
         false},
        {"all masks cleared", [&] { masks()->clearAllMasks(); }, {55, 40, 4}, false, 1, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        // Whole compositions of each view's overlay other than for a slice moved to.
        const auto builds = [&](int i) {
            const auto* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", i);
            return overlay->overlayBuildCount() - overlay->sliceBuildCount();
        };
        const std::array<int, 3> before{builds(0), builds(1), builds(2)};
        step.make();
        if (HasFatalFailure())
            return;
        // The overlays are composed again 100 ms after a burst of edits.
        QTest::qWait(250);
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(builds(i) - before[std::size_t(i)], step.inPart ? 0 : step.changes)
                << "view " << i << ": the masks composed whole "
                << (step.inPart ? "after changes that said where they wrote"
                                : "more than once per change (tool chosen, preview cleared, refresh after a "
                                  "change already composed)");
        bool held = false;
        for (int m = 0; m < masks()->maskCount(); ++m)
            held = held || at(masks()->maskAt(m)->image, step.voxel) != 0;
        EXPECT_EQ(held, step.set) << "the masks' voxels themselves";
        // Each view is moved through the step's voxel after the check of what it shows now.
        const auto counts = expectOverlaysShowMasks();
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "view " << i);
            if (masks()->maskCount() > 0)
                EXPECT_GT(counts[std::size_t(i)], 0);
            else
                EXPECT_EQ(counts[std::size_t(i)], 0);
            int ua, va, sa;
            axesOf(view(i)->GetPlaneMode(), ua, va, sa);
            toSlice(view(i), step.voxel[std::size_t(sa)]);
            QTest::qWait(20);
            const PlaneCheck through = checkOverlay(i);
            EXPECT_EQ(through.wrong, 0) << "through the step's voxel";
            if (step.set)
                EXPECT_GT(through.set, 0) << "through the step's voxel";
        }
    }
}

// A long organ list (60 organs) is built a few rows per turn of the event loop, the window
// answering between them: the overlay shows every organ from the start (the rows to come are
// checked), "隐藏全部" while rows are still to come hides all of them, and a new map replaces the
// rows of the old one, built or to come.
TEST_F(AIWorkflow, ALongOrganListIsBuiltAFewRowsPerTurn)
{
    SegmentationPanel* p = panel();
    const auto mapOf = [](int organs, int first) {
        auto labels = vtkSmartPointer<vtkImageData>::New();
        labels->SetDimensions(kX, kY, kZ);
        labels->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        auto* v = static_cast<uint8_t*>(labels->GetScalarPointer());
        const std::size_t n = std::size_t(kX) * kY * kZ;
        for (std::size_t i = 0; i < n; ++i) // organ k (from 0) holds 1100 - k voxels of 1 µl
            v[i] = 0;
        std::size_t at = 0;
        for (int k = 0; k < organs; ++k)
            for (int c = 0; c < 1100 - k && at < n; ++c)
                v[at++] = std::uint8_t(first + k);
        return labels;
    };
    const auto rows = [p] {
        QList<int> labels;
        for (QCheckBox* box : p->organListContentWidget()->findChildren<QCheckBox*>())
            if (box->property("organLabel").isValid())
                labels << box->property("organLabel").toInt();
        return labels;
    };
    QSignalSpy shown(model(), &VM::updateOrganLabelDisplay);
    QSignalSpy cleared(model(), &VM::clearOrganLabelDisplay);
    masks()->setOrganLabelMap(mapOf(60, 1));
    EXPECT_FALSE(p->isOrganListComplete());
    const QList<int> first = rows();
    EXPECT_GT(first.size(), 0);
    EXPECT_LT(first.size(), 60);
    EXPECT_EQ(first.front(), 1) << "the largest organ first";
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last().at(1).value<QList<int>>().size(), 60) << "every organ shown from the start";
    QApplication::processEvents();
    EXPECT_GT(rows().size(), first.size()) << "more rows at the next turn";

    // "隐藏全部" with rows still to come: every organ hidden, the rows to come too.
    ASSERT_FALSE(p->isOrganListComplete());
    QPushButton* hideAll = nullptr;
    for (auto* b : p->organListContentWidget()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("隐藏全部"))
            hideAll = b;
    ASSERT_TRUE(hideAll);
    const int clearsBefore = int(cleared.count());
    hideAll->click();
    EXPECT_TRUE(p->isOrganListComplete());
    EXPECT_EQ(cleared.count(), clearsBefore + 1);
    EXPECT_EQ(rows().size(), 60);
    for (QCheckBox* box : p->organListContentWidget()->findChildren<QCheckBox*>())
        EXPECT_FALSE(box->isChecked());

    // A new map while its list is still being built: only its rows, in the end all of them.
    masks()->setOrganLabelMap(mapOf(40, 101));
    masks()->setOrganLabelMap(mapOf(30, 151));
    ASSERT_TRUE(waitUntil([&] { return p->isOrganListComplete(); }, 5000));
    const QList<int> last = rows();
    EXPECT_EQ(last.size(), 30);
    EXPECT_EQ(*std::min_element(last.begin(), last.end()), 151);
    EXPECT_EQ(shown.last().at(1).value<QList<int>>().size(), 30);
}

// Showing or hiding the organ labels composes each view's whole overlay again: one view per turn
// of the event loop. A view read before its turn is composed then, and not again at its turn. In
// the end each view shows exactly the label voxels of its slice.
TEST_F(AIWorkflow, OrganLabelsAreComposedOneViewPerTurn)
{
    auto labels = vtkSmartPointer<vtkImageData>::New();
    labels->SetDimensions(kX, kY, kZ);
    labels->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* v = static_cast<uint8_t*>(labels->GetScalarPointer());
    for (int z = 0; z < kZ; ++z) // label 7 over the middle of every axis, every view's slice through it
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x)
                v[x + kX * (y + kY * z)] =
                    x > kX / 4 && x < 3 * kX / 4 && y > kY / 4 && y < 3 * kY / 4 ? 7 : 0;
    std::array<SegMaskDrawObj*, 3> overlays{};
    for (int i = 0; i < 3; ++i) {
        overlays[std::size_t(i)] = object<SegMaskDrawObj>("SegMaskDrawObj_", i);
        ASSERT_TRUE(overlays[std::size_t(i)]);
    }
    masks()->setOrganLabelMap(labels);
    ASSERT_TRUE(waitUntil([&] { return panel()->isOrganListComplete(); }, 5000));
    QTest::qWait(50);
    std::array<int, 3> before{};
    const auto built = [&] {
        std::array<int, 3> n{};
        for (std::size_t i = 0; i < 3; ++i)
            n[i] = overlays[i]->overlayBuildCount() - before[i];
        return n;
    };
    // Pixels whose colour disagrees with the label map on the view's slice.
    const auto wrongPixels = [&](int i, bool labelsShown) {
        SegMaskDrawObj* overlay = overlays[std::size_t(i)];
        const std::vector<std::uint8_t> slice = overlay->extractMaskSlice(masks()->organLabelMap());
        const QImage& image = overlay->overlayImage();
        const int w = view(i)->GetSliceWidth(), h = view(i)->GetSliceHeight(),
                  f = overlay->overlayRefinement();
        if (image.width() != w * f || image.height() != h * f || slice.size() != std::size_t(w) * h)
            return -1;
        int wrong = 0, set = 0;
        for (int j = 0; j < h; ++j)
            for (int k = 0; k < w; ++k) {
                const bool label = slice[std::size_t(j) * w + k] != 0;
                set += label;
                wrong += (qAlpha(image.pixel(k * f + f / 2, j * f + f / 2)) > 0) != (label && labelsShown);
            }
        return set > 0 ? wrong : -1;
    };
    for (const bool show : {false, true, false, true}) {
        SCOPED_TRACE(show ? "shown" : "hidden");
        for (std::size_t i = 0; i < 3; ++i)
            before[i] = overlays[i]->overlayBuildCount();
        if (show)
            emit model()->updateOrganLabelDisplay(masks()->organLabelMap(), {7});
        else
            emit model()->clearOrganLabelDisplay();
        EXPECT_EQ(built(), (std::array<int, 3>{0, 0, 0}));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        EXPECT_EQ(built(), (std::array<int, 3>{1, 0, 0}));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        EXPECT_EQ(built(), (std::array<int, 3>{1, 1, 0}));
        if (show) // the last view read before its turn
            EXPECT_EQ(wrongPixels(2, show), 0);
        EXPECT_EQ(built(), (std::array<int, 3>{1, 1, show ? 1 : 0}));
        QTest::qWait(50);
        EXPECT_EQ(built(), (std::array<int, 3>{1, 1, 1}));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(wrongPixels(i, show), 0) << "view " << i;
        EXPECT_EQ(built(), (std::array<int, 3>{1, 1, 1}));
    }
}

// The views whose slices lie across every page of a volume: the coronal (slices of constant y) and
// the sagittal one (constant x).
class AIWorkflowAcrossPages : public AIWorkflowOnALargeStudy, public testing::WithParamInterface<int>
{
};

// An answer on a sagittal or coronal slice fills two volumes across all their pages: the shown
// preview and the one the panel keeps unprocessed. Both are the empty volumes the pool made while
// the prompt ran, never fresh memory whose pages the GUI thread would fault in as it writes the
// slice; two are made again for the next answer.
TEST_P(AIWorkflowAcrossPages, AnAnswerFillsVolumesMadeAhead)
{
    ASSERT_TRUE(loaded);
    const int viewIndex = GetParam();
    MPRView* slices = view(viewIndex);
    ASSERT_EQ(slices->GetPlaneMode(), viewIndex == 2 ? MPRView::Sagittal : MPRView::Coronal);
    const int axis = viewIndex == 2 ? 0 : 1; // the axis the slices are constant on
    toSlice(slices, 128);
    ASSERT_TRUE(waitUntil([&] { return masks()->preparedBlankMask() != nullptr; }));
    ASSERT_EQ(masks()->blankVolumesMade().size(), 1u) << "one volume is made ahead before any prompt";
    model()->setTool(VM::TOOL_AI_BBOX);
    QSignalSpy ready(model(), &VM::aiPreviewReady);
    drag(slices, widgetOf(slices, 40, 20), widgetOf(slices, 225, 115));
    // The answer is delivered by this thread's event loop, not turned until the pool made both.
    QElapsedTimer waited;
    waited.start();
    while (masks()->blankVolumesMade().size() < 2 && waited.elapsed() < 20000)
        QThread::msleep(2);
    const std::vector<vtkImageData*> made = masks()->blankVolumesMade();
    ASSERT_EQ(made.size(), 2u) << "the prompt had no second volume made";
    ASSERT_TRUE(ready.isEmpty());
    ASSERT_TRUE(
        waitUntil([&] { return !ready.isEmpty() && masks()->hasPreviewMask() && panel()->previewBase(); }));
    EXPECT_EQ((std::set<vtkImageData*>{model()->aiPreview(), panel()->previewBase()}),
              (std::set<vtkImageData*>(made.begin(), made.end())));
    // What they hold is the answer on that slice alone.
    int dims[3];
    panel()->previewBase()->GetDimensions(dims);
    const std::size_t count = std::size_t(dims[0]) * dims[1] * dims[2];
    const auto* shown = static_cast<const std::uint8_t*>(model()->aiPreview()->GetScalarPointer());
    const auto* base = static_cast<const std::uint8_t*>(panel()->previewBase()->GetScalarPointer());
    std::size_t set = 0, offSlice = 0, differ = 0;
    for (std::size_t i = 0; i < count; ++i) {
        set += base[i] != 0;
        const std::size_t along =
            axis == 0 ? i % std::size_t(dims[0]) : i / std::size_t(dims[0]) % std::size_t(dims[1]);
        offSlice += base[i] && along != 128;
        differ += (base[i] != 0) != (shown[i] != 0);
    }
    EXPECT_GT(set, 1000u);
    EXPECT_EQ(offSlice, 0u);
    EXPECT_EQ(differ, 0u);

    // Two are made again for the next prompt on the slice, whose answer (the slice encoded
    // already) may come before the pool could make a volume.
    EXPECT_TRUE(waitUntil([&] { return masks()->blankVolumesMade().size() == 2; }))
        << masks()->blankVolumesMade().size() << " made for the next answer";
}

INSTANTIATE_TEST_SUITE_P(CoronalAndSagittal, AIWorkflowAcrossPages, testing::Values(1, 2));
