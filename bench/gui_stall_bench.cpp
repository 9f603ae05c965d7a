// The GUI thread's stalls in both programs, step by step, as a window manager sees them: the
// programs' real windows under Xvfb with Mesa's software OpenGL (llvmpipe), a GuiStallProbe
// pinging the main window every 10 ms from its own thread and X connection, and a 512 x 512 x 300
// CT written by bench/BenchCtSeries.h. Each step prints its wall time and the longest time the
// window left a ping unanswered during it (and the 300 ms after it); the end prints the overall
// longest stall and every stall over 100 ms with its step and time. Goal: no stall over 200 ms on
// a quiet machine, none over 400 ms with "--busy".
//
//   quorvel  The workstation (QuorvelApp, its main window, the MaskForge plug-in): the data page
//            imports the series; the work page opens it (until the MPR views and the 3D view
//            show it); a brush stroke (B, the press, 12 moves and the release, each handled on its
//            own ~16 ms apart as a hand delivers them; "--brush-at-once" sends all of them from
//            one handler, as earlier runs did, so the stall is their sum), a second stroke ten
//            slices on (the mouse wheel) until the slices between are interpolated, "新建", an AI box
//            prompt and an AI point prompt on the axial view and an "AI涂" stroke on the sagittal
//            view (each preview kept with "保留为新"), an AI box prompt propagated over +-5 slices and
//            kept, "膨胀", "腐蚀", "3D平滑:中", "2D平滑:中" and
//            "撤销" and "重做", the "2D擦除" and "3D擦除" picks on the axial view (each undone), an
//            erasing stroke ("画笔减"), "提交3D", each with the auto-save it starts; the 3D card's editing
//            ("复位", a lasso cut with "选区删除", a "VR擦除" pick, "反转" and its "撤销") and "保存3D"
//            (新建); the organ network and "▸ 提取"; the mask list (a row clicked, a mask hidden and shown,
//            the opacity slider, a colour chosen, "布尔" and the deletion of its result); a closed
//            contour ("勾画加") on the sagittal view, then on a new mask two such contours ten slices
//            apart, the slices between interpolated and accepted ("全局插值"); an AI box prompt on the
//            sagittal view with "最大连通" checked, propagated over +-5 slices and merged into the
//            editable mask ("合入当前"); 40 wheel notches on the sagittal and the axial view with the masks of the
//            session shown; a save the plug-in asks for; "导出数据"
//            twice (the volume and the masks converted to NIfTI, then the masks merged into one label map,
//            its overlap counted on the way); back on the data page and "继续标注" (the series reopened with
//            its saved masks), "新建" and "导出数据" at once; 40 wheel notches on each MPR view with every
//            mask shown; on the axial view a window drag (right button), a zoom drag (middle button) and a
//            drag of the cross of its lines (the other views following); the sagittal view alone
//            (double-click), paged, and the four views again; "定位线" off and on, "低灰度" on and off,
//            "关注点" with its marker dragged on the 3D view, a rotation of the 3D view; "完成标注" with its
//            questions answered; "贡献数据" to a loopback upload server until the upload ended; "批量脱敏"
//            with a folder typed key by key into "输入目录".
//   viewer   The viewer (ZerovaApp, its main window, the storage server on a free port): the data
//            page loads a folder holding two studies and imports it; the 2D page opens the CT,
//            then (back on the data page) the second study; the 3D page opens the CT, its 3D view
//            is rotated by a mouse drag and the page is left; the 3D page opens the second study
//            (a series it has not shown) and is left; storescu pushes a third series to the
//            storage server on 127.0.0.1; the network page queries dcmqrscp (on loopback, serving
//            the second study's 120 files) and pulls that series again by C-MOVE ("重新拉取"),
//            the first C-MOVE of the process, as after a restart for new settings.
// "--slices N" makes the CT (and the NIfTI volume the workstation imports) N slices deep, 300
// by default (500 for a long abdominal study).
// ZEROVA_STEP_TIMES=1 in the environment prints each step's span (CLOCK_MONOTONIC), to cut a
// profile to it; ZEROVA_WALK_SHOTS=<folder> saves the workstation's window after the paging.
// Both start with the probe's own check: a 300 ms sleep on the GUI thread must read about 300 ms.
// For the 3D views the frames are timed as well (renders of the render window, paints of the
// widget): the first still frame after a load, the frames during the rotation and the still
// frame after it.
//
// The AI prompts run on MedSAM2 alone (box, point and propagation) with its decoder slowed to
// about 1 s: when the program folder (build/bin) has no ai_models/, the AI tests' stand-in
// models (real tensor names and shapes, tiny networks) are put there for the run, the decoder
// with a chain of products timed on this machine (AIBenchSlowDecoder.h), and removed after it.
// The program lives in the program folder, where the workstation finds plugins/ and ai_models/.
// Home, settings and study database live in temporary folders.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" build/bin/gui_stall_bench [quorvel|viewer] [--busy]
//   [--brush-at-once] [--leaves N]
//
// Without a program both run, each in a process of its own (hence "-noreset": an Xvfb that resets
// when its last client leaves can drop the second program's connection). "--busy" starts 8
// processes that spin at normal priority beside the program for its walk (after the models were
// written).
// "--leaves N" (workstation) opens the finished series N more times, paints a stroke and leaves
// it by "完成标注" each time. The GUI thread's id (the process id) and each stall's
// CLOCK_MONOTONIC times are printed, so a profile of the GUI thread can be cut to a stall (the
// build has no frame pointers: unwind with DWARF):
//   perf record -k CLOCK_MONOTONIC -F 200 --call-graph dwarf,24576 -t <GUI thread id> -o perf.data
//   perf script -i perf.data --time <start>,<end>
#include "AIBenchModels.h"
#include "BenchAIPrompt.h"
#include "AIBenchSlowDecoder.h"
#include "BenchBusyMachine.h"
#include "BenchCtSeries.h"
#include "BenchTiming.h"
#include "GuiStallProbe.h"
#include "NetworkBenchSupport.h"

#include "app/AppMainWidget.h"
#include "app/QuorvelApp.h"
#include "app/QuorvelMainWidget.h"
#include "anonymize/BatchAnonymizeDialog.h"
#include "app/ZerovaApp.h"
#include "database/DataManagementPage.h"
#include "data/VolumeFileWriter.h"
#include "database/DataManager.h"
#include "datapage/QuorvelDataPage.h"
#include "datapage/SeriesCardWidget.h"
#include "foundation/GlobalConfig.h"
#include "foundation/PlatformFonts.h"
#include "network/page/DataTransferPage.h"
#include "plugin/Function3DPluginBase.h"
#include "storage/QuorvelDataManager.h"
#include "upload/DataUploader.h"
#include "upload/UploadDialog.h"
#include "upload/UploadSettings.h"
#include "view3d/DrawMprPos.h"
#include "view3d/GraphicsSetup.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "viewer2d/Viewer2DPage.h"
#include "viewer3d/Viewer3DPage.h"
#include "workpage/QuorvelWorkPage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QColorDialog>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

using benchprobe::GuiStallProbe;
using zerova::bench::waitUntil;

int kSlices = 300; // "--slices N": the CT's slice count (the volume file's too)
constexpr int kBusyProcesses = 8;
double g_goalMs = 200.0;            // no stall may be longer (400 ms with --busy)
constexpr double kListedMs = 100.0; // stalls listed at the end
constexpr int kLongWaitMs = 600000;

// ---- steps and their stalls ------------------------------------------------------------------

// Runs the steps of a walk through a program with the probe on its main window, and prints them.
class Walkthrough
{
public:
    explicit Walkthrough(QWidget* window) : m_probe(std::uint32_t(window->winId())) {}

    bool start()
    {
        if (!m_probe.start()) {
            std::printf("probe: %s\n", m_probe.error().c_str());
            return false;
        }
        std::printf("GUI thread id %d (for perf script --tid); probe started at monotonic %.3f s\n", int(gettid()),
                    m_probe.wallSeconds(0.0));
        // The first answers show that the window answers pings at all.
        if (!waitUntil([this] { return m_probe.pingsAnswered() > 5; }, 5000)) {
            std::printf("probe: the window does not answer _NET_WM_PING\n");
            return false;
        }
        // The probe's check: a deliberate 300 ms sleep on the GUI thread.
        step("probe check: a 300 ms sleep on the GUI thread", [] {
            QTimer::singleShot(0, [] { QThread::msleep(300); });
            waitUntil([] { return false; }, 400);
            return true;
        });
        const double seen = m_steps.back().stallMs;
        std::printf("probe check: %.0f ms seen for 300 ms (%s)\n\n", seen, seen > 280 && seen < 360 ? "ok" : "WRONG");
        return seen > 280 && seen < 360;
    }

    // Runs `body` (true when the step did what it should), lets events run for `settleMs`, and
    // prints the step: its wall time (the body's) and the longest stall (body and settling).
    bool step(const std::string& name, const std::function<bool()>& body, int settleMs = 300)
    {
        const double from = m_probe.seconds();
        QElapsedTimer wall;
        wall.start();
        const bool ok = body();
        const double wallMs = double(wall.nsecsElapsed()) * 1e-6;
        waitUntil([] { return false; }, settleMs);
        const double to = m_probe.seconds();
        waitUntil([&] { return m_probe.answeredUntil(to); }, 60000); // the step's last pings
        const double stall = m_probe.longestStallMs(from, to);
        m_steps.push_back({name, from, to, stall, ok});
        // Where the longest stall began (CLOCK_MONOTONIC), to cut a profile to it.
        std::string at;
        for (const GuiStallProbe::Stall& each : m_probe.stalls(kListedMs))
            if (each.ms == stall && each.start + each.ms / 1e3 > from && each.start < to)
                at = "   (from monotonic " + std::to_string(m_probe.wallSeconds(each.start)) + " s)";
        std::printf("%-60s %8.0f ms   longest stall %6.0f ms%s%s%s\n", name.c_str(), wallMs, stall,
                    stall > g_goalMs ? (g_goalMs > 200.0 ? "   > 400 ms" : "   > 200 ms") : "", ok ? "" : "   FAILED",
                    at.c_str());
        // For cutting a profile to a step: ZEROVA_STEP_TIMES=1 prints its span (CLOCK_MONOTONIC).
        if (qEnvironmentVariableIsSet("ZEROVA_STEP_TIMES"))
            std::printf("    (monotonic %.3f to %.3f s)\n", m_probe.wallSeconds(from),
                        m_probe.wallSeconds(to));
        std::fflush(stdout);
        return ok;
    }

