// The VTK host widget under a real X display (Xvfb, Mesa): a GPU ray-cast volume in the
// widget's framebuffer and on screen, renders asked for by code and by the interactor, input
// forwarded with VTK's coordinates and modifiers, VTK timers on Qt timers, swapping render
// windows, moving the widget to another top-level window, and the window holding the widget
// staying a raster window whose partial repaints do not render the scene again.
#include "view3d/QVTKOpenGLNativeWidget.h"

#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <QWheelEvent>
#include <QWidget>

#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkCommand.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkNew.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkSmartPointer.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Side of the widget in logical pixels. Mouse positions written out below, such as (150, 150) for
// the centre, count on it.
constexpr int kSide = 300;

// Polls the condition about every 20 ms, and qWait runs the event loop in between, so paints and
// timers go on while a test waits. The condition is tried before the clock is read, so one that
// already holds returns true without any event being processed here.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// 64³ voxels: a ball of radius 24 in the middle, a small block sticking out along +x (so
// that a rotation changes the picture) and a thin one along +y (to tell up from down).
vtkSmartPointer<vtkImageData> makeVolume()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(64, 64, 64);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* voxels = static_cast<unsigned char*>(image->GetScalarPointer());
    for (int z = 0; z < 64; ++z) {
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Indexes run from 0 to 63, so 31.5 is the exact middle. The ball ends at 31.5 +
                // 24 = 55.5, which leaves x 56 to 62 of the block and y 56 to 62 of the pin
                // outside it.
                const double dx = x - 31.5, dy = y - 31.5, dz = z - 31.5;
                const bool ball = dx * dx + dy * dy + dz * dz <= 24.0 * 24.0;
                const bool block = x >= 50 && x <= 62 && y >= 26 && y <= 37 && z >= 26 && z <= 37;
                const bool pin = y >= 50 && y <= 62 && x >= 29 && x <= 34 && z >= 29 && z <= 34;
                // VTK stores x fastest, then y, then z: voxel (1, 2, 3) is at (3 * 64 + 2) * 64 +
                // 1 = 12417.
                voxels[(z * 64 + y) * 64 + x] = (ball || block || pin) ? 255 : 0;
            }
        }
    }
    return image;
}

// A renderer showing the test volume with the GPU ray caster, black background.
vtkSmartPointer<vtkRenderer> makeVolumeRenderer()
{
    vtkNew<vtkGPUVolumeRayCastMapper> mapper;
    mapper->SetInputData(makeVolume());
    vtkNew<vtkColorTransferFunction> colour;
    colour->AddRGBPoint(0, 0, 0, 0);
    colour->AddRGBPoint(255, 1.0, 0.8, 0.6);
    vtkNew<vtkPiecewiseFunction> opacity;
    opacity->AddPoint(0, 0.0);
    // Holding the opacity at zero up to 100 keeps the faint interpolated values around the shape
    // invisible. Above that it rises linearly, so 177.5, halfway to 255, has opacity 0.5.
    opacity->AddPoint(100, 0.0);
    opacity->AddPoint(255, 1.0);
    vtkNew<vtkVolumeProperty> property;
    property->SetColor(colour);
    property->SetScalarOpacity(opacity);
    property->SetInterpolationTypeToLinear();
    vtkNew<vtkVolume> volume;
    volume->SetMapper(mapper);
    volume->SetProperty(property);

    auto renderer = vtkSmartPointer<vtkRenderer>::New();
    renderer->SetBackground(0, 0, 0);
    renderer->AddVolume(volume);
    // ResetCamera frames what the renderer holds at that moment, so it has to come after
    // AddVolume. It keeps the default view along -z with +y up, on which the pixel checks rely.
    renderer->ResetCamera();
    return renderer;
}

vtkRenderer* firstRenderer(QVTKOpenGLNativeWidget& widget)
{
    return widget.renderWindow()->GetRenderers()->GetFirstRenderer();
}

