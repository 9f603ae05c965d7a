// The coronary chain off the GUI thread: extractions on worker threads beside a live CPR view
// that keeps turning, cancelling, and the centre line of an extracted tube (thinning, the path
// between two points, curve resampling) shown straightened in the CPR view.
#include "CoronaryPhantom.h"

#include "cpr/CPRAlgorithm.h"
#include "cpr/CPRView.h"
#include "cpr/CoronaryExtractionWorker.h"
#include "cpr/CurveImage.h"
#include "cpr/CurvePointInterp3d.h"
#include "cpr/SkeletonPath.h"
#include "data/DBVolume.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace coronarytest;

namespace {

void wheel(QWidget* view, int delta)
{
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

// A worker on its own thread, deleted with the thread after it finished.
struct WorkerRun
{
    WorkerRun(vtkImageData* image, const double* seed, bool vesselness = false)
    {
        worker = new CoronaryExtractionWorker(image);
        if (seed)
            worker->setSeedPoint(seed);
        worker->setUseVesselness(vesselness);
        thread = new QThread;
        worker->moveToThread(thread);
        QObject::connect(thread, &QThread::started, worker, &CoronaryExtractionWorker::run);
        QObject::connect(worker, &CoronaryExtractionWorker::finished, thread, &QThread::quit);
        finished = std::make_unique<QSignalSpy>(worker, &CoronaryExtractionWorker::finished);
        progress = std::make_unique<QSignalSpy>(worker, &CoronaryExtractionWorker::progressChanged);
    }
    ~WorkerRun()
    {
        thread->quit();
        thread->wait();
        delete worker;
        delete thread;
    }
    bool waitOk()
    {
        if (finished->isEmpty() && !finished->wait(55000))
            return false;
        thread->wait();
        return finished->first().first().toBool();
    }
    CoronaryExtractionWorker* worker;
    QThread* thread;
    std::unique_ptr<QSignalSpy> finished, progress;
};

} // namespace

TEST(CoronaryWorker, ExtractionsRunBesideALiveCprViewAndTheTubesCentreLineIsStraightened)
{
    const Phantom phantom = makePhantom();
    DBVolume volume(phantom.image, nullptr);
    const std::vector<Point>& tube = phantom.tubes[0];
    QList<Point3D> guess;
    for (const Point& p : tube)
        guess.append(Point3D{p[0], p[1], p[2]});
    CPRView view;
    view.resize(500, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    double direction[3];
    CPRAlgorithm::ComputeSamplingDirection(guess, 0.0, direction);
    ASSERT_TRUE(view.InitCPR(&volume, direction, guess, 20, 20, 0.5, 0.5, 800, 200));

    // Two extractions at once (given seed, searched seed) and a cancelled third, while the
    // view turns a step every 100 ms and a 10 ms probe watches the event loop.
    WorkerRun given(phantom.image, phantom.seed.data());
    WorkerRun searched(phantom.image, nullptr);
    WorkerRun cancelled(phantom.image, nullptr, true);
    QTimer turning, probe;
    int turns = 0, ticks = 0;
    QObject::connect(&turning, &QTimer::timeout, [&] {
        wheel(&view, 120);
        ++turns;
    });
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    turning.start(100);
    probe.start(10);
    given.thread->start();
    searched.thread->start();
    cancelled.thread->start();
    cancelled.worker->cancel();
    EXPECT_FALSE(cancelled.waitOk());
    EXPECT_TRUE(cancelled.worker->labels().empty());
    ASSERT_TRUE(given.waitOk());
    ASSERT_TRUE(searched.waitOk());
    turning.stop();
    probe.stop();
    EXPECT_GT(turns, 0);
    EXPECT_GT(ticks, turns); // the event loop kept running while the extractions did
    EXPECT_EQ(given.progress->last().first().toInt(), 100);
    expectPhantomLabels(phantom, given.worker->labels(), "worker, given seed");
    expectPhantomLabels(phantom, searched.worker->labels(), "worker, searched seed");

    // The first tube's centre line between a point near its root and one near its lower end.
    int d[3];
    phantom.image->GetDimensions(d);
    double spacing[3];
    phantom.image->GetSpacing(spacing);
    const auto voxelOf = [&](const Point& p) {
        return SkeletonPath::Voxel{int(std::lround(p[0] / spacing[0])), int(std::lround(p[1] / spacing[1])),
                                   int(std::lround(p[2] / spacing[2]))};
    };
    const Point from = {phantom.centreX, phantom.centreY + 24.0, phantom.seed[2] + 10.0};
    const Point to = {phantom.centreX, phantom.centreY + 40.0, 20.0};
    std::vector<SkeletonPath::Voxel> path;
    ASSERT_TRUE(SkeletonPath::find(given.worker->labels().data(), d, 1, voxelOf(from), voxelOf(to), path));
    std::vector<curvepoint3d> points, smooth;
    for (const auto& v : path) {
        const Point p = voxelPoint(phantom.image, v[0], v[1], v[2]);
        points.push_back({float(p[0]), float(p[1]), float(p[2])});
    }
    ASSERT_TRUE(CurvePointInterp3d().OperateCurvePointInterp3dLess(points, smooth, 0.5f));
    ASSERT_GT(smooth.size(), 150u);
    QList<Point3D> line;
    for (const auto& p : smooth) {
        EXPECT_LE(distanceToPolyline(tube, {p.x, p.y, p.z}), 1.0) << p.x << " " << p.y << " " << p.z;
        line.append(Point3D{p.x, p.y, p.z});
    }
    const Point first = {smooth.front().x, smooth.front().y, smooth.front().z};
    const Point last = {smooth.back().x, smooth.back().y, smooth.back().z};
    EXPECT_LE(std::hypot(first[1] - from[1], first[2] - from[2]), 2.0);
    EXPECT_LE(std::hypot(last[1] - to[1], last[2] - to[2]), 2.0);

    // Straightened along it, the tube is a straight band of its own width on every row.
    CPRAlgorithm::ComputeSamplingDirection(line, 0.0, direction);
    ASSERT_TRUE(view.InitCPR(&volume, direction, line, 20, 20, 0.5, 0.5, 800, 200));
    const CurveImage* image = view.GetImageCPR();
    ASSERT_TRUE(image);
    int rows = 0;
    for (int r = 30; r < image->height - 30; ++r) {
        const int c = image->GetCenter(r);
        for (int k = -2; k <= 2; ++k) // 1 mm either side: lumen
            EXPECT_GT(image->GetPt(c + k, r), 250) << "row " << r << " column " << c + k;
        for (int k : {-9, 9}) // 4.5 mm either side: tissue
            EXPECT_LT(image->GetPt(c + k, r), 100) << "row " << r << " column " << c + k;
        ++rows;
    }
    EXPECT_GT(rows, 100);
    // The picture for a look: the straightened tube as a vertical band.
    view.repaint();
    QApplication::processEvents();
    const QString shot = QStringLiteral(ZEROVA_OUTPUT_DIR "/../tests/coronary_tube_cpr.png");
    QDir().mkpath(QFileInfo(shot).absolutePath());
    EXPECT_TRUE(view.grab().toImage().save(shot));
}