    // The summary: the overall longest stall and every stall over 100 ms with its step; 0 when
    // every step did what it should.
    int finish()
    {
        m_probe.stop();
        std::printf("\noverall longest stall: %.0f ms (goal: at most %.0f ms); %d pings, %d answered\n",
                    m_probe.longestStallMs(), g_goalMs, m_probe.pingsSent(), m_probe.pingsAnswered());
        std::printf("stalls over %.0f ms (start in run seconds / CLOCK_MONOTONIC seconds, length, step):\n", kListedMs);
        for (const GuiStallProbe::Stall& stall : m_probe.stalls(kListedMs)) {
            // The step it overlaps most (a stall may begin in the last moment of a step).
            std::string where = "(between steps)";
            double most = 0.0;
            for (const Step& s : m_steps) {
                const double overlap = std::min(s.to, stall.start + stall.ms / 1e3) - std::max(s.from, stall.start);
                if (overlap > most) {
                    most = overlap;
                    where = s.name;
                }
            }
            std::printf("  %8.3f s  %12.3f s  %6.0f ms%s  %s\n", stall.start, m_probe.wallSeconds(stall.start), stall.ms,
                        stall.ms > g_goalMs ? " >" : "  ", where.c_str());
        }
        std::fflush(stdout);
        return std::all_of(m_steps.begin(), m_steps.end(), [](const Step& s) { return s.ok; }) ? 0 : 1;
    }

private:
    struct Step
    {
        std::string name;
        double from, to;
        double stallMs;
        bool ok;
    };
    GuiStallProbe m_probe;
    std::vector<Step> m_steps;
};

// Answers the programs' modal questions as a user who goes on: in message boxes "重新拉取" (a
// series pulled again), "仅显示" (a mask handed to the 3D view) where offered, else Yes (or OK);
// "以后再说" in the workstation's contribute prompt; in the upload dialog "贡献数据" once, and
// the anonymisation preview confirmed. Progress dialogs and other dialogs are left alone.
class ModalAnswerer
{
public:
    ModalAnswerer()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                QAbstractButton* button = nullptr;
                for (QAbstractButton* each : box->buttons())
                    if (each->text() == QStringLiteral("重新拉取") || each->text() == QStringLiteral("仅显示"))
                        button = each;
                if (!button)
                    button = box->button(QMessageBox::Yes);
                if (!button)
                    button = box->button(QMessageBox::Ok);
                if (!button)
                    button = box->defaultButton();
                std::printf("    (answered \"%s | %s\" with \"%s\")\n", qPrintable(box->windowTitle()),
                            qPrintable(box->text().simplified()), button ? qPrintable(button->text()) : "-");
                if (button)
                    button->click();
            } else if (modal && modal->objectName() == QLatin1String("contributePrompt")) {
                if (auto* later = modal->findChild<QPushButton*>(QStringLiteral("laterButton")))
                    later->click();
            } else if (modal && modal->objectName() == QLatin1String("uploadDialog") && modal != m_uploadStarted) {
                auto* start = modal->findChild<QPushButton*>(QStringLiteral("startButton"));
                if (start && start->isVisible() && start->isEnabled()) {
                    m_uploadStarted = modal;
                    std::printf("    (upload dialog: \"%s\")\n", qPrintable(start->text()));
                    // Queued: the upload's own questions need this timer to tick again.
                    QMetaObject::invokeMethod(start, &QAbstractButton::click, Qt::QueuedConnection);
                }
            } else if (modal && modal->objectName() == QLatin1String("uploadAnonPreview") && modal != m_previewConfirmed) {
                if (auto* confirm = modal->findChild<QPushButton*>(QStringLiteral("confirmAnonButton"))) {
                    m_previewConfirmed = modal;
                    QMetaObject::invokeMethod(confirm, &QAbstractButton::click, Qt::QueuedConnection);
                }
            }
            std::fflush(stdout);
        });
        m_poll.start(20);
    }

private:
    QTimer m_poll;
    QPointer<QWidget> m_uploadStarted;
    QPointer<QWidget> m_previewConfirmed;
};

// The visible and enabled push button of `root` with `text`, or null.
QPushButton* buttonWithText(QWidget* root, const QString& text)
{
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == text && button->isVisible() && button->isEnabled())
            return button;
    return nullptr;
}

// ---- the 3D view's frames ---------------------------------------------------------------------

// The frames of a 3D view: renders of its render window (start to end event) and paints of its
// render widget, each with the time it took and whether the view held a volume.
class FrameClock : public QObject
{
public:
    struct Frame
    {
        double ms;
        bool withVolume;
    };

    explicit FrameClock(View3DWidgetBase* widget) : m_widget(widget), m_window(widget->renderWindow())
    {
        m_command = vtkSmartPointer<vtkCallbackCommand>::New();
        m_command->SetClientData(this);
        m_command->SetCallback([](vtkObject*, unsigned long event, void* self, void*) {
            auto* clock = static_cast<FrameClock*>(self);
            std::lock_guard<std::mutex> lock(clock->m_mutex);
            if (event == vtkCommand::StartEvent) {
                clock->m_renderStart.start();
                clock->m_renderWithVolume = clock->m_widget && clock->m_widget->GetDBVolume();
            } else if (clock->m_renderStart.isValid()) {
                clock->m_renders.push_back({double(clock->m_renderStart.nsecsElapsed()) * 1e-6, clock->m_renderWithVolume});
                clock->m_renderStart.invalidate();
            }
        });
        m_start = m_window->AddObserver(vtkCommand::StartEvent, m_command);
        m_end = m_window->AddObserver(vtkCommand::EndEvent, m_command);
        widget->installEventFilter(this);
    }
    ~FrameClock() override
    {
        if (m_widget) {
            m_window->RemoveObserver(m_start);
            m_window->RemoveObserver(m_end);
            m_widget->removeEventFilter(this);
        }
    }

    std::vector<Frame> renders() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_renders;
    }
    std::vector<Frame> paints() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paints;
    }
    // Frames (renders or paints) with a volume so far.
    int framesWithVolume() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto count = [](const std::vector<Frame>& frames) {
            return int(std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.withVolume; }));
        };
        return std::max(count(m_renders), count(m_paints));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_inPaint || watched != m_widget)
            return false;
        m_inPaint = true;
        const bool withVolume = m_widget->GetDBVolume() != nullptr;
        QElapsedTimer timer;
        timer.start();
        watched->event(event);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_paints.push_back({double(timer.nsecsElapsed()) * 1e-6, withVolume});
        }
        m_inPaint = false;
        return true;
    }

private:
    QPointer<View3DWidgetBase> m_widget;
    vtkRenderWindow* m_window;
    vtkSmartPointer<vtkCallbackCommand> m_command;
    unsigned long m_start = 0, m_end = 0;
    mutable std::mutex m_mutex;
    QElapsedTimer m_renderStart;
    bool m_renderWithVolume = false;
    bool m_inPaint = false;
    std::vector<Frame> m_renders;
    std::vector<Frame> m_paints;
};

// The frame times of one 3D view: still and during rotation (renders and paints, in ms).
struct FrameTimes
{
    std::vector<double> stillRenders, stillPaints, rotationRenders, rotationPaints, afterRenders, afterPaints;
};

// The same still frame and rotation frames rendered by the GPU ray caster, for comparison with
// those measured above (whatever renderer the view chose on this machine). Empty until the 3D
// widget can be told which renderer to use: then force the GPU ray caster on `view`, draw a still
// frame, repeat rotateAndTime, and return their times.
std::vector<double> msSince(const std::vector<FrameClock::Frame>& frames, std::size_t first)
{
    std::vector<double> out;
    for (std::size_t i = first; i < frames.size(); ++i)
        if (frames[i].withVolume)
            out.push_back(frames[i].ms);
    return out;
}

std::string describe(std::vector<double> ms)
{
    if (ms.empty())
        return "none";
    std::sort(ms.begin(), ms.end());
    char text[120];
    std::snprintf(text, sizeof text, "%zu, median %.0f ms, longest %.0f ms", ms.size(), ms[ms.size() / 2], ms.back());
    return text;
}

void printFrames(const char* who, const FrameTimes& t)
{
    std::printf("%s frames (renders / paints of the 3D widget):\n", who);
    std::printf("  first still frame after the load: renders %s; paints %s\n", describe(t.stillRenders).c_str(),
                describe(t.stillPaints).c_str());
    std::printf("  during the rotation:              renders %s; paints %s\n", describe(t.rotationRenders).c_str(),
                describe(t.rotationPaints).c_str());
    std::printf("  still frame after the rotation:   renders %s; paints %s\n", describe(t.afterRenders).c_str(),
                describe(t.afterPaints).c_str());
}

// The press and 8 moves (15 px each) of a left-button drag across the 3D view's render widget,
// each move followed by the events it causes until the widget painted (at most 10 s).
bool drag3DView(View3DWidgetBase* widget, FrameClock& frames, QPoint& at)
{
    at = widget->rect().center() - QPoint(60, 0);
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    bool painted = true;
    for (int step = 1; step <= 8; ++step) {
        at += QPoint(15, 4);
        const std::size_t before = frames.paints().size();
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        painted = waitUntil([&] { return frames.paints().size() > before; }, 10000) && painted;
    }
    return painted;
}

// The rotation as two steps, with the frames they draw: the drag (frames during rotation), then
// the release and the still frame the view draws once the interaction ended (at most 30 s).
void rotateAndTime(Walkthrough& walk, View3DWidgetBase* widget, FrameClock& frames, FrameTimes& times)
{
    std::size_t renders = frames.renders().size(), paints = frames.paints().size();
    QPoint at;
    walk.step("3D page: rotate the 3D view (drag, 8 mouse moves)", [&] { return drag3DView(widget, frames, at); }, 0);
    times.rotationRenders = msSince(frames.renders(), renders);
    times.rotationPaints = msSince(frames.paints(), paints);
    renders = frames.renders().size();
    paints = frames.paints().size();
    walk.step("3D page: release the mouse, the still frame", [&] {
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
        return waitUntil([&] { return frames.paints().size() > paints; }, 30000);
    });
    times.afterRenders = msSince(frames.renders(), renders);
    times.afterPaints = msSince(frames.paints(), paints);
}

// ---- files -------------------------------------------------------------------------------------

// The UIDs of the benchmark's series (studies 1.2.826.0.1.3680043.2.1143.61.<n>).
QString studyUid(int n)
{
    return QStringLiteral("1.2.826.0.1.3680043.2.1143.61.%1").arg(n);
}
QString seriesUid(int n)
{
    return studyUid(n) + QStringLiteral(".1");
}

// Writes series `n` of `slices` slices into `folder` (made first); its files, empty on failure.
QStringList writeSeries(const QString& folder, int n, int slices, const char* description)
{
    QStringList files;
    if (!QDir().mkpath(folder) ||
        !benchslices::writeCtSeriesFiles(folder, seriesUid(n), studyUid(n), slices, QString::fromLatin1(description), files,
                                         QByteArray("BENCH") + QByteArray::number(n)))
        return {};
    return files;
}