int brightness(QRgb pixel)
{
    return qRed(pixel) + qGreen(pixel) + qBlue(pixel);
}

bool isBackground(QRgb pixel)
{
    return brightness(pixel) < 15;
}

// What the X server shows of the widget's window, cropped to the widget.
QImage onScreen(QWidget& widget)
{
    QWidget* top = widget.window();
    const QPoint offset = widget.mapTo(top, QPoint(0, 0));
    // The offset is needed because the grab is taken from the top-level window. It reads what is
    // displayed at the moment, which may still be an earlier picture, so a test that expects a
    // change polls this through waitFor.
    return top->screen()
        ->grabWindow(top->winId(), offset.x(), offset.y(), widget.width(), widget.height())
        .toImage();
}

QRgb centre(const QImage& image)
{
    return image.pixel(image.width() / 2, image.height() / 2);
}

int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    // A pixel counts when its channel sums are more than 30 apart, which ignores small rendering
    // noise. Two colours with equal sums, such as pure red and pure blue, do not count.
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(brightness(a.pixel(x, y)) - brightness(b.pixel(x, y))) > 30)
                ++count;
    return count;
}

// Counts the frames a render window finishes.
struct FrameCounter
{
    explicit FrameCounter(vtkRenderWindow* window) : window(window)
    {
        command->SetCallback(
            [](vtkObject*, unsigned long, void* clientData, void*) { ++*static_cast<int*>(clientData); });
        // VTK keeps the address of this object's frames member, so a counter must stay where it
        // was built and not be copied or moved.
        command->SetClientData(&frames);
        tag = window->AddObserver(vtkCommand::EndEvent, command);
    }
    // The window has to outlive the counter. Without the removal, its next frame would write
    // through the stored pointer to a count that is gone.
    ~FrameCounter() { window->RemoveObserver(tag); }
    vtkRenderWindow* window;
    vtkNew<vtkCallbackCommand> command;
    unsigned long tag = 0;
    int frames = 0;
};

class VtkWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        widget = std::make_unique<QVTKOpenGLNativeWidget>();
        widget->resize(kSide, kSide);
        widget->renderWindow()->AddRenderer(makeVolumeRenderer());
    }

    // Shows the widget and waits until VTK has drawn into it at least once.
    void showAndWaitForFrame()
    {
        // The counter is attached before show(), since the first frame may already be drawn while
        // the wait for exposure runs the event loop.
        FrameCounter counter(widget->renderWindow());
        widget->show();
        // A failing ASSERT_TRUE in a helper leaves the helper, not the calling test, which then
        // goes on with its own checks.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        ASSERT_TRUE(waitFor([&] { return counter.frames > 0; })) << "VTK never rendered";
        QTest::qWait(50);
    }

    // The fixture owns the widget, yet a Qt parent deletes its children too. A test that puts it
    // into a window on the stack has to call setParent(nullptr) before that window is destroyed,
    // or it would be deleted twice.
    std::unique_ptr<QVTKOpenGLNativeWidget> widget;
};

