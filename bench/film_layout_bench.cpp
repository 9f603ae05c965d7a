// Cost of the film layout's paging: on an 8 x 8 film of 512 x 512 CT images, one wheel notch
// (one layout on or back) and one page switch, against showing the same 64 images in 64 bare
// SlicerViews of the cells' size (SetShowSlicerNum and an immediate repaint each, the least any
// page change costs) in the same run. Reported as ratios layout / bare; the goal is 1.2 or less.
//   QT_QPA_PLATFORM=offscreen ./film_layout_bench
#include "BenchCtSlices.h"
#include "BenchTiming.h"

#include "film/FilmLayoutManager.h"

#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QApplication>
#include <QWheelEvent>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCells = 64;
constexpr int kImages = 2 * kCells;

// Made on first use, destroyed by main while the application still exists.
std::unique_ptr<DBSlicer> g_film;
std::unique_ptr<FilmLayoutManager> g_layout;

DBSlicer& film()
{
    if (!g_film) {
        g_film = std::make_unique<DBSlicer>();
        for (int k = 0; k < kImages; ++k) {
            DBDataset* image = benchslices::makeCtSlice(k);
            image->GetPointer();
            g_film->AddSlicer(image);
        }
    }
    return *g_film;
}

FilmLayoutManager& layout()
{
    if (!g_layout) {
        g_layout = std::make_unique<FilmLayoutManager>();
        g_layout->resize(1020, 800);
        g_layout->show();
        g_layout->loadDatasets(&film());
        g_layout->applyLayoutToAllPages(QStringLiteral("STANDARD\\8,8"));
        QApplication::processEvents();
    }
    return *g_layout;
}

std::map<std::string, double>& means()
{
    static std::map<std::string, double> m;
    return m;
}

void notch(SlicerView* view, int angle)
{
    QWheelEvent event(QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

void BM_LayoutWheelNotch(benchmark::State& state)
{
    FilmLayoutManager& m = layout();
    SlicerView* first = m.getView(0);
    means()["wheel"] = benchtiming::meanSeconds(state, "the notch did not change the page", [&] {
        // One layout on from the first page, one back from the second.
        const int before = m.getCurrentPageIndex();
        notch(first, before == 0 ? -120 : 120);
        return m.getCurrentPageIndex() != before;
    });
}
BENCHMARK(BM_LayoutWheelNotch)->Unit(benchmark::kMillisecond);

void BM_LayoutPageSwitch(benchmark::State& state)
{
    FilmLayoutManager& m = layout();
    means()["page"] = benchtiming::meanSeconds(state, "the page did not change", [&] {
        const int target = 1 - m.getCurrentPageIndex();
        m.setCurrentPageIndex(target);
        return m.getCurrentPageIndex() == target;
    });
}
BENCHMARK(BM_LayoutPageSwitch)->Unit(benchmark::kMillisecond);

void BM_BareViews(benchmark::State& state)
{
    FilmLayoutManager& m = layout();
    const QSize cellSize = m.getView(0)->size();
    QWidget host;
    host.resize(1020, 800);
    std::vector<std::unique_ptr<SlicerView>> views;
    for (int k = 0; k < kCells; ++k) {
        auto view = std::make_unique<SlicerView>(&host);
        view->resize(cellSize);
        view->move((k % 8) * cellSize.width(), (k / 8) * cellSize.height());
        view->InitSlicer(&film(), k);
        views.push_back(std::move(view));
    }
    host.show();
    QApplication::processEvents();
    int step = 0;
    means()["bare"] = benchtiming::meanSeconds(state, "a bare view refused its image", [&] {
        const int base = (step++ % 2) ? 0 : kCells;
        for (int k = 0; k < kCells; ++k) {
            if (!views[std::size_t(k)]->SetShowSlicerNum(base + k, false))
                return false;
            views[std::size_t(k)]->repaint();
        }
        return true;
    });
    for (auto& view : views)
        view->ClearDataReferences();
}
BENCHMARK(BM_BareViews)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks<QApplication>(argc, argv, [] {
        const double bare = means()["bare"];
        if (bare > 0.0) {
            std::printf("wheel notch / bare views: %.2f\n", means()["wheel"] / bare);
            std::printf("page switch / bare views: %.2f\n", means()["page"] / bare);
        }
        if (g_layout)
            g_layout->clearDataReferences();
        g_layout.reset();
        g_film.reset();
    });
}