// The AI models beside the program: the stand-ins for the run when the folder holds none,
// MedSAM2 (it then takes box prompts as well) with its decoder slowed to about 1 s, and the
// organ network's.
class StandInModels
{
public:
    StandInModels() : m_dir(QCoreApplication::applicationDirPath() + QStringLiteral("/ai_models"))
    {
        const QString marker = m_dir + QStringLiteral("/.bench-stand-in-models");
        if (QFileInfo::exists(marker))
            QDir(m_dir).removeRecursively(); // left by a run that did not end
        if (QDir(m_dir).exists()) {
            std::printf("AI models: the ones installed in %s\n", qPrintable(m_dir));
            return;
        }
        const QString source = aibench::modelsDir();
        if (source.isEmpty()) {
            std::printf("AI models: the stand-in models could not be written (python3-onnx missing?)\n");
            return;
        }
        for (const QString& model : {QStringLiteral("medsam2"), QStringLiteral("totalseg_v2")}) {
            const QString from = source + QLatin1Char('/') + model;
            const QString into = m_dir + QLatin1Char('/') + model;
            QDir().mkpath(into);
            for (const QString& file : QDir(from).entryList(QDir::Files))
                QFile::copy(from + QLatin1Char('/') + file, into + QLatin1Char('/') + file);
        }
        const QString to = m_dir + QStringLiteral("/medsam2");
        QFile(marker).open(QIODevice::WriteOnly);
        m_made = true;
        const int products = aibench::slowDownMedSAM2Decoder(to + QStringLiteral("/sam2.1_tiny_decoder.onnx"), 1000.0);
        std::printf("AI models: the stand-in MedSAM2 and organ models, in %s for this run; MedSAM2's decoder "
                    "slowed to about 1 s (%d products)%s\n",
                    qPrintable(m_dir), products, products ? "" : " FAILED: it is not slowed");
    }
    ~StandInModels()
    {
        if (m_made)
            QDir(m_dir).removeRecursively();
    }

private:
    QString m_dir;
    bool m_made = false;
};

// ---- machine and peers ------------------------------------------------------------------------

bool g_busy = false;
bool g_brushAtOnce = false; // "--brush-at-once": the brush stroke's events in one handler
int g_leaves = 0; // "--leaves N"

// The load "--busy" asks for, for as long as the returned object lives.
std::unique_ptr<benchbusy::BusyProcesses> busyMachine()
{
    if (!g_busy)
        return nullptr;
    auto busy = std::make_unique<benchbusy::BusyProcesses>(kBusyProcesses);
    std::printf("busy: %d processes spinning beside the program\n", busy->count());
    return busy;
}

// dcmqrscp on a free loopback port serving `files` (indexed where they lie) as "QRSCP", moving
// to "ZEROVA" on `ourPort`; true once it answers C-ECHO.
bool startDcmqrscp(const QString& folder, const QStringList& files, int ourPort, QProcess& process)
{
    const int port = zerova::bench::freePort();
    QDir().mkpath(folder + QStringLiteral("/db"));
    QFile config(folder + QStringLiteral("/dcmqrscp.cfg"));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QStringLiteral("NetworkTCPPort = %1\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                    "HostTable BEGIN\nzerova = (ZEROVA, 127.0.0.1, %2)\nHostTable END\n"
                                    "VendorTable BEGIN\nVendorTable END\n"
                                    "AETable BEGIN\nQRSCP %3/db RW (2000, 1024mb) ANY\nAETable END\n")
                         .arg(port)
                         .arg(ourPort)
                         .arg(folder)
                         .toLocal8Bit()) <= 0)
        return false;
    config.close();
    QProcess index;
    index.start(QStringLiteral("dcmqridx"), QStringList{folder + QStringLiteral("/db")} + files);
    if (!index.waitForFinished(120000) || index.exitCode() != 0)
        return false;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("dcmqrscp"), {QStringLiteral("-c"), config.fileName()});
    if (!process.waitForStarted(10000))
        return false;
    GlobalConfig::instance()->setPeerList({{QStringLiteral("dcmqrscp"), QStringLiteral("QRSCP"), QStringLiteral("127.0.0.1"), port}});
    return zerova::bench::echoes(QStringLiteral("QRSCP"), port);
}

// ---- the workstation ---------------------------------------------------------------------------

// The status texts of the hosted plug-in since the last clear.
class StatusTexts : public QObject
{
public:
    explicit StatusTexts(Function3DPluginBase* plugin)
    {
        connect(plugin, &Function3DPluginBase::statusMessage, this, [this](const QString& text) { m_texts << text; });
    }
    bool seen(const QString& part) const
    {
        return std::any_of(m_texts.begin(), m_texts.end(), [&](const QString& t) { return t.contains(part); });
    }
    void clear() { m_texts.clear(); }
    QString last() const { return m_texts.value(m_texts.size() - 1); }

private:
    QStringList m_texts;
};

// Waits until the work page reported a save and has nothing left to save.
bool waitForSave(QuorvelWorkPage* work)
{
    bool seen = false;
    return waitUntil(
        [&] {
            seen |= work->statusText().contains(QStringLiteral("已保存"));
            return seen && !work->saving() && !work->hasUnsavedChanges();
        },
        120000);
}

// Waits until the plug-in's status said `done` (true) or `failed` (false, the last status printed).
bool waitForStatus(const StatusTexts& status, const QString& done, const QString& failed, int timeoutMs)
{
    if (waitUntil([&] { return status.seen(done) || status.seen(failed); }, timeoutMs) && status.seen(done))
        return true;
    std::printf("    (waited for \"%s\"; last status \"%s\")\n", qPrintable(done), qPrintable(status.last()));
    return false;
}

// Clicks "保留为新" until the preview became a mask (the button does nothing while the preview is
// not yet pending in the side panel).
bool keepPreview(QWidget* window, const std::function<int()>& masks)
{
    const int before = masks();
    return waitUntil(
        [&] {
            if (QPushButton* keep = buttonWithText(window, QStringLiteral("保留为新")))
                keep->click();
            return masks() > before || waitUntil([&] { return masks() > before; }, 200);
        },
        60000);
}

// Sends an AI prompt (`prompt` clears the status texts first) and, once the plug-in said that
// its answer is there, keeps the preview as a new mask. A prompt that timed out (on a busy
// machine the stand-in decoder's second can pass its deadline) is sent once more, as the error
// strip asks ("请重试").
bool keepAIPreview(QWidget* window, StatusTexts& status, const std::function<int()>& masks,
                   const std::function<void()>& prompt)
{
    const QString done = QStringLiteral("AI 分割完成"), timedOut = QStringLiteral("AI 推理超时");
    for (int attempt = 0; attempt < 2; ++attempt) {
        prompt();
        if (!waitUntil(
                [&] {
                    return status.seen(done) || status.seen(QStringLiteral("失败")) || status.seen(timedOut);
                },
                120000))
            break;
        if (status.seen(done))
            return keepPreview(window, masks);
        if (!status.seen(timedOut))
            break;
        std::printf("    (the prompt timed out; sent once more)\n");
    }
    std::printf("    (waited for \"%s\"; last status \"%s\")\n", qPrintable(done), qPrintable(status.last()));
    return false;
}