TEST_F(VtkWidgetTest, GpuRayCastVolumeIsInTheGrabbedFramebufferAndOnScreen)
{
    showAndWaitForFrame();

    const QSurfaceFormat fmt = widget->context()->format();
    // Pairs compare by major version first and by minor only when the majors are equal, so 3.2 and
    // 4.0 both pass.
    EXPECT_GE(qMakePair(fmt.majorVersion(), fmt.minorVersion()), qMakePair(3, 2));
    EXPECT_EQ(fmt.profile(), QSurfaceFormat::CoreProfile);

    const QImage image = widget->grabFramebuffer();
    ASSERT_FALSE(image.isNull());
    image.save(QStringLiteral("/tmp/vtkwidget.png"));
    const qreal dpr = widget->devicePixelRatioF();
    EXPECT_EQ(image.size(), QSize(qRound(kSide * dpr), qRound(kSide * dpr)));

    EXPECT_GT(brightness(centre(image)), 150) << "no volume at the centre";
    // The camera looks down -z with +y up: the pin is above the ball, the block to its right
    // (a picture upside down or mirrored on the way into the widget fails here).
    const int w = image.width();
    const int h = image.height();
    // At the volume's middle the picture spans about 56 voxels from its centre to its edge, so a
    // sample a quarter of the picture away from the centre lies about 28 voxels out. That is past
    // the ball's radius of 24 but within the 30.5 that pin and block reach.
    EXPECT_GT(brightness(image.pixel(w / 2, h * 25 / 100)), 150) << "pin not at the top";
    EXPECT_TRUE(isBackground(image.pixel(w / 2, h * 75 / 100))) << "something below the ball";
    EXPECT_GT(brightness(image.pixel(w * 75 / 100, h / 2)), 150) << "block not on the right";
    EXPECT_TRUE(isBackground(image.pixel(w * 25 / 100, h / 2 - h * 20 / 100)));
    // Used for x and y alike, which holds because the picture is square. At 300 pixels it is 297,
    // two pixels in from the far edge.
    const int last = image.width() - 3;
    for (const QPoint& corner : {QPoint(2, 2), QPoint(last, 2), QPoint(2, last), QPoint(last, last)}) {
        const QRgb pixel = image.pixel(corner);
        EXPECT_TRUE(isBackground(pixel)) << "corner " << corner.x() << "," << corner.y();
        EXPECT_EQ(qAlpha(pixel), 255) << "the widget's picture must be opaque";
    }

    // The same picture reached the X server's window.
    ASSERT_TRUE(waitFor([&] { return brightness(centre(onScreen(*widget))) > 150; }));
    EXPECT_TRUE(isBackground(onScreen(*widget).pixel(2, 2)));
}

TEST_F(VtkWidgetTest, MouseDragWithTrackballStyleRotatesTheCameraAndThePictureFollows)
{
    vtkNew<vtkInteractorStyleTrackballCamera> style;
    widget->interactor()->SetInteractorStyle(style);
    showAndWaitForFrame();

    vtkCamera* camera = firstRenderer(*widget)->GetActiveCamera();
    double before[3];
    // GetPosition copies the numbers. The style moves the same camera object, so the pointer can
    // be read again after the drag.
    camera->GetPosition(before);
    const QImage screenBefore = onScreen(*widget);
    const QImage grabBefore = widget->grabFramebuffer();

    // Starts at the centre and moves in five steps to (150 + 75, 150 + 20) = (225, 170). The
    // release comes at that same spot and adds no movement of its own.
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, QPoint(150, 150));
    for (int step = 1; step <= 5; ++step)
        QTest::mouseMove(widget.get(), QPoint(150 + 15 * step, 150 + 4 * step));
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, QPoint(225, 170));

    double after[3];
    camera->GetPosition(after);
    // Straight distance between the two camera positions. Rotating carries the camera around the
    // focal point at a distance of about 211 units, where one unit is less than a third of a
    // degree, so even a small rotation passes.
    const double moved = std::hypot(after[0] - before[0], after[1] - before[1], after[2] - before[2]);
    EXPECT_GT(moved, 1.0) << "the drag did not reach the interactor style";

    // The style's render request is served by the next paint; nobody calls Render() here.
    EXPECT_TRUE(waitFor([&] { return differingPixels(screenBefore, onScreen(*widget)) > 200; }))
        << "the screen still shows the picture from before the drag";
    EXPECT_GT(differingPixels(grabBefore, widget->grabFramebuffer()), 200);
}

