// Paging cost of the 2D page's slots: one wheel notch on a 4 x 4 slot of 512 x 512 images,
// alone and with three more 4 x 4 slots following through page linkage, against as many bare
// SlicerView::SetImage calls (the rendering every shown sub-view needs at the least) in the
// same run. Reported as the ratio notch / bare renders; the goal is 1.2 or less.
//   QT_QPA_PLATFORM=offscreen ./viewer2d_paging_bench
#include "BenchCtSlices.h"
#include "BenchTiming.h"

#include "viewer2d/Main2DView.h"
#include "viewer2d/SeriesViewContainer.h"

#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 512;
constexpr int kSlices = 40;
constexpr int kPage = 16; // 4 x 4 sub-views

DBDataset* makeSlice(int k)
{
    return benchslices::makeCtSlice(k);
}

std::unique_ptr<DBSlicer> makeSeries()
{
    auto slicer = std::make_unique<DBSlicer>();
    for (int k = 0; k < kSlices; ++k) {
        DBDataset* image = makeSlice(k);
        image->GetPointer(); // decoded once, as a loaded series is
        slicer->AddSlicer(image);
    }
    return slicer;
}

std::vector<std::unique_ptr<DBSlicer>>& allSeries()
{
    static std::vector<std::unique_ptr<DBSlicer>> series;
    while (series.size() < 4)
        series.push_back(makeSeries());
    return series;
}

void wheel(QWidget* widget, int delta)
{
    const QPointF pos(10, 10);
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

std::map<int, double> notchSeconds;
std::map<int, double> bareSeconds;

void BM_WheelNotch(benchmark::State& state)
{
    const int slotCount = int(state.range(0));
    auto& series = allSeries();
    Main2DView grid;
    grid.resize(1024, 1024);
    grid.show();
    if (!QTest::qWaitForWindowExposed(&grid)) {
        state.SkipWithError("no window");
        return;
    }
    grid.setLayoutWithAutoAdjust(slotCount == 1 ? MultiLayout_Single : MultiLayout_Quad);
    grid.setSyncPage(true);
    for (int s = 0; s < slotCount; ++s) {
        SeriesViewContainer* c = grid.getContainer(s);
        c->setViewLayout(4, 4);
        c->initSlicer(series[std::size_t(s)].get(), 10);
    }
    QApplication::processEvents();
    SlicerView* target = grid.getContainer(0)->getSubViews().first();
    int direction = -1;
    notchSeconds[slotCount] = benchtiming::meanSeconds(state, "the notch did not page", [&] {
        const int before = grid.getContainer(0)->getCurrentSlicerNum();
        wheel(target, direction * 120);
        direction = -direction;
        return grid.getContainer(0)->getCurrentSlicerNum() != before;
    });
    grid.clearDataReferences();
}
BENCHMARK(BM_WheelNotch)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The reference: as many SetImage calls as the notch shows images, each on a shown view of its
// own of the size the sub-views have (as each sub-view renders into its own picture),
// alternating between two pages as the notch does.
void BM_BareSetImage(benchmark::State& state)
{
    const int slotCount = int(state.range(0));
    auto& series = allSeries();
    std::vector<std::unique_ptr<SlicerView>> views;
    for (int s = 0; s < slotCount; ++s)
        for (int i = 0; i < kPage; ++i) {
            auto view = std::make_unique<SlicerView>();
            view->resize(1024 / 8, 1024 / 8);
            view->show();
            view->InitSlicer(series[std::size_t(s)].get(), 10 + i);
            views.push_back(std::move(view));
        }
    int page = 10;
    bareSeconds[slotCount] = benchtiming::meanSeconds(state, "SetImage failed", [&] {
        page = page == 10 ? 11 : 10;
        bool ok = true;
        for (int s = 0; s < slotCount; ++s)
            for (int i = 0; i < kPage; ++i) {
                SlicerView* view = views[std::size_t(s * kPage + i)].get();
                ok = view->SetImage(series[std::size_t(s)]->GetSlicer(page + i), false, false) && ok;
            }
        return ok;
    });
    for (auto& view : views)
        view->ClearDataReferences();
}
BENCHMARK(BM_BareSetImage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [slotCount, notch] : notchSeconds) {
        const double bare = bareSeconds.count(slotCount) ? bareSeconds[slotCount] : 0.0;
        if (bare > 0.0)
            std::printf("wheel notch, %d slot(s) of 4x4: %.3f ms, bare SetImage x%d: %.3f ms, ratio %.2f (goal <= 1.2)\n",
                        slotCount, notch * 1e3, slotCount * kPage, bare * 1e3, notch / bare);
    }
    return 0;
}
