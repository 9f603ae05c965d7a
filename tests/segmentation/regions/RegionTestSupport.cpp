/*
 * Builds a two-cube volume with a mask on the same grid, shows both in a real 3D widget, and
 * supplies the projection, mouse, picture and log helpers used on that scene. showCubes fixes the
 * order: the window is exposed and the framebuffer grabbed before the volume and mask are built,
 * handed to the view and made opaque. The CubeScene it returns owns these objects. For input,
 * cubeCentre feeds screenOf, whose logical pixel goes to click or sendMouse; maskBytes then copies
 * the labels for comparison. Message capture runs through namespace-level state behind a mutex.
 */
#include "RegionTestSupport.h"

#include "data/DBVolume.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QMutex>
#include <QTest>

#include <vtkImageData.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <cmath>
#include <cstring>

namespace regiontest {

vtkSmartPointer<vtkImageData> makeCubesVolume()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kSide, kSide, kSide);
    image->SetSpacing(0.9, 1.1, 1.0);
    image->SetOrigin(-20.0, 10.0, 5.0);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    for (int z = 0; z < kSide; ++z)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                v[(z * kSide + y) * kSide + x] =
                    kCubeA.contains(x, y, z) || kCubeB.contains(x, y, z) ? short(1000) : short(-1000);
    return image;
}

vtkSmartPointer<vtkImageData> makeCubesMask(vtkImageData* like)
{
    // The geometry is copied from `like`, but the loops run to kSide, so `like` must have kSide
    // voxels along each axis.
    auto mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetDimensions(like->GetDimensions());
    mask->SetSpacing(like->GetSpacing());
    mask->SetOrigin(like->GetOrigin());
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* m = static_cast<unsigned char*>(mask->GetScalarPointer());
    for (int z = 0; z < kSide; ++z)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                unsigned char label = 0;
                if (kCubeA.contains(x, y, z))
                    label = kCubeA.label;
                else if (kCubeB.contains(x, y, z))
                    label = kCubeB.label;
                m[(z * kSide + y) * kSide + x] = label;
            }
    return mask;
}

std::vector<unsigned char> maskBytes(vtkImageData* mask)
{
    const auto* p = static_cast<const unsigned char*>(mask->GetScalarPointer());
    // One byte is read per point, so the mask must be single-component unsigned char. The result
    // is a copy that later edits of the mask leave unchanged.
    return std::vector<unsigned char>(p, p + mask->GetNumberOfPoints());
}

View3DWidgetBase* CubeScene::base() const
{
    return view->GetView3DWidgetBase();
}

CubeScene showCubes(int width, int height)
{
    CubeScene s;
    s.view = std::make_unique<View3DWidget>();
    s.view->resize(width, height);
    s.view->show();
    // A window that is not exposed in time yields a scene with a null view, so check `view` before
    // calling base().
    if (!QTest::qWaitForWindowExposed(s.view.get())) {
        s.view.reset();
        return s;
    }
    s.view->GetView3DWidgetBase()->grabFramebuffer(); // the GL context is ready from here on
    s.data = makeCubesVolume();
    s.mask = makeCubesMask(s.data);
    s.volume = std::make_unique<DBVolume>(s.data, nullptr);
    s.volume->SetMask(s.mask);
    s.view->initializeWithVolume(s.volume.get());
    setLabelOpacity(s.base(), 1.0);
    return s;
}

void setLabelOpacity(View3DWidgetBase* base, double opacity)
{
    if (vtkPiecewiseFunction* f = base->GetActualRenderedLabelOpacity(1)) {
        f->RemoveAllPoints();
        f->AddPoint(-3000.0, 0.0);
        // The function is linear between points, so the pair 499 and 500 makes a steep step: air
        // at -1000 gets 0, the cubes at 1000 get `opacity`.
        f->AddPoint(499.0, 0.0);
        f->AddPoint(500.0, opacity);
        f->AddPoint(3000.0, opacity);
    }
    base->updateVTK();
}

QPoint screenOf(View3DWidgetBase* base, DBVolume* volume, const double index[3])
{
    double world[3];
    volume->IndexToDevice(index, world);
    vtkRenderer* renderer = base->GetRenderer();
    renderer->SetWorldPoint(world[0], world[1], world[2], 1.0);
    renderer->WorldToDisplay();
    double display[3];
    renderer->GetDisplayPoint(display);
    const double ratio = base->devicePixelRatioF();
    const double height = renderer->GetRenderWindow() ? renderer->GetRenderWindow()->GetSize()[1] : base->height();
    // VTK counts physical pixels from the bottom, Qt logical ones from the top. With height 800,
    // ratio 2 and display y 200, the result is (800 - 200) / 2 = 300.
    return QPoint(int(std::lround(display[0] / ratio)), int(std::lround((height - display[1]) / ratio)));
}

void cubeCentre(const Cube& cube, double out[3])
{
    // Both bounds are inclusive, so kCubeA's centre along x is (8 + 19) / 2 = 13.5, between two
    // voxels.
    for (int a = 0; a < 3; ++a)
        out[a] = 0.5 * (cube.lo[a] + cube.hi[a]);
}

void sendMouse(QWidget* widget, int type, Qt::MouseButton button, Qt::MouseButtons held, QPoint pos)
{
    QMouseEvent event(QEvent::Type(type), QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, held,
                      Qt::NoModifier);
    // sendEvent delivers synchronously, so the widget's handlers have run when this returns.
    QApplication::sendEvent(widget, &event);
}

void click(QWidget* widget, QPoint pos)
{
    sendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, pos);
    sendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, pos);
}

void saveScreenshot(const QImage& image, const QString& name)
{
    const QByteArray dir = qgetenv("ZEROVA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

namespace {

QMutex g_mutex;
QStringList g_messages;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_mutex);
        g_messages << message;
    }
    // The lock is released first, so a slow previous handler does not hold up other threads at the
    // mutex.
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

// Only one log may live at a time: a second would clear the first's messages and store collect as
// its own g_previous, making it call itself.
MessageLog::MessageLog()
{
    QMutexLocker lock(&g_mutex);
    g_messages.clear();
    g_previous = qInstallMessageHandler(collect);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(g_previous);
}

QStringList MessageLog::messages() const
{
    QMutexLocker lock(&g_mutex);
    return g_messages;
}

// Counts matching messages, not occurrences: a message holding `part` twice adds one.
int MessageLog::count(const QString& part) const
{
    int n = 0;
    for (const QString& message : messages())
        if (message.contains(part))
            ++n;
    return n;
}

} // namespace regiontest