TEST_F(VtkWidgetTest, RenderCalledByCodeAndLaterUpdatesReachTheScreen)
{
    showAndWaitForFrame();
    vtkRenderer* renderer = firstRenderer(*widget);
    // Compares exact values at a pixel the volume does not cover. The steps use blue, green and
    // red in turn, so a picture left from the step before cannot satisfy the next check.
    auto cornerIs = [&](int r, int g, int b) {
        const QRgb pixel = onScreen(*widget).pixel(2, 2);
        return qRed(pixel) == r && qGreen(pixel) == g && qBlue(pixel) == b;
    };

    // Render() alone: the widget must show the new frame without being asked to repaint.
    renderer->SetBackground(0, 0, 1);
    widget->renderWindow()->Render();
    EXPECT_TRUE(waitFor([&] { return cornerIs(0, 0, 255); })) << "Render() by code never shown";

    // A change after that render, followed only by update(): paint renders again rather than
    // showing the earlier frame.
    widget->renderWindow()->Render();
    // The last finished frame is blue when the background turns green, so green on the screen can
    // come only from a render made after this change.
    renderer->SetBackground(0, 1, 0);
    widget->update();
    EXPECT_TRUE(waitFor([&] { return cornerIs(0, 255, 0); })) << "update() showed a stale frame";

    // interactor()->Render(), as styles and 3D widgets call it, is served by a paint too.
    renderer->SetBackground(1, 0, 0);
    widget->interactor()->Render();
    EXPECT_TRUE(waitFor([&] { return cornerIs(255, 0, 0); })) << "interactor render never shown";
}

// One expected VTK event with the interactor's event information at that moment.
struct SeenEvent
{
    // The expected events below are written as brace lists in this order of fields, so a field
    // added in the middle would shift the values after it.
    unsigned long id = 0;
    int x = 0, y = 0;
    int ctrl = 0, shift = 0, alt = 0, repeat = 0;
    char keyCode = 0;
    std::string keySym;
};

// Comparing two vectors of events comes down to this operator. A field missing here could differ
// without failing a test.
bool operator==(const SeenEvent& a, const SeenEvent& b)
{
    return a.id == b.id && a.x == b.x && a.y == b.y && a.ctrl == b.ctrl && a.shift == b.shift &&
           a.alt == b.alt && a.repeat == b.repeat && a.keyCode == b.keyCode && a.keySym == b.keySym;
}

std::ostream& operator<<(std::ostream& os, const SeenEvent& e)
{
    return os << vtkCommand::GetStringFromEventId(e.id) << " at " << e.x << "," << e.y << " ctrl " << e.ctrl
              << " shift " << e.shift << " alt " << e.alt << " repeat " << e.repeat << " key "
              << int(e.keyCode) << " '" << e.keySym << "'";
}

struct EventRecorder
{
    explicit EventRecorder(vtkRenderWindowInteractor* iren) : iren(iren)
    {
        command->SetClientData(this);
        command->SetCallback([](vtkObject* caller, unsigned long id, void* clientData, void*) {
            auto* self = static_cast<EventRecorder*>(clientData);
            auto* i = static_cast<vtkRenderWindowInteractor*>(caller);
            SeenEvent e;
            e.id = id;
            // The interactor has one set of event information, which the next event overwrites, so
            // it is copied while the event is being handled.
            e.x = i->GetEventPosition()[0];
            e.y = i->GetEventPosition()[1];
            e.ctrl = i->GetControlKey();
            e.shift = i->GetShiftKey();
            e.alt = i->GetAltKey();
            e.repeat = i->GetRepeatCount();
            e.keyCode = i->GetKeyCode();
            // Building a std::string from a null pointer is undefined, so a missing key symbol
            // becomes the empty string that the expected mouse events carry.
            e.keySym = i->GetKeySym() ? i->GetKeySym() : "";
            self->seen.push_back(e);
        });
        for (unsigned long id :
             {vtkCommand::LeftButtonPressEvent, vtkCommand::LeftButtonReleaseEvent,
              vtkCommand::MiddleButtonPressEvent, vtkCommand::MiddleButtonReleaseEvent,
              vtkCommand::RightButtonPressEvent, vtkCommand::RightButtonReleaseEvent,
              vtkCommand::MouseMoveEvent, vtkCommand::MouseWheelForwardEvent,
              vtkCommand::MouseWheelBackwardEvent, vtkCommand::KeyPressEvent, vtkCommand::KeyReleaseEvent,
              vtkCommand::CharEvent, vtkCommand::EnterEvent, vtkCommand::LeaveEvent})
            tags.push_back(iren->AddObserver(id, command));
    }
    ~EventRecorder()
    {
        // AddObserver gave one tag per event id. An observer left behind would call back with the
        // address of a destroyed recorder.
        for (unsigned long tag : tags)
            iren->RemoveObserver(tag);
    }
    vtkRenderWindowInteractor* iren;
    vtkNew<vtkCallbackCommand> command;
    std::vector<unsigned long> tags;
    std::vector<SeenEvent> seen;
};