int runWorkstation(int argc, char** argv)
{
    GraphicsSetup::prepareBeforeApplication();
    QuorvelApp app(argc, argv);
    PlatformFonts::installSubstitutions();
    StandInModels models; // before the plug-in loads
    app.initialize();
    QuorvelDataManager::instance()->ensureSchema();

    QTemporaryDir source;
    const QString folder = source.path() + QStringLiteral("/ct");
    if (writeSeries(folder, 1, kSlices, "Stall CT").size() != kSlices) {
        std::printf("could not write the series\n");
        return 1;
    }
    const QString seriesId = seriesUid(1);
    // What "导入文件" is given: a ZIP of a second study and a CT volume in NIfTI.
    const QString zipped = source.path() + QStringLiteral("/second.zip");
    const QString volumeFile = source.path() + QStringLiteral("/abdomen.nii.gz");
    {
        const QString second = source.path() + QStringLiteral("/second");
        QProcess zip;
        zip.setWorkingDirectory(second);
        if (writeSeries(second, 2, 120, "Second study").size() == 120)
            zip.start(
                QStringLiteral("zip"),
                {QStringLiteral("-qr0"), zipped,
                 QStringLiteral(".")}); // stored: the bench's slices compress too well for the bomb check
        vtkNew<vtkImageData> ct;
        ct->SetDimensions(512, 512, kSlices);
        ct->SetSpacing(0.7, 0.7, 1.0);
        ct->AllocateScalars(VTK_SHORT, 1);
        auto* v = static_cast<short*>(ct->GetScalarPointer());
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 512; ++x) {
                    const double r = std::hypot(x - 256.0, y - 256.0);
                    *v++ = short(r < 200 ? 40 + (x ^ y ^ z) % 16 : -1000);
                }
        if (!zip.waitForFinished(60000) || zip.exitCode() != 0 || !writeVolumeFileBySuffix(ct, volumeFile)) {
            std::printf("could not write the ZIP or the volume file\n");
            return 1;
        }
    }
    // The upload goes to the tests' stand-in server on loopback (bodies dropped).
    QTemporaryDir records;
    QProcess server;
    // It ends with the walk, also when the walk is killed.
    server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    server.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ZEROVA_SOURCE_DIR "/tests/upload/upload_server.py"),
                                                      records.filePath(QStringLiteral("rec")), QStringLiteral("--discard")});
    QByteArray line;
    while (server.waitForStarted(10000) && !line.contains('\n') && server.waitForReadyRead(10000))
        line += server.readAllStandardOutput();
    const int uploadPort = line.mid(5).trimmed().toInt();
    // Stored before the walk: the settings' durable write (two flushes, hundreds of milliseconds
    // on a busy disk) is the bench's set-up, not a step of the walk.
    const bool uploadReady =
        uploadPort > 0 && UploadSettings::storeUpload(QStringLiteral("http://127.0.0.1:%1").arg(uploadPort),
                                                      QStringLiteral("abcdefghij-0123456789"), 30);

    const auto busy = busyMachine();
    app.start();
    QuorvelMainWidget* window = app.mainWindow();
    if (!QTest::qWaitForWindowExposed(window, 20000))
        return 1;
    std::printf("\n== workstation (Quorvel) ==\n");
    Walkthrough walk(window);
    if (!walk.start())
        return 1;
    ModalAnswerer answers;
    QuorvelDataPage* data = window->dataPageWidget();
    QuorvelWorkPage* work = window->workPageWidget();
    if (!work->hostedPlugin() || !work->viewContainer() || !work->viewContainer()->GetView3D()) {
        std::printf("the work page has no plug-in or no views\n");
        return 1;
    }
    StatusTexts status(work->hostedPlugin());
    View3DWidgetBase* view3d = work->viewContainer()->GetView3D()->GetRenderWidget();
    FrameClock frames(view3d);
    MPRView* axial = work->viewContainer()->GetMPRView(MPRView::Axial);
    const std::function<int()> masks = [&] { return int(work->hostedPlugin()->getSegMaskVolumeData().size()); };

    bool ok = walk.step("data page: import the series (" + std::to_string(kSlices) + " files)", [&] {
        data->importDirectory(folder);
        return waitUntil([&] { return !data->isImporting() && data->findCard(seriesId); }, kLongWaitMs);
    });
    ok = ok && walk.step("data page: 导入文件, a ZIP of a second study (120 files)", [&] {
        data->importFiles({zipped});
        return waitUntil([&] { return !data->isImporting() && data->findCard(seriesUid(2)); }, kLongWaitMs);
    });
    ok =
        ok &&
        walk.step(
            "data page: 导入文件, a CT volume in NIfTI (512 x 512 x " + std::to_string(kSlices) + ", 16-bit)",
            [&] {
                const int studies =
                    int(QuorvelDataManager::instance()->getDataManager()->getStudyList().size());
                data->importFiles({volumeFile});
                return waitUntil(
                    [&] {
                        return !data->isImporting() &&
                               int(QuorvelDataManager::instance()->getDataManager()->getStudyList().size()) >
                                   studies;
                    },
                    kLongWaitMs);
            });
    const std::size_t rendersBefore = frames.renders().size(), paintsBefore = frames.paints().size();
    ok = ok && walk.step(
                   "work page: open the series (MPR and 3D views)",
                   [&] {
                       // The imports after it left the newest study shown: its row is clicked as a user does.
                       SeriesCardWidget* card = data->findCard(seriesId);
                       auto* studies = data->findChild<QTableWidget*>();
                       for (int row = 0; !card && studies && row < studies->rowCount(); ++row) {
                           studies->selectRow(row);
                           card = data->findCard(seriesId);
                       }
                       if (!card)
                           return false;
                       card->primaryButton->click();
                       return waitUntil([&] { return work->dataLoaded() && frames.framesWithVolume() > 0; },
                                        kLongWaitMs);
                   },
                   1000);
    if (!ok)
        return walk.finish();
    FrameTimes times;
    times.stillRenders = msSince(frames.renders(), rendersBefore);
    times.stillPaints = msSince(frames.paints(), paintsBefore);

    // A brush stroke across the axial view's centre, `down` pixels below it, as a hand delivers
    // its events: each handled on its own, ~16 ms apart, the event loop running between them;
    // with "--brush-at-once" all 15 in one go, without the loop.
    const auto stroke = [&](int down, Qt::Key tool = Qt::Key_B) {
        std::vector<double> handled; // ms each event took to handle
        const auto deliver = [&](const std::function<void()>& send) {
            QElapsedTimer timer;
            timer.start();
            send();
            handled.push_back(double(timer.nsecsElapsed()) * 1e-6);
            if (!g_brushAtOnce)
                waitUntil([] { return false; }, 16);
        };
        axial->setFocus();
        deliver([&] { QTest::keyClick(axial, tool); });
        const QPoint from(axial->width() / 2 - 60, axial->height() / 2 + down);
        deliver([&] { QTest::mousePress(axial, Qt::LeftButton, {}, from); });
        for (int step = 1; step <= 12; ++step) {
            const QPoint at = from + QPoint(10 * step, 0);
            deliver([&] {
                QMouseEvent move(QEvent::MouseMove, at, axial->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(axial, &move);
            });
        }
        deliver([&] { QTest::mouseRelease(axial, Qt::LeftButton, {}, from + QPoint(120, 0)); });
        const double longestMove = *std::max_element(handled.begin() + 2, handled.end() - 1);
        std::printf("    (handled in: B %.0f ms, press %.0f ms, moves up to %.0f ms, release %.0f ms)\n", handled[0],
                    handled[1], longestMove, handled.back());
    };
    walk.step(g_brushAtOnce ? "brush stroke on the axial view, events at once (and its auto-save)"
                            : "brush stroke on the axial view (and its auto-save)",
              [&] {
                  stroke(0);
                  return waitForSave(work) && masks() > 0;
              });
    // The plug-in's mask manager (its interpolation signals), and ten wheel notches ~16 ms apart
    // on a view, each handled on its own.
    const auto maskManagerObject = [&]() -> QObject* {
        QObject* manager = nullptr;
        for (QObject* child : work->hostedPlugin()->findChildren<QObject*>())
            if (std::strcmp(child->metaObject()->className(), "MaskManager") == 0)
                manager = child;
        if (!manager)
            std::printf("    (no mask manager found)\n");
        return manager;
    };
    const auto tenSlicesOn = [&](QWidget* view) {
        const QPointF at(view->width() / 2.0, view->height() / 2.0);
        for (int notch = 0; notch < 10; ++notch) {
            QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
            waitUntil([] { return false; }, 16);
        }
    };
    // The annotator's way with the interpolation: a stroke ten slices on, the slices between
    // filled in the background once the edits rest (its run, its result shown).
    walk.step(
        "10 slices on (wheel), brush stroke, the slices between interpolated (and its auto-save)",
        [&] {
            QObject* manager = maskManagerObject();
            if (!manager)
                return false;
            QSignalSpy interpolated(manager, SIGNAL(interpolationUpdated()));
            tenSlicesOn(axial);
            stroke(10);
            const bool saved = waitForSave(work);
            if (!waitUntil([&] { return interpolated.count() > 0; }, 60000)) {
                std::printf("    (no interpolation came)\n");
                return false;
            }
            return saved;
        },
        1000);
    // "新建", until the new mask and every other one are saved.
    const auto newMask = [&] {
        QPushButton* create = buttonWithText(window, QStringLiteral("新建"));
        if (!create)
            return false;
        const int before = masks();
        create->click();
        return waitUntil([&] { return masks() > before; }, 60000) && waitForSave(work);
    };
    walk.step("新建 (a new empty mask, and its auto-save)", newMask);
    // A box across the axial view's centre with the AI box tool; the prompt goes out on release.
    const auto boxPrompt = [&] {
        status.clear();
        benchprompt::dragAIBox(axial);
    };
    walk.step("AI box prompt (MedSAM2, 1 s decoder), 保留为新 (and its auto-save)",
              [&] { return keepAIPreview(window, status, masks, boxPrompt) && waitForSave(work); });
    walk.step("AI point prompt (MedSAM2, 1 s decoder), 保留为新 (and its auto-save)", [&] {
        bool pointTool = false;
        return keepAIPreview(window, status, masks,
                             [&] {
                                 status.clear();
                                 axial->setFocus();
                                 if (!std::exchange(pointTool, true))
                                     QTest::keyClick(axial, Qt::Key_P); // the point tool, once
                                 QTest::mouseClick(axial, Qt::LeftButton, {},
                                                   axial->rect().center() + QPoint(-20, 10));
                                 QTest::keyClick(axial, Qt::Key_Return); // the prompt goes out at once
                             }) &&
               waitForSave(work);
    });
    // "AI涂": a stroke over the sagittal view's centre; the strokes go out once they rest (a slice
    // of another plane encoded), the answer kept.
    walk.step("AI涂: a stroke on the sagittal view (MedSAM2), 保留为新 (and its auto-save)", [&] {
        QPushButton* paint = buttonWithText(window, QStringLiteral("AI涂"));
        MPRView* sagittal = work->viewContainer()->GetMPRView(MPRView::Sagittal);
        if (!paint || !sagittal)
            return false;
        const auto stroke = [&] {
            status.clear();
            if (!paint->isChecked())
                paint->click();
            const QPoint c = sagittal->rect().center();
            QTest::mousePress(sagittal, Qt::LeftButton, {}, c - QPoint(30, 0));
            for (int i = 1; i <= 12; ++i) {
                const QPoint at = c + QPoint(-30 + 5 * i, (i % 4) * 3);
                QMouseEvent move(QEvent::MouseMove, at, sagittal->mapToGlobal(at), Qt::NoButton,
                                 Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(sagittal, &move);
                waitUntil([] { return false; }, 16);
            }
            QTest::mouseRelease(sagittal, Qt::LeftButton, {}, c + QPoint(30, 0));
        };
        return keepAIPreview(window, status, masks, stroke) && waitForSave(work);
    });
    // The preview drawer's range slider to 5, then its "传播 ▸", until the propagation ended and
    // the preview was kept ("保留为新"), or merged into the editable mask ("合入当前").
    const auto propagateAndKeep = [&](bool merge) {
        QSlider* range = nullptr;
        if (!waitUntil(
                [&] {
                    const auto inDrawer = [](const QWidget* widget) {
                        for (; widget; widget = widget->parentWidget())
                            if (QByteArray(widget->metaObject()->className()) == "AIPreviewDrawer")
                                return true;
                        return false;
                    };
                    for (QSlider* slider : window->findChildren<QSlider*>())
                        if (slider->maximum() == 5 && slider->isVisible() && inDrawer(slider))
                            range = slider;
                    return range != nullptr;
                },
                20000))
            return false;
        range->setFocus();
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(range, Qt::Key_Right);
        QPushButton* propagate = nullptr;
        if (!waitUntil([&] { return (propagate = buttonWithText(window, QStringLiteral("传播 ▸"))) != nullptr; }, 20000))
            return false;
        status.clear();
        propagate->click();
        if (!waitForStatus(status, QStringLiteral("传播完成"), QStringLiteral("传播失败"), kLongWaitMs))
            return false;
        if (!merge)
            return keepPreview(window, masks) && waitForSave(work);
        // The merge changes the editable mask (it may wait for the preview's pages first).
        QPushButton* into = buttonWithText(window, QStringLiteral("合入当前"));
        if (!into)
            return false;
        into->click();
        return waitUntil([&] { return work->hasUnsavedChanges() || work->saving(); }, 60000) &&
               waitForSave(work);
    };
    walk.step("AI box prompt, propagation +-5 (传播), 保留为新 (and its auto-save)", [&] {
        boxPrompt();
        return waitForStatus(status, QStringLiteral("AI 分割完成"), QStringLiteral("失败"), 120000) &&
               propagateAndKeep(false);
    });
    // `button` (null when none was found) clicked until the status says `done`.
    const auto clickForStatus = [&](QPushButton* button, const QString& done) {
        if (!button)
            return false;
        status.clear();
        button->click();
        return waitForStatus(status, done, QStringLiteral("失败"), kLongWaitMs);
    };
    // A button by its text clicked the same way: the edit tools on the mask just kept (the
    // editable one), later the tool bar's checkable buttons.
    const auto editTool = [&](const QString& text, const QString& done) {
        QPushButton* tool = buttonWithText(window, text);
        if (!tool)
            std::printf("    (no button \"%s\")\n", qPrintable(text));
        return clickForStatus(tool, done);
    };
    walk.step("膨胀 (the whole mask)",
              [&] { return editTool(QStringLiteral("膨胀"), QStringLiteral("膨胀完成")); });
    walk.step("腐蚀 (the whole mask)",
              [&] { return editTool(QStringLiteral("腐蚀"), QStringLiteral("腐蚀完成")); });
    walk.step("3D平滑:中 (the axial view used last: every axial slice)",
              [&] { return editTool(QStringLiteral("3D平滑:中"), QStringLiteral("平滑完成")); });
    walk.step("2D平滑:中 (the axial view's slice)",
              [&] { return editTool(QStringLiteral("2D平滑:中"), QStringLiteral("单层平滑完成")); });
    // The edit card's 撤销 or 重做, until its status.
    const auto historyStep = [&](const QString& tip, const QString& done, const QString& none) {
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->toolTip() == tip && button->isVisible()) {
                status.clear();
                button->click();
                return waitForStatus(status, done, none, kLongWaitMs);
            }
        std::printf("    (no button \"%s\")\n", qPrintable(tip));
        return false;
    };
    const auto undoEdit = [&] {
        return historyStep(QStringLiteral("撤销上一步编辑操作"), QStringLiteral("撤销成功"),
                           QStringLiteral("已无可撤销"));
    };
    walk.step("撤销 (the slice's smoothing)", undoEdit);
    walk.step("重做 (the slice's smoothing again)", [&] {
        return historyStep(QStringLiteral("重做下一步编辑操作"), QStringLiteral("重做成功"),
                           QStringLiteral("已无可重做"));
    });
    // The component picks: the tool, then a click on the axial view's centre (where the propagated
    // mask lies), until the pick's status; each undone after, the mask kept for what follows.
    const auto pickOnAxial = [&](const QString& tool, const QString& done) {
        QPushButton* button = buttonWithText(window, tool);
        if (!button) {
            std::printf("    (no button \"%s\")\n", qPrintable(tool));
            return false;
        }
        button->click();
        status.clear();
        QTest::mouseClick(axial, Qt::LeftButton, {}, axial->rect().center());
        return waitForStatus(status, done, QStringLiteral("Mask区域"), kLongWaitMs);
    };
    walk.step("2D擦除: a click on the axial view (the slice's component removed)",
              [&] { return pickOnAxial(QStringLiteral("2D擦除"), QStringLiteral("2D点选擦除完成")); });
    walk.step("撤销 (the 2D pick)", undoEdit);
    walk.step("3D擦除: a click on the axial view (the whole 3D component removed)",
              [&] { return pickOnAxial(QStringLiteral("3D擦除"), QStringLiteral("已删除3D连通域")); });
    walk.step("撤销 (the 3D pick)", undoEdit);
    walk.step("画笔减 (E): a stroke across the axial view's centre (and its auto-save)", [&] {
        stroke(0, Qt::Key_E);
        return waitForSave(work);
    });
    walk.step("提交3D (仅显示)", [&] {
        QPushButton* submit = buttonWithText(window, QStringLiteral("提交3D"));
        if (!submit)
            return false;
        status.clear();
        submit->click(); // its question is answered from the nested event loop
        return waitUntil([&] { return status.seen(QStringLiteral("已提交Mask数据")); }, kLongWaitMs);
    }, 1000);
    // The 3D view's editing, as an annotator trims a study in 3D and keeps what is left as a mask:
    // "复位" (every voxel shown), a lasso cut with "选区删除", a pick with "VR擦除", "反转" and its
    // "撤销", then "保存3D" (新建) until the new mask is saved. Each until its own status.
    View3DWidget* vrView = work->viewContainer()->GetView3D();
    const auto vrCardButton = [&](const QString& tip) -> QPushButton* {
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->toolTip() == tip)
                for (QWidget* up = button; up; up = up->parentWidget())
                    if (QByteArray(up->metaObject()->className()) == "VREditToolWidget")
                        return button;
        std::printf("    (no 3D card button \"%s\")\n", qPrintable(tip));
        return nullptr;
    };
    const auto vrClick = [&](const QString& tip, const QString& done) {
        return clickForStatus(vrCardButton(tip), done);
    };
    walk.step(
        "3D card: 复位 (every voxel of the 3D mask shown)",
        [&] { return vrClick(QStringLiteral("复位"), QStringLiteral("已复位编辑")); }, 1000);
    walk.step(
        "3D card: 选区删除, a lasso around the 3D view's centre (24 moves)",
        [&] {
            QPushButton* scalpel = vrCardButton(QStringLiteral("选区删除"));
            if (!scalpel)
                return false;
            scalpel->click();
            const QPoint centre = view3d->rect().center();
            QTest::mousePress(view3d, Qt::LeftButton, {}, centre + QPoint(60, 0));
            for (int k = 1; k <= 24; ++k) {
                const double angle = 2 * M_PI * k / 24;
                const QPoint at = centre + QPoint(int(60 * std::cos(angle)), int(60 * std::sin(angle)));
                QMouseEvent move(QEvent::MouseMove, at, view3d->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(view3d, &move);
                waitUntil([] { return false; }, 16);
            }
            const std::size_t paints = frames.paints().size();
            QTest::mouseRelease(view3d, Qt::LeftButton, {}, centre + QPoint(60, 0));
            return waitUntil([&] { return vrView->CanClipUndo() && frames.paints().size() > paints; },
                             kLongWaitMs);
        },
        1000);
    walk.step(
        "3D card: VR擦除, a pick on the 3D view beside the cut (the region grown and removed)",
        [&] {
            QPushButton* pick = vrCardButton(QStringLiteral("VR擦除"));
            if (!pick)
                return false;
            pick->click();
            status.clear();
            QTest::mouseClick(view3d, Qt::LeftButton, {}, view3d->rect().center() + QPoint(100, 20));
            return waitForStatus(status, QStringLiteral("删除操作完成"), QStringLiteral("操作失败"),
                                 kLongWaitMs);
        },
        1000);
    walk.step(
        "3D card: 反转", [&] { return vrClick(QStringLiteral("反转"), QStringLiteral("已反转VR Mask")); },
        1000);
    walk.step(
        "3D card: 撤销 (the inversion)",
        [&] { return vrClick(QStringLiteral("撤销"), QStringLiteral("撤销成功")); }, 1000);
    walk.step(
        "保存3D (新建), until the new mask is saved",
        [&] {
            QPushButton* save = buttonWithText(window, QStringLiteral("保存3D"));
            if (!save)
                return false;
            const int before = masks();
            status.clear();
            save->click(); // its question is answered ("新建") from the nested event loop
            return waitForStatus(status, QStringLiteral("已保存到新Mask"), QStringLiteral("无法保存"),
                                 kLongWaitMs) &&
                   masks() > before && waitForSave(work);
        },
        1000);
    // "提取器官" (the 3 mm mode the panel starts in) until its organ list shows, then "▸ 提取" on
    // its first row (the largest organ) until the new mask is saved.
    walk.step(
        "提取器官:快速 (the stand-in organ network, 3 mm), until its organ list shows",
        [&] {
            QPushButton* start = buttonWithText(window, QStringLiteral("提取器官:快速"));
            if (!start || !start->isEnabled()) {
                std::printf("    (no organ model ready)\n");
                return false;
            }
            status.clear();
            start->click();
            return waitForStatus(status, QStringLiteral("器官提取完成"), QStringLiteral("器官提取无结果"),
                                 kLongWaitMs) &&
                   waitUntil([&] { return buttonWithText(window, QStringLiteral("▸ 提取")) != nullptr; },
                             20000);
        },
        1000);
    walk.step(
        "▸ 提取 (the largest organ as a new mask, and its auto-save)",
        [&] {
            QPushButton* extract = buttonWithText(window, QStringLiteral("▸ 提取"));
            if (!extract)
                return false;
            const int before = masks();
            status.clear();
            extract->click();
            return waitUntil([&] { return masks() > before; }, kLongWaitMs) &&
                   waitUntil([&] { return status.seen(QStringLiteral("已提取为独立Mask")); }, kLongWaitMs) &&
                   waitForSave(work);
        },
        1000);
    // The mask list, as an annotator goes through the masks: a row clicked to edit that mask, a
    // mask hidden and shown, its opacity changed, two masks combined (布尔), the result deleted.
    QTableWidget* maskTable = nullptr;
    for (QWidget* each : window->findChildren<QWidget*>())
        if (QByteArray(each->metaObject()->className()) == "MaskListWidget")
            maskTable = each->findChild<QTableWidget*>();
    const auto clickCell = [&](int row, int column) {
        if (!maskTable || row >= maskTable->rowCount())
            return false;
        if (QWidget* cell = maskTable->cellWidget(row, column)) {
            QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
            return true;
        }
        QTableWidgetItem* item = maskTable->item(row, column);
        if (!item)
            return false;
        QTest::mouseClick(maskTable->viewport(), Qt::LeftButton, {},
                          maskTable->visualItemRect(item).center());
        return true;
    };
    walk.step("mask list: the first mask clicked (edited from now on)", [&] {
        return clickCell(0, 0) && waitUntil(
                                      [&] {
                                          QTableWidgetItem* item = maskTable->item(0, 0);
                                          return item && item->text().endsWith(QStringLiteral(" [编辑中]"));
                                      },
                                      20000);
    });
    walk.step("mask list: 显隐 of the second mask, off and on again", [&] {
        if (!clickCell(1, 3))
            return false;
        waitUntil([] { return false; }, 300);
        return clickCell(1, 3);
    });
    walk.step("不透明度: the slider 8 steps down and back (a key each 30 ms)", [&] {
        QSlider* opacity = nullptr;
        for (QSlider* each : window->findChildren<QSlider*>())
            if (each->toolTip() == QStringLiteral("Mask不透明度") && each->isVisible() && each->isEnabled())
                opacity = each;
        if (!opacity)
            return false;
        const int before = opacity->value();
        opacity->setFocus();
        for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Right})
            for (int i = 0; i < 8; ++i) {
                QTest::keyClick(opacity, key);
                waitUntil([] { return false; }, 30);
            }
        return opacity->value() == before;
    });
    // The colour swatch of the second mask: its dialog answered with another colour.
    walk.step("mask list: 颜色 of the second mask (the colour dialog answered)", [&] {
        QWidget* swatch = maskTable ? maskTable->cellWidget(1, 1) : nullptr;
        auto* button = swatch ? qobject_cast<QPushButton*>(swatch) : nullptr;
        if (!button)
            return false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
                poll.stop();
                dialog->setCurrentColor(QColor(40, 200, 220));
                QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
            }
        });
        poll.start();
        button->click(); // the dialog runs modally inside
        return waitUntil(
            [&] {
                QWidget* shown = maskTable->cellWidget(1, 1);
                return shown && shown->styleSheet().contains(QStringLiteral("rgb(40,200,220)"));
            },
            5000);
    });
    walk.step(
        "布尔: A∪B 并集 of the first two masks (a new mask, and its auto-save)",
        [&] {
            QPushButton* open = buttonWithText(window, QStringLiteral("布尔"));
            if (!open)
                return false;
            QTimer poll;
            poll.setInterval(20);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal || !modal->inherits("BooleanOperationDialog"))
                    return;
                poll.stop();
                if (QPushButton* go = buttonWithText(modal, QStringLiteral("A∪B 并集")))
                    QMetaObject::invokeMethod(go, &QAbstractButton::click, Qt::QueuedConnection);
            });
            poll.start();
            const int before = masks();
            status.clear();
            open->click(); // the dialog runs modally inside
            return waitForStatus(status, QStringLiteral("布尔运算(并集)完成"), QStringLiteral("未应用"),
                                 kLongWaitMs) &&
                   masks() > before && waitForSave(work);
        },
        1000);
    walk.step(
        "删除 (the mask list): the combined mask, question answered (and the save)",
        [&] {
            QPushButton* remove = buttonWithText(window, QStringLiteral("删除"));
            const int before = masks();
            if (!remove || !maskTable || before < 1)
                return false;
            maskTable->selectRow(before - 1);
            QTest::mouseClick(remove, Qt::LeftButton); // a short press: this mask alone
            return waitUntil([&] { return masks() < before; }, kLongWaitMs) && waitForSave(work);
        },
        1000);
    // Paging through the study with its masks shown, as an annotator reads it: 40 wheel notches on
    // a view, ~16 ms apart, each handled on its own; the view's slice must have moved.
    const auto page = [&](MPRView::PlaneMode mode, int direction = 1) {
        MPRView* view = work->viewContainer()->GetMPRView(mode);
        if (!view)
            return false;
        const int before = view->GetCurSliceNum();
        const QPointF at(view->width() / 2.0, view->height() / 2.0);
        double longest = 0;
        for (int notch = 0; notch < 40; ++notch) {
            QElapsedTimer timer;
            timer.start();
            QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120 * direction), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
            longest = std::max(longest, double(timer.nsecsElapsed()) * 1e-6);
            waitUntil([] { return false; }, 16);
        }
        std::printf("    (slice %d to %d, a notch handled in up to %.0f ms)\n", before,
                    view->GetCurSliceNum(), longest);
        return view->GetCurSliceNum() != before;
    };
    // A closed contour with "勾画加" (C) on the sagittal view around its centre (24 moves ~16 ms
    // apart): the plane's inside is added to the editable mask, and the interpolation turns to
    // the sagittal axis.
    const auto sagittalContour = [&] {
        MPRView* sagittal = work->viewContainer()->GetMPRView(MPRView::Sagittal);
        if (!sagittal)
            return false;
        sagittal->setFocus();
        QTest::keyClick(sagittal, Qt::Key_C);
        const QPoint centre(sagittal->width() / 2, sagittal->height() / 2);
        const auto onCircle = [&](int i) {
            const double angle = 2.0 * M_PI * i / 24.0;
            return centre +
                   QPoint(int(std::lround(40.0 * std::cos(angle))), int(std::lround(30.0 * std::sin(angle))));
        };
        QTest::mousePress(sagittal, Qt::LeftButton, {}, onCircle(0));
        for (int i = 1; i <= 24; ++i) {
            const QPoint at = onCircle(i);
            QMouseEvent move(QEvent::MouseMove, at, sagittal->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(sagittal, &move);
            waitUntil([] { return false; }, 16);
        }
        status.clear();
        QTest::mouseRelease(sagittal, Qt::LeftButton, {}, onCircle(0));
        const bool saved = waitForSave(work);
        QTest::keyClick(sagittal, Qt::Key_B); // back to the brush
        return saved;
    };
    // ZEROVA_WALK_SHOTS=<folder>: the window as it stands between two steps, saved there as
    // <name>.png to be looked at. Taken only when asked: a grab draws the whole window, and the
    // probe counts it in the next step, so walks that measure leave it unset.
    const auto shot = [&](const char* name) {
        if (const QString shots = qEnvironmentVariable("ZEROVA_WALK_SHOTS");
            !shots.isEmpty() && QDir().mkpath(shots))
            window->grab().save(shots + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    };
    walk.step("勾画加 (C): a closed contour on the sagittal view (and its auto-save)", sagittalContour);
    // On a new mask, the same contour, and again ten slices on: the slices of constant x between
    // the two are interpolated in the background once the edits rest, the result is shown and
    // accepted ("全局插值").
    walk.step(
        "新建, 勾画加 on the sagittal view, 10 slices on (wheel), 勾画加 again, the slices between "
        "interpolated, 全局插值 (and the auto-saves)",
        [&] {
            if (!newMask() || !sagittalContour())
                return false;
            MPRView* sagittal = work->viewContainer()->GetMPRView(MPRView::Sagittal);
            QObject* manager = maskManagerObject();
            if (!sagittal || !manager)
                return false;
            QSignalSpy interpolated(manager, SIGNAL(interpolationUpdated()));
            tenSlicesOn(sagittal);
            if (!sagittalContour())
                return false;
            if (!waitUntil([&] { return interpolated.count() > 0; }, 60000)) {
                std::printf("    (no interpolation came)\n");
                return false;
            }
            QPushButton* accept = buttonWithText(window, QStringLiteral("全局插值"));
            if (!accept || !accept->isEnabled()) {
                std::printf("    (no 全局插值 to click)\n");
                return false;
            }
            accept->click();
            return waitForSave(work);
        },
        1000);
    shot("sagittal_interpolation_accepted");
    // An AI box prompt propagated as above, on the sagittal view, the preview post-processed: "最大连通"
    // checked as soon as the answer is shown, and each propagated answer cleaned on its slice (slices of
    // constant x).
    QCheckBox* largest = nullptr;
    const bool sagittalPreview = walk.step("AI box prompt on the sagittal view, then 最大连通 checked", [&] {
        MPRView* sagittal = work->viewContainer()->GetMPRView(MPRView::Sagittal);
        if (!sagittal)
            return false;
        status.clear();
        benchprompt::dragAIBox(sagittal);
        if (!waitForStatus(status, QStringLiteral("AI 分割完成"), QStringLiteral("失败"), 120000))
            return false;
        for (QCheckBox* box : window->findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("最大连通") && box->isVisible())
                largest = box;
        if (!largest || !waitUntil([&] { return largest->isEnabled(); }, 20000))
            return false;
        largest->click();
        return largest->isChecked();
    });
    shot("sagittal_ai_answer_largest_component");
    if (sagittalPreview)
        walk.step("propagation +-5 (传播) on the sagittal view, 最大连通 on each answer, 合入当前 (and its "
                  "auto-save)",
                  [&] {
                      const bool kept = propagateAndKeep(true);
                      if (largest)
                          largest->setChecked(false); // off again for the later previews
                      return kept;
                  });
    shot("sagittal_propagation_merged");
    walk.step("sagittal view: 40 wheel notches with this session's masks shown (some written here)",
              [&] { return page(MPRView::Sagittal); });
    walk.step("axial view: 40 wheel notches with this session's masks shown (some written here)",
              [&] { return page(MPRView::Axial); });
    walk.step("save (asked by the plug-in)", [&] {
        emit work->hostedPlugin()->saveMaskRequested();
        return waitForSave(work);
    });
    // "导出数据" from the work page: the dialog filled by `fill` once it is up (from its own event
    // loop) and "导出" clicked, then waited for until the status line says `done` (or a failure).
    QTemporaryDir exports;
    QSettings(QStringLiteral("Quorvel"), QStringLiteral("Export"))
        .setValue(QStringLiteral("lastExportDir"), exports.path());
    const auto exportFromWorkPage = [&](const std::function<void(QDialog*)>& fill, const QString& done) {
        QAction* action = nullptr;
        for (QAction* each : work->findChildren<QAction*>())
            if (each->text() == QStringLiteral("导出数据"))
                action = each;
        if (!action)
            return false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->inherits("ExportDataDialog"))
                return;
            poll.stop();
            fill(dialog);
            if (QPushButton* go = buttonWithText(dialog, QStringLiteral("导出")))
                QMetaObject::invokeMethod(go, &QAbstractButton::click, Qt::QueuedConnection);
        });
        poll.start();
        action->trigger(); // the dialog runs modally inside
        const bool ended = waitUntil(
            [&] {
                return work->statusText().contains(done) ||
                       work->statusText().contains(QStringLiteral("失败"));
            },
            kLongWaitMs);
        if (QWidget* notice = window->findChild<QWidget*>(QStringLiteral("exportDoneNotice")))
            notice->close();
        if (!work->statusText().contains(done))
            std::printf("    (status \"%s\")\n", qPrintable(work->statusText()));
        return ended && work->statusText().contains(done);
    };
    const auto clickWithText = [](QWidget* in, const QString& text) {
        for (QAbstractButton* button : in->findChildren<QAbstractButton*>())
            if (button->text() == text && button->isEnabled()) {
                if (!button->isCheckable() || !button->isChecked())
                    button->click();
                return true;
            }
        return false;
    };
    // "导出数据" as format conversion to NIfTI, the volume and every mask.
    const auto exportVolumeAndMasks = [&] {
        return exportFromWorkPage(
            [&](QDialog* dialog) {
                clickWithText(dialog, QStringLiteral("格式转换"));
                clickWithText(dialog, QStringLiteral("原始影像数据"));
                clickWithText(dialog, QStringLiteral("Mask标注数据"));
                // The dialog keeps its choices: a label map chosen before is taken back.
                for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
                    if (button->text() == QStringLiteral("合并为 Label Map（多标签单文件）") &&
                        button->isChecked())
                        button->click();
            },
            QStringLiteral("✓ 导出成功"));
    };
    walk.step("导出数据: NIfTI conversion, the volume and every mask", exportVolumeAndMasks, 1000);
    walk.step(
        "导出数据: every mask merged into one label map",
        [&] {
            return exportFromWorkPage(
                [&](QDialog* dialog) {
                    clickWithText(dialog, QStringLiteral("合并为 Label Map（多标签单文件）"));
                },
                QStringLiteral("Label Map 导出成功"));
        },
        1000);
    // The mask list's "导入": its file dialog answered with the newest file under the exports named
    // `*pattern*`, a label map's dialog with "导入选中标签" (every label added to the masks); waited
    // for until masks more are there and saved.
    const auto importFromMaskList = [&](const QString& pattern) {
        QString file;
        QDateTime newest;
        QDirIterator found(exports.path(), {pattern}, QDir::Files, QDirIterator::Subdirectories);
        while (found.hasNext()) {
            const QFileInfo info(found.next());
            if (file.isEmpty() || info.lastModified() > newest)
                file = info.absoluteFilePath(), newest = info.lastModified();
        }
        QPushButton* button = buttonWithText(window, QStringLiteral("导入"));
        if (file.isEmpty() || !button)
            return false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    name && name->text() != file) {
                    name->setText(file);
                    QMetaObject::invokeMethod(
                        dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); }, Qt::QueuedConnection);
                }
            } else if (modal && modal->inherits("LabelMapImportDialog")) {
                if (QPushButton* go = buttonWithText(modal, QStringLiteral("导入选中标签")))
                    QMetaObject::invokeMethod(go, &QAbstractButton::click, Qt::QueuedConnection);
            }
        });
        poll.start();
        const int before = masks();
        button->click(); // the dialogs run modally inside
        std::printf("    (%s)\n", qPrintable(QFileInfo(file).fileName()));
        return waitUntil([&] { return masks() > before; }, kLongWaitMs) && waitForSave(work);
    };
    walk.step(
        "导入 (the mask list): the label map exported, the labels checked",
        [&] { return importFromMaskList(QStringLiteral("*_labelmap.nii.gz")); }, 1000);
    walk.step(
        "导入 (the mask list): one mask file exported",
        [&] { return importFromMaskList(QStringLiteral("mask_*.nii.gz")); }, 1000);
    const int saved = masks();
    // Leaves the work page by its button `name` (questions answered), until back on the data page.
    const auto leaveBy = [&](const char* name) {
        QPushButton* button = work->findChild<QPushButton*>(QLatin1String(name));
        if (!button)
            return false;
        button->click();
        return waitUntil([&] { return work->seriesId().isEmpty() && !work->saving(); }, kLongWaitMs);
    };
    walk.step("返回数据管理 (back on the data page)", [&] { return leaveBy("returnButton"); }, 1000);
    const std::string reopen = "继续标注: reopen the series with its " + std::to_string(saved) + " saved masks";
    walk.step(reopen, [&] {
        SeriesCardWidget* card = nullptr;
        if (!waitUntil([&] { return (card = data->findCard(seriesId)) && card->primaryButton->text() == QStringLiteral("继续标注"); },
                       20000)) {
            std::printf("    (the card shows \"%s\")\n", card ? qPrintable(card->primaryButton->text()) : "no card");
            return false;
        }
        card->primaryButton->click();
        return waitUntil([&] { return work->dataLoaded() && masks() >= saved; }, kLongWaitMs);
    }, 1000);
    // Exported at once: the masks were read from their files a moment ago, none of them saved or
    // copied since.
    // The first save after the reopen writes the restored masks too, none of them copied before.
    walk.step("新建 right after reopening (and the save of every mask)", newMask, 1000);
    walk.step("导出数据 right after that: NIfTI conversion, the volume and every mask", exportVolumeAndMasks,
              1000);
    walk.step("axial view: 40 wheel notches with every mask shown", [&] { return page(MPRView::Axial); });
    walk.step("sagittal view: 40 wheel notches with every mask shown",
              [&] { return page(MPRView::Sagittal); });
    walk.step("coronal view: 40 wheel notches with every mask shown", [&] { return page(MPRView::Coronal); });
    shot("work_page_masks_shown");
    // A drag of `button` across the axial view from `from`, 20 moves of (4, 3) pixels ~16 ms apart.
    const auto dragAxial = [&](Qt::MouseButton button, QPoint from) {
        QTest::mousePress(axial, button, {}, from);
        for (int k = 1; k <= 20; ++k) {
            const QPoint at = from + QPoint(4 * k, 3 * k);
            QMouseEvent move(QEvent::MouseMove, at, axial->mapToGlobal(at), Qt::NoButton, button,
                             Qt::NoModifier);
            QApplication::sendEvent(axial, &move);
            waitUntil([] { return false; }, 16);
        }
        QTest::mouseRelease(axial, button, {}, from + QPoint(80, 60));
    };
    walk.step("axial view: window and level, a right drag (20 moves) with every mask shown", [&] {
        const int width = axial->GetWindowWidth();
        dragAxial(Qt::RightButton, axial->rect().center());
        return axial->GetWindowWidth() != width;
    });
    walk.step("axial view: zoom, a middle drag (20 moves) with every mask shown", [&] {
        dragAxial(Qt::MiddleButton, axial->rect().center());
        return true;
    });
    // The cross of the axial view's lines dragged (no tool chosen): the sagittal and coronal views
    // follow at every move.
    walk.step("axial view: the cross of the lines dragged (20 moves), the other views following", [&] {
        axial->setFocus();
        QTest::keyClick(axial, Qt::Key_Escape);
        MPRView* sagittal = work->viewContainer()->GetMPRView(MPRView::Sagittal);
        MPRView* coronal = work->viewContainer()->GetMPRView(MPRView::Coronal);
        double device[3], x = 0, y = 0;
        axial->GetDrawMprPos()->GetCrossPointDevice(device);
        if (!sagittal || !coronal || !axial->DeviceToMprImage(device, x, y) || !axial->MprImageToWindow(x, y))
            return false;
        const int s = sagittal->GetCurSliceNum(), c = coronal->GetCurSliceNum();
        dragAxial(Qt::LeftButton, QPoint(int(std::lround(x)), int(std::lround(y))));
        std::printf("    (sagittal %d to %d, coronal %d to %d)\n", s, sagittal->GetCurSliceNum(), c,
                    coronal->GetCurSliceNum());
        return sagittal->GetCurSliceNum() != s && coronal->GetCurSliceNum() != c;
    });
    // The sagittal view alone (a double-click away from its lines), paged there, then the four
    // views again: each view laid out anew at both double-clicks.
    walk.step(
        "sagittal view alone (double-click), 40 wheel notches, the four views again (double-click)", [&] {
            MPRView* sagittal = work->viewContainer()->GetMPRView(MPRView::Sagittal);
            if (!sagittal)
                return false;
            const int width = sagittal->width();
            const QPoint at(sagittal->width() / 5, sagittal->height() / 5);
            QTest::mouseDClick(sagittal, Qt::LeftButton, {}, at);
            if (!waitUntil([&] { return sagittal->width() > width; }, 5000)) {
                std::printf("    (the view was not shown alone)\n");
                return false;
            }
            waitUntil([] { return false; }, 300);
            // Towards the middle: the cross drag before may have left the view near an end.
            const bool paged =
                page(MPRView::Sagittal, sagittal->GetCurSliceNum() > sagittal->GetMaxSliceNum() / 2 ? -1 : 1);
            QTest::mouseDClick(sagittal, Qt::LeftButton, {},
                               QPoint(sagittal->width() / 5, sagittal->height() / 5));
            return paged && waitUntil([&] { return sagittal->width() == width; }, 5000);
        });
    walk.step("定位线 off and on again", [&] {
        return editTool(QStringLiteral("定位线"), QStringLiteral("已隐藏定位线")) &&
               editTool(QStringLiteral("定位线"), QStringLiteral("已显示定位线"));
    });
    walk.step(
        "低灰度 on and off again, each until the 3D view drew it",
        [&] {
            std::size_t paints = frames.paints().size();
            const bool on = editTool(QStringLiteral("低灰度"), QStringLiteral("已启用低灰度分割模式")) &&
                            waitUntil([&] { return frames.paints().size() > paints; }, kLongWaitMs);
            paints = frames.paints().size();
            return on && editTool(QStringLiteral("低灰度"), QStringLiteral("已关闭低灰度分割模式")) &&
                   waitUntil([&] { return frames.paints().size() > paints; }, kLongWaitMs);
        },
        1000);
    // "关注点": its marker (the 3D view's centre) dragged over the volume, the MPR views going
    // through each picked point.
    walk.step(
        "关注点 on, its marker dragged on the 3D view (10 moves), off again",
        [&] {
            if (!editTool(QStringLiteral("关注点"), QStringLiteral("已启用关注点")))
                return false;
            const int before = axial->GetCurSliceNum();
            const QPoint centre = view3d->rect().center();
            QTest::mousePress(view3d, Qt::LeftButton, {}, centre);
            for (int k = 1; k <= 10; ++k) {
                const QPoint at = centre + QPoint(6 * k, 4 * k);
                QMouseEvent move(QEvent::MouseMove, at, view3d->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(view3d, &move);
                waitUntil([] { return false; }, 16);
            }
            QTest::mouseRelease(view3d, Qt::LeftButton, {}, centre + QPoint(60, 40));
            std::printf("    (axial slice %d to %d)\n", before, axial->GetCurSliceNum());
            return editTool(QStringLiteral("关注点"), QStringLiteral("已关闭关注点"));
        },
        1000);
    {
        QPoint at;
        walk.step(
            "3D view: rotate (drag, 8 mouse moves, each until drawn), release, the still frame",
            [&] {
                if (!drag3DView(view3d, frames, at))
                    return false;
                const std::size_t paints = frames.paints().size();
                QTest::mouseRelease(view3d, Qt::LeftButton, {}, at);
                return waitUntil([&] { return frames.paints().size() > paints; }, kLongWaitMs);
            },
            1000);
    }
    walk.step("完成标注 (questions answered), back on the data page", [&] { return leaveBy("completeButton"); }, 1000);
    // "--leaves N": the finished series opened again N times (its card's button), a stroke
    // painted and saved, and left by "完成标注", to catch the rare long stalls of leaving.
    for (int round = 1; round <= g_leaves; ++round) {
        const std::string nth = " (" + std::to_string(round) + "/" + std::to_string(g_leaves) + ")";
        const bool opened = walk.step("reopen the finished series" + nth, [&] {
            SeriesCardWidget* card = nullptr;
            if (!waitUntil([&] { return (card = data->findCard(seriesId)) && card->primaryButton->isEnabled(); }, 20000))
                return false;
            card->primaryButton->click();
            return waitUntil([&] { return work->dataLoaded() && masks() >= saved; }, kLongWaitMs);
        }, 1000);
        if (!opened)
            break;
        walk.step("brush stroke (and its auto-save)" + nth, [&] {
            axial->setFocus();
            QTest::keyClick(axial, Qt::Key_B);
            const QPoint from(axial->width() / 2 - 60, axial->height() / 2 + 20 + 4 * round);
            QTest::mousePress(axial, Qt::LeftButton, {}, from);
            QTest::mouseRelease(axial, Qt::LeftButton, {}, from + QPoint(120, 0));
            return waitForSave(work);
        });
        walk.step("完成标注, back on the data page" + nth, [&] { return leaveBy("completeButton"); }, 1000);
    }

    if (!uploadReady) {
        std::printf("the upload server did not start\n");
    } else {
        walk.step("贡献数据: upload the series and its masks until the end", [&] {
            SeriesCardWidget* card = data->findCard(seriesId);
            QAction* contribute = nullptr;
            for (QAction* action : card ? card->moreMenu->actions() : QList<QAction*>())
                if (action->text() == QStringLiteral("贡献数据"))
                    contribute = action;
            if (!contribute)
                return false;
            // The dialog runs modally inside the trigger, its questions answered by the answerer;
            // once its upload completed it closes itself.
            contribute->trigger();
            const bool completed = DataUploader::instance()->unsentFiles().isEmpty();
            if (QWidget* other = QApplication::activeModalWidget())
                std::printf("    (a modal window stays open: %s \"%s\")\n", other->metaObject()->className(),
                            qPrintable(other->windowTitle()));
            return completed;
        }, 1000);
    }

    walk.step("批量脱敏: type the folder into 输入目录 key by key", [&] {
        QPushButton* open = buttonWithText(data, QStringLiteral("批量脱敏"));
        if (!open)
            return false;
        // The dialog runs modally inside the click: the typing runs in its event loop, polled
        // for until the dialog is up, and ends by closing it.
        bool typed = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<BatchAnonymizeDialog*>(QApplication::activeModalWidget());
            QLineEdit* input = dialog ? dialog->findChildren<QLineEdit*>().value(0) : nullptr; // "输入目录" first
            if (!input)
                return;
            poll.stop();
            input->setFocus();
            for (const QChar c : folder) {
                QTest::keyClick(input, c.toLatin1());
                waitUntil([] { return false; }, 60); // a quick typist
            }
            typed = input->text() == folder;
            waitUntil([] { return false; }, 2000); // the scan of the folder
            dialog->reject();
        });
        poll.start();
        open->click();
        return typed;
    }, 1000);

    printFrames("work page 3D view", times);
    std::printf("  (rotation: see the viewer's 3D page)\n");
    const int result = walk.finish();
    server.kill();
    server.waitForFinished();
    window->close();
    return result;
}

