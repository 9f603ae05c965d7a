// Brush strokes on an MPR view while the mask manager's interpolation worker computes on its own
// thread. The mask model, the brush, the overlay and the worker are built into this program with
// ThreadSanitizer: a voxel the GUI thread writes while the worker reads it fails the run. The
// worker must read a copy of the editable mask taken when its run was queued.
#include "BrushDrawObj.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "SegMaskDrawObj.h"

#include "data/DBVolume.h"
#include "view3d/MPRView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vtkImageData.h>

#include <cstring>
#include <functional>

namespace {

constexpr int kNx = 192, kNy = 192, kNz = 48;

vtkSmartPointer<vtkImageData> makeVolume()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kNx, kNy, kNz);
    image->SetSpacing(0.7, 0.7, 1.5);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    for (int i = 0; i < kNx * kNy * kNz; ++i)
        v[i] = short((i * 13) % 300 - 100);
    return image;
}

// A disc of radius r voxels around (cx, cy) on slice z.
void setDisc(std::uint8_t* voxels, int z, int cx, int cy, int r)
{
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                voxels[x + kNx * (y + kNy * std::size_t(z))] = 1;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

TEST(PaintingDuringInterpolation, StrokesWhileTheWorkerRunsTouchOnlyTheLiveMask)
{
    auto image = makeVolume();
    DBVolume volume(image, nullptr);
    MPRView view(MPRView::Axial);
    view.resize(420, 420);
    ASSERT_TRUE(view.InitMPR(image));
    view.show();
    QApplication::processEvents();

    MaskManager masks;
    masks.setVolumeGeometry(&volume);
    const int index = masks.addMask(QStringLiteral("M"), QColor(255, 0, 0));
    ASSERT_GE(index, 0);
    masks.setEditMask(index);
    // Two drawn slices far apart: every run interpolates the slices between them. Written as
    // any writer of a mask does: the image marked modified, the change announced (the new mask
    // is no longer the empty one the manager made).
    setDisc(maskforge::maskVoxels(masks.editMaskData()), 2, 96, 96, 60);
    setDisc(maskforge::maskVoxels(masks.editMaskData()), kNz - 3, 90, 100, 40);
    masks.editMaskData()->Modified();
    emit masks.maskDataModified(index);

    SegMaskDrawObj overlay(nullptr);
    overlay.setMprView(&view);
    overlay.setMaskManager(&masks);
    BrushDrawObj brush(nullptr);
    brush.setMprView(&view);
    brush.setMaskManager(&masks);
    brush.setMaskOverlay(&overlay);
    brush.enabled = true;
    brush.brushSize = 8;
    QSignalSpy results(&masks, &MaskManager::interpolationUpdated);

    int strokesDuringRuns = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A stroke on a middle slice queues a run 300 ms later.
        view.SetCurSliceNum(kNz / 2 + round * 5);
        ASSERT_TRUE(brush.beginStroke(40.5, 40.5 + round * 10));
        brush.continueStroke(120.5, 60.5 + round * 10);
        brush.endStroke();
        ASSERT_TRUE(waitFor([&] { return masks.isInterpolationBusy(); }, 5000));
        // Strokes and an undo while the worker runs, on several slices.
        for (int s = 0; masks.isInterpolationBusy() && s < 40; ++s) {
            view.SetCurSliceNum(4 + (s * 7 + round) % (kNz - 8));
            ASSERT_TRUE(brush.beginStroke(20.5 + s, 30.5));
            brush.continueStroke(150.5 - s, 140.5);
            brush.endStroke();
            if (s % 5 == 4)
                masks.undo();
            strokesDuringRuns += masks.isInterpolationBusy();
            QApplication::processEvents();
        }
        ASSERT_TRUE(waitFor([&] { return !masks.isInterpolationBusy(); }, 20000));
    }
    EXPECT_GT(strokesDuringRuns, 0);
    // The results arrived and were drawn by the overlay on the GUI thread.
    ASSERT_TRUE(waitFor([&] { return masks.interpolationResult() != nullptr; }, 20000));
    EXPECT_GT(results.count(), 0);
    overlay.FullRefresh();
}