TEST_F(VtkWidgetTest, InputReachesTheInteractorInVtkCoordinatesWithModifiers)
{
    widget->interactor()->SetInteractorStyle(nullptr);
    showAndWaitForFrame();
    const qreal dpr = widget->devicePixelRatioF();
    const int h = qRound(kSide * dpr);
    // VTK counts device pixels from the bottom left, Qt logical ones from the top left, hence h -
    // 1 - px(y) in the expected values. With a ratio of 1, Qt's (10, 20) becomes (10, 300 - 1 -
    // 20) = (10, 279).
    auto px = [&](int v) { return qRound(v * dpr); };
    QWidget* w = widget.get();

    auto mouse = [w](QEvent::Type type, Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers mods) {
        // QMouseEvent carries the buttons held after the event: a released button is no longer
        // among them, a pressed one is.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent event(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, held, mods);
        QCoreApplication::sendEvent(w, &event);
    };
    auto wheel = [w](QPoint pos, int delta, Qt::KeyboardModifiers mods) {
        // The angle is given in eighths of a degree, 120 for a usual wheel notch, and the pixel
        // delta stays empty.
        QWheelEvent event(QPointF(pos), w->mapToGlobal(QPointF(pos)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w, &event);
    };
    auto key = [w](QEvent::Type type, int k, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent event(type, k, mods, text);
        QCoreApplication::sendEvent(w, &event);
    };
    using C = vtkCommand;

    struct Case
    {
        const char* name;
        std::function<void()> send;
        std::vector<SeenEvent> expected;
    };
    // The order counts, since all cases share one widget. Key events have no position and are
    // expected at (50, 50), where the wheel cases before them left the interactor. The wheel cases
    // add up to whole notches, so no remainder is carried into the next one.
    const std::vector<Case> cases = {
        {"left press, top-left area",
         [&] {
             mouse(QEvent::MouseButtonPress, Qt::LeftButton, {10, 20}, {});
         },
         {{C::LeftButtonPressEvent, px(10), h - 1 - px(20), 0, 0, 0, 0, 0, ""}}},
        {"right press at the widget's origin with ctrl",
         [&] {
             mouse(QEvent::MouseButtonPress, Qt::RightButton, {0, 0}, Qt::ControlModifier);
         },
         {{C::RightButtonPressEvent, 0, h - 1, 1, 0, 0, 0, 0, ""}}},
        {"middle release at the far corner with shift",
         [&] {
             mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, {kSide - 1, kSide - 1}, Qt::ShiftModifier);
         },
         {{C::MiddleButtonReleaseEvent, px(kSide - 1), h - 1 - px(kSide - 1), 0, 1, 0, 0, 0, ""}}},
        {"double click with alt is a repeated press",
         [&] {
             mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, {5, 5}, Qt::AltModifier);
         },
         {{C::LeftButtonPressEvent, px(5), h - 1 - px(5), 0, 0, 1, 1, 0, ""}}},
        {"move without a button",
         [&] {
             mouse(QEvent::MouseMove, Qt::NoButton, {100, 200}, {});
         },
         {{C::MouseMoveEvent, px(100), h - 1 - px(200), 0, 0, 0, 0, 0, ""}}},
        {"one notch forward",
         [&] {
             wheel({50, 50}, 120, {});
         },
         {{C::MouseWheelForwardEvent, px(50), h - 1 - px(50), 0, 0, 0, 0, 0, ""}}},
        {"two notches back with ctrl",
         [&] {
             wheel({50, 50}, -240, Qt::ControlModifier);
         },
         {{C::MouseWheelBackwardEvent, px(50), h - 1 - px(50), 1, 0, 0, 0, 0, ""},
          {C::MouseWheelBackwardEvent, px(50), h - 1 - px(50), 1, 0, 0, 0, 0, ""}}},
        {"half notches add up to one step",
         [&] {
             // 60 alone is half a notch and must send nothing. The remainder is kept, and the
             // second 60 completes 120, which gives the one event.
             wheel({50, 50}, 60, {});
             wheel({50, 50}, 60, {});
         },
         {{C::MouseWheelForwardEvent, px(50), h - 1 - px(50), 0, 0, 0, 0, 0, ""}}},
        {"arrow key",
         [&] { key(QEvent::KeyPress, Qt::Key_Left, {}, QString()); },
         {{C::KeyPressEvent, px(50), h - 1 - px(50), 0, 0, 0, 0, 0, "Left"}}},
        {"letter with shift gives key press and char",
         [&] { key(QEvent::KeyPress, Qt::Key_R, Qt::ShiftModifier, QStringLiteral("R")); },
         {{C::KeyPressEvent, px(50), h - 1 - px(50), 0, 1, 0, 0, 'R', "R"},
          {C::CharEvent, px(50), h - 1 - px(50), 0, 1, 0, 0, 'R', "R"}}},
        {"key release with ctrl",
         [&] { key(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a")); },
         {{C::KeyReleaseEvent, px(50), h - 1 - px(50), 1, 0, 0, 0, 'a', "a"}}},
    };

    for (const Case& c : cases) {
        EventRecorder recorder(widget->interactor());
        c.send();
        EXPECT_EQ(recorder.seen, c.expected) << c.name;
    }

    // Enter and leave.
    {
        EventRecorder recorder(widget->interactor());
        QEnterEvent enter(QPointF(7, 8), QPointF(7, 8), w->mapToGlobal(QPointF(7, 8)));
        QCoreApplication::sendEvent(w, &enter);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
        ASSERT_EQ(recorder.seen.size(), 2u);
        EXPECT_EQ(recorder.seen[0].id, vtkCommand::EnterEvent);
        EXPECT_EQ(recorder.seen[0].x, px(7));
        EXPECT_EQ(recorder.seen[0].y, h - 1 - px(8));
        EXPECT_EQ(recorder.seen[1].id, vtkCommand::LeaveEvent);
    }
}

TEST_F(VtkWidgetTest, ResizeReachesRenderWindowAndInteractorInDevicePixels)
{
    showAndWaitForFrame();
    widget->resize(240, 160);
    const qreal dpr = widget->devicePixelRatioF();
    ASSERT_TRUE(waitFor([&] { return widget->width() == 240 && widget->height() == 160; }));
    // With a ratio of 1.5 the new size would be 360 by 240. The interactor reports a size of its
    // own, so it is checked separately.
    EXPECT_EQ(widget->renderWindow()->GetSize()[0], qRound(240 * dpr));
    EXPECT_EQ(widget->renderWindow()->GetSize()[1], qRound(160 * dpr));
    EXPECT_EQ(widget->interactor()->GetSize()[0], qRound(240 * dpr));
    EXPECT_EQ(widget->interactor()->GetSize()[1], qRound(160 * dpr));
    const QImage image = widget->grabFramebuffer();
    EXPECT_EQ(image.size(), QSize(qRound(240 * dpr), qRound(160 * dpr)));
    EXPECT_GT(brightness(centre(image)), 150);
}

TEST_F(VtkWidgetTest, InteractorTimersRunOnTheQtEventLoop)
{
    vtkRenderWindowInteractor* iren = widget->interactor();
    struct Fired
    {
        std::vector<int> ids;
    } fired;
    vtkNew<vtkCallbackCommand> command;
    // The observer keeps this address while the interactor lives, but fired ends with the test, so
    // both timers are destroyed before the end.
    command->SetClientData(&fired);
    command->SetCallback([](vtkObject*, unsigned long, void* clientData, void* callData) {
        static_cast<Fired*>(clientData)->ids.push_back(*static_cast<int*>(callData));
    });
    iren->AddObserver(vtkCommand::TimerEvent, command);

    const int repeating = iren->CreateRepeatingTimer(10);
    ASSERT_GT(repeating, 0);
    ASSERT_TRUE(waitFor([&] { return fired.ids.size() >= 3; }, 10000)) << "repeating timer silent";
    EXPECT_TRUE(iren->DestroyTimer(repeating));
    for (int id : fired.ids)
        EXPECT_EQ(id, repeating);
    // The count is taken after the timer is destroyed. The following 150 ms would have room for
    // about 15 more ticks.
    const size_t afterDestroy = fired.ids.size();
    QTest::qWait(150);
    EXPECT_EQ(fired.ids.size(), afterDestroy) << "a destroyed timer kept firing";

    fired.ids.clear();
    const int oneShot = iren->CreateOneShotTimer(10);
    ASSERT_TRUE(waitFor([&] { return !fired.ids.empty(); }, 10000)) << "one-shot timer silent";
    QTest::qWait(150);
    ASSERT_EQ(fired.ids.size(), 1u);
    EXPECT_EQ(fired.ids[0], oneShot);
    iren->DestroyTimer(oneShot);
}

TEST_F(VtkWidgetTest, SwappingRenderWindowsShowsTheNewOneAndRefusesForeignWindows)
{
    showAndWaitForFrame();
    vtkSmartPointer<vtkRenderWindow> first = widget->renderWindow(); // outlives the swap

    // A window that renders with its own context cannot draw here: refused, nothing changes.
    vtkNew<vtkRenderWindow> foreign;
    // vtkRenderWindow is created through a factory that picks the class for the platform. Should
    // that be the generic window, it would not be a foreign one and the refusal could not be
    // tested.
    if (!vtkGenericOpenGLRenderWindow::SafeDownCast(foreign)) {
        widget->setRenderWindow(foreign.GetPointer());
        EXPECT_EQ(widget->renderWindow(), first.GetPointer());
    }

    vtkNew<vtkGenericOpenGLRenderWindow> second;
    vtkNew<vtkRenderer> red;
    red->SetBackground(1, 0, 0);
    second->AddRenderer(red);
    widget->setRenderWindow(second.GetPointer());
    EXPECT_EQ(widget->renderWindow(), second.GetPointer());
    ASSERT_NE(widget->interactor(), nullptr);
    // Window and interactor refer to each other, so both directions are checked, and the old
    // window must be left without an interactor.
    EXPECT_EQ(widget->interactor()->GetRenderWindow(), second.GetPointer());
    EXPECT_EQ(second->GetInteractor(), widget->interactor());
    EXPECT_EQ(first->GetInteractor(), nullptr);
    EXPECT_TRUE(waitFor([&] { return qRed(onScreen(*widget).pixel(2, 2)) == 255; }));
    EXPECT_EQ(qRed(widget->grabFramebuffer().pixel(2, 2)), 255);

    // No window: black picture, input goes nowhere, nothing breaks.
    widget->setRenderWindow(nullptr);
    EXPECT_EQ(widget->renderWindow(), nullptr);
    EXPECT_EQ(widget->interactor(), nullptr);
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(isBackground(widget->grabFramebuffer().pixel(150, 150)));

    // The second window keeps working after it left the widget and can come back.
    widget->setRenderWindow(second.GetPointer());
    EXPECT_EQ(qRed(widget->grabFramebuffer().pixel(2, 2)), 255);
}

TEST_F(VtkWidgetTest, MovingToAnotherTopLevelWindowKeepsRendering)
{
    QWidget firstTop;
    auto* firstLayout = new QVBoxLayout(&firstTop);
    widget->setParent(&firstTop);
    firstLayout->addWidget(widget.get());
    firstTop.resize(kSide, kSide);
    firstTop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&firstTop));
    ASSERT_TRUE(waitFor([&] { return brightness(centre(widget->grabFramebuffer())) > 150; }));

    QWidget secondTop;
    auto* secondLayout = new QVBoxLayout(&secondTop);
    secondTop.resize(kSide, kSide);
    secondLayout->addWidget(widget.get()); // reparents into another native window
    secondTop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&secondTop));
    // A grab shows whatever lies on top at that place, so the first window must not cover the
    // second when onScreen reads it.
    firstTop.hide();

    EXPECT_TRUE(waitFor([&] { return brightness(centre(onScreen(*widget))) > 150; }))
        << "nothing drawn after the move";
    EXPECT_GT(brightness(centre(widget->grabFramebuffer())), 150);

    widget->setParent(nullptr); // the fixture deletes it
}