// ---- the viewer ----------------------------------------------------------------------------------

int runViewer(int argc, char** argv)
{
    GraphicsSetup::prepareBeforeApplication();
    ZerovaApp app(argc, argv);
    PlatformFonts::installSubstitutions();
    app.initialize();
    app.loadOrCreateConfig();
    const int port = zerova::bench::freePort();
    GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
    GlobalConfig::instance()->setStoragePort(port);

    // Two studies in a nested folder (patient / study / series), and a third series to push.
    QTemporaryDir source;
    const QString root = source.path() + QStringLiteral("/load");
    const QStringList ct = writeSeries(root + QStringLiteral("/BENCH1/study/ct"), 1, kSlices, "Stall CT");
    const QStringList second = writeSeries(root + QStringLiteral("/BENCH2/study/ct"), 2, 120, "Second study");
    const QString pushFolder = source.path() + QStringLiteral("/push");
    const QStringList pushed = writeSeries(pushFolder, 3, 100, "Pushed series");
    if (ct.size() != kSlices || second.isEmpty() || pushed.isEmpty()) {
        std::printf("could not write the series\n");
        return 1;
    }

    // The archive the network page pulls the second study from again, made before the walk.
    QTemporaryDir archive;
    QProcess qrscp;
    const bool archiveUp = startDcmqrscp(archive.path(), second, port, qrscp);

    const auto busy = busyMachine();
    app.start();
    AppMainWidget* window = app.mainWidget();
    if (!QTest::qWaitForWindowExposed(window, 20000))
        return 1;
    std::printf("\n== viewer (ZerovaViewer) ==\n");
    Walkthrough walk(window);
    if (!walk.start())
        return 1;
    ModalAnswerer answers;
    DataManagementPage* data = window->dataPage();
    Viewer2DPage* page2D = window->viewer2D();
    DataManager* database = DataManager::instance();
    const auto imported = [&](int n, int count) { return database->getImagesList(seriesUid(n)).size() == count; };

    walk.step("data page: load the folder (2 studies, 420 files)", [&] {
        return data->loadFolder(root) && waitUntil([&] { return !data->isLoadInProgress(); }, kLongWaitMs);
    });
    const bool ok = walk.step("data page: import into the database (导入数据)", [&] {
        QPushButton* import = nullptr;
        for (QPushButton* button : data->findChildren<QPushButton*>())
            if (button->toolTip() == QStringLiteral("导入数据"))
                import = button;
        if (!import)
            return false;
        import->click();
        return waitUntil([&] { return imported(1, kSlices) && imported(2, int(second.size())); }, kLongWaitMs);
    });
    const auto open2D = [&](int n, int count) {
        emit data->open2DViewerRequested(seriesUid(n));
        return waitUntil(
            [&] {
                const QList<ImageLoadStatus>& status = page2D->imageStatus();
                return page2D->currentSeriesId() == seriesUid(n) && !page2D->isLoading() && status.size() == count &&
                       std::none_of(status.begin(), status.end(), [](ImageLoadStatus s) {
                           return s == ImageLoadStatus::Pending || s == ImageLoadStatus::Loading;
                       });
            },
            kLongWaitMs);
    };
    const auto back2D = [&] {
        page2D->exitButton()->click();
        return waitUntil([&] { return window->pages()->currentWidget() == data; }, 20000);
    };
    if (!ok)
        return walk.finish();
    walk.step("2D page: open the CT (" + std::to_string(kSlices) + " images)",
              [&] { return open2D(1, kSlices); });
    walk.step("2D page: back to the data page", back2D);
    walk.step("2D page: open the second study (120 images)", [&] { return open2D(2, int(second.size())); });
    walk.step("2D page: back to the data page", back2D);

    // Opens series `n` on a new 3D page (its views timed by `frames`, made here) until it shows it.
    const auto open3D = [&](int n, std::unique_ptr<FrameClock>& frames) {
        QStringList paths;
        for (const Images& image : database->getImagesList(seriesUid(n)))
            paths << image.filePath;
        emit data->switchTo3DViewerPageWithData(paths);
        Viewer3DPage* page = window->viewer3D();
        if (!page || !page->mainView() || !page->mainView()->GetView3D())
            return false;
        frames = std::make_unique<FrameClock>(page->mainView()->GetView3D()->GetRenderWidget());
        return waitUntil([&] { return page->volume() && !page->isLoading() && frames->framesWithVolume() > 0; },
                         kLongWaitMs);
    };
    const auto leave3D = [&] {
        QPointer<Viewer3DPage> page = window->viewer3D();
        if (page)
            emit page->switchToDataManagementPage();
        return waitUntil([&] { return !page && window->pages()->currentWidget() == data; }, kLongWaitMs);
    };
    FrameTimes times;
    std::unique_ptr<FrameClock> frames;
    bool shown3D = walk.step("3D page: open the CT (MPR and 3D views)", [&] { return open3D(1, frames); }, 1000);
    if (shown3D && frames) {
        times.stillRenders = msSince(frames->renders(), 0);
        times.stillPaints = msSince(frames->paints(), 0);
        View3DWidget* view = window->viewer3D()->mainView()->GetView3D();
        rotateAndTime(walk, view->GetRenderWidget(), *frames, times);
        printFrames("3D page 3D view", times);
        // With the CPU ray caster the frames are drawn on the view's render thread: the paints
        // above only show them. Its frame times beside the GPU ray caster's on the same context:
        std::printf("  render-thread frames beside the GPU ray caster's: build/bench/view3d_cpu_render_bench\n");
        frames.reset();
    }
    walk.step("3D page: leave (back on the data page)", leave3D, 1000);
    walk.step("3D page: open the second study (a new series, 120 images)", [&] { return open3D(2, frames); }, 1000);
    frames.reset();
    walk.step("3D page: leave (back on the data page)", leave3D, 1000);

    walk.step("storage server: receive a pushed series (storescu, 100 files)", [&] {
        QProcess storescu;
        storescu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        storescu.start(QStringLiteral("storescu"), {QStringLiteral("-aet"), QStringLiteral("BENCH"), QStringLiteral("-aec"),
                                                    QStringLiteral("ZEROVA"), QStringLiteral("+sd"),
                                                    QStringLiteral("127.0.0.1"), QString::number(port), pushFolder});
        const bool sent = waitUntil([&] { return storescu.state() == QProcess::NotRunning; }, kLongWaitMs) &&
                          storescu.exitCode() == 0;
        return sent && waitUntil([&] { return imported(3, int(pushed.size())); }, 60000);
    }, 2000);
    // The second study pulled again from dcmqrscp by C-MOVE on the network page.
    if (!archiveUp) {
        std::printf("dcmqrscp did not start\n");
    } else {
        GlobalConfig::instance()->setRetrieveProtocol(RETRIEVE_C_MOVE);
        DataTransferPage* network = window->networkPage();
        auto* studies = network->findChild<QTableWidget*>(QStringLiteral("studyTable"));
        auto* series = network->findChild<QTableWidget*>(QStringLiteral("seriesTable"));
        const auto clickCell = [](QTableWidget* table, int row, int column) {
            const QRect rect = table->visualRect(table->model()->index(row, column));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        };
        const bool listed = walk.step("network page: open it, query dcmqrscp, list the series", [&] {
            emit data->switchToDataTransferPage();
            if (!waitUntil([&] { return window->pages()->currentWidget() == network; }, 20000))
                return false;
            network->loadPeerList();
            QPushButton* query = network->findChild<QPushButton*>(QStringLiteral("queryButton"));
            if (!query)
                return false;
            query->click();
            if (!waitUntil([&] { return studies->rowCount() == 1; }, 60000))
                return false;
            clickCell(studies, 0, 1);
            return waitUntil([&] { return series->rowCount() == 1; }, 60000);
        });
        if (listed) {
            walk.step("network page: C-MOVE the second study again (重新拉取, 120 images)", [&] {
                const int runningBefore = window->runningRequestCount();
                clickCell(series, 0, 1); // asks first: the series is stored here already
                return waitUntil([&] { return network->pullState(seriesUid(2)) == Pulled; }, kLongWaitMs) &&
                       waitUntil([&] { return window->runningRequestCount() <= runningBefore; }, 60000) &&
                       imported(2, int(second.size()));
            }, 2000);
        }
    }
    const int result = walk.finish();
    qrscp.kill();
    qrscp.waitForFinished();
    window->hide();
    return result;
}