TEST_F(VtkWidgetTest, WindowStaysRasterAndOnlyWholeWidgetPaintsRenderAgain)
{
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    // Without margins the widget fills the window, so the centre sampled below is (150, 150),
    // clear of the badge, which covers 10 to 39.
    layout->setContentsMargins(0, 0, 0, 0);
    widget->setParent(&top);
    layout->addWidget(widget.get());
    // A child over the picture, as the view's buttons are.
    auto* badge = new QWidget(widget.get());
    badge->setGeometry(10, 10, 30, 30);
    badge->setAutoFillBackground(true);
    top.resize(kSide, kSide);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    ASSERT_TRUE(waitFor([&] { return brightness(centre(onScreen(*widget))) > 150; }));

    // The window is composed by the raster backing store, never by OpenGL.
    ASSERT_NE(top.windowHandle(), nullptr);
    EXPECT_EQ(top.windowHandle()->surfaceType(), QSurface::RasterSurface);

    FrameCounter counter(widget->renderWindow());
    QTest::qWait(100);
    // The baseline is taken after 100 ms, so paints still pending from showing the window are not
    // charged to the badge.
    const int settled = counter.frames;
    // The child repainting shows the last picture around it without a render ...
    for (int i = 0; i < 3; ++i) {
        // repaint() paints at once, while three update() calls could be merged into one paint.
        badge->repaint();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(counter.frames, settled);
    EXPECT_GT(brightness(centre(onScreen(*widget))), 150) << "picture lost on a partial repaint";
    // ... while a paint of the whole widget renders the scene again.
    widget->repaint();
    EXPECT_EQ(counter.frames, settled + 1);

    widget->setParent(nullptr); // the fixture deletes it
}

// Does without the fixture, whose SetUp would create the widget before the default format has
// changed.
TEST(VtkWidgetFormat, MultisampledProcessDefaultIsMadeSingleSampledAndStillShowsThePicture)
{
    const QSurfaceFormat saved = QSurfaceFormat::defaultFormat();
    QSurfaceFormat multisampled = QVTKOpenGLNativeWidget::defaultFormat();
    multisampled.setSamples(4);
    QSurfaceFormat::setDefaultFormat(multisampled);

    QVTKOpenGLNativeWidget widget;
    // Put back straight after construction, so that a failing ASSERT below cannot leave the
    // multisampled default to later tests.
    QSurfaceFormat::setDefaultFormat(saved);
    EXPECT_EQ(widget.format().samples(), 0);
    EXPECT_EQ(widget.format().depthBufferSize(), 24);
    EXPECT_EQ(widget.format().stencilBufferSize(), 8);

    widget.resize(kSide, kSide);
    widget.renderWindow()->AddRenderer(makeVolumeRenderer());
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    EXPECT_TRUE(waitFor([&] { return brightness(centre(widget.grabFramebuffer())) > 150; }));
}

} // namespace