// Runs this program once more with `mode`; its exit code.
int runChild(const std::string& self, const char* mode)
{
    const std::string command = "'" + self + "' " + mode;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--busy")
            g_busy = true;
        else if (std::string(argv[i]) == "--brush-at-once")
            g_brushAtOnce = true;
        else if (std::string(argv[i]) == "--leaves" && i + 1 < argc)
            g_leaves = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--slices" && i + 1 < argc)
            kSlices = std::max(2, std::atoi(argv[++i]));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (g_busy)
        g_goalMs = 400.0;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode.empty()) {
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return 1;
        const char* busy = g_busy ? " --busy" : "";
        const int workstation =
            runChild(self, (std::string("quorvel") + busy + (g_brushAtOnce ? " --brush-at-once" : "") +
                            (g_leaves > 0 ? " --leaves " + std::to_string(g_leaves) : std::string()) +
                            " --slices " + std::to_string(kSlices))
                               .c_str());
        const int viewer =
            runChild(self, (std::string("viewer") + busy + " --slices " + std::to_string(kSlices)).c_str());
        return workstation || viewer;
    }
    benchtiming::useTemporaryHome();
    QTemporaryDir working; // the study database's folder
    if (!working.isValid() || !QDir::setCurrent(working.path()))
        return 1;
    if (mode == "quorvel")
        return runWorkstation(argc, argv);
    if (mode == "viewer")
        return runViewer(argc, argv);
    std::fprintf(stderr, "usage: %s [quorvel|viewer] [--busy] [--brush-at-once] [--leaves N]\n", argv[0]);
    return 2;
}
