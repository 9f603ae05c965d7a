/*
 * Builds small synthetic volumes and masks, puts them into a live 3D view, drives that view with
 * mouse events and turns its rendering into numbers a test can compare. The image builders share
 * one blank-grid helper and then write the voxels through a raw pointer, x running fastest, then
 * y, then z. showSphere chains the pieces: shown view, ball, optional mask, volume wrapper, then
 * the hand-over to the view. Pictures taken with grab feed the brightness helpers.
 */
#include "View3DFixtures.h"

#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTest>

#include <vtkImageData.h>
#include <vtkPointData.h>

#include <cmath>

namespace view3dtest {

namespace {

// The scalars are allocated but not initialised, so the caller must write each voxel. Dimensions
// come first because the allocation takes its size from them.
vtkSmartPointer<vtkImageData> blankImage(int side, const Geometry& g)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(side, side, side);
    image->SetSpacing(g.spacing.data());
    image->SetOrigin(g.origin.data());
    image->SetDirectionMatrix(g.direction.data());
    image->AllocateScalars(VTK_SHORT, 1);
    return image;
}

} // namespace

vtkSmartPointer<vtkImageData> makeSphere(int side, double radius, short value, const Geometry& geometry)
{
    auto image = blankImage(side, geometry);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    // For side 48 the centre is 23.5, between two voxels, so the ball is symmetric; with radius 16
    // it spans indices 8 to 39 on each axis.
    const double c = (side - 1) * 0.5;
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double d2 = (x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c);
                v[(z * side + y) * side + x] = d2 <= radius * radius ? value : short(-1000);
            }
    return image;
}

vtkSmartPointer<vtkImageData> makeCtPhantom(const Geometry& geometry)
{
    constexpr int n = 64;
    auto image = blankImage(n, geometry);
    auto* v = static_cast<short*>(image->GetScalarPointer());
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Body ellipse with half-axes of 28 columns and 20 rows: it covers columns 4 to 59
                // and rows 12 to 51.
                const double px = (x - 31.5) / 28.0, py = (y - 31.5) / 20.0;
                short value = -1000;
                if (px * px + py * py <= 1.0 && z >= 4 && z <= 59) {
                    // The tissues below overwrite one another, so their order sets the priority.
                    // Voxel (38, 36) at z 20 or above lies in both a lung and the aorta and ends
                    // up as 300.
                    value = 40; // soft tissue
                    // The absolute value folds both sides onto one ellipse, giving two mirrored
                    // lungs centred at columns 19.5 and 43.5.
                    const double lx = (std::abs(x - 31.5) - 12.0) / 8.0, ly = (y - 29.0) / 11.0;
                    if (lx * lx + ly * ly <= 1.0 && z >= 20)
                        value = -800; // lungs (upper part)
                    const double sx = (x - 31.5) / 4.0, sy = (y - 44.0) / 4.0;
                    if (sx * sx + sy * sy <= 1.0)
                        value = 700; // spine
                    const double ax = (x - 35.0) / 3.0, ay = (y - 36.0) / 3.0;
                    if (ax * ax + ay * ay <= 1.0)
                        value = 300; // contrast-filled aorta
                    // Ribs are the outer shell of the body, beyond 0.85 of its radius, in pairs of
                    // slices: 24 and 25, 32 and 33, up to 56 and 57.
                    const double r = std::sqrt(px * px + py * py);
                    if (z >= 20 && z % 8 < 2 && r > 0.85)
                        value = 600; // ribs
                }
                v[(z * n + y) * n + x] = value;
            }
    return image;
}

vtkSmartPointer<vtkImageData> makeMask(vtkImageData* like, unsigned char value)
{
    auto mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetDimensions(like->GetDimensions());
    mask->SetSpacing(like->GetSpacing());
    mask->SetOrigin(like->GetOrigin());
    mask->SetDirectionMatrix(like->GetDirectionMatrix());
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    // With one unsigned char per point, the point count is also the byte count to fill.
    const vtkIdType n = mask->GetNumberOfPoints();
    std::fill_n(maskVoxels(mask), n, value);
    return mask;
}

unsigned char* maskVoxels(vtkImageData* mask)
{
    return static_cast<unsigned char*>(mask->GetScalarPointer());
}

// Returns null when the window is not exposed in time, so callers must check before using the
// view.
std::unique_ptr<View3DWidget> makeView(int width, int height)
{
    auto view = std::make_unique<View3DWidget>();
    view->resize(width, height);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    view->GetView3DWidgetBase()->grabFramebuffer(); // the GL context is ready from here on
    return view;
}

QImage grab(View3DWidget& view)
{
    return view.GetView3DWidgetBase()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

// Ranges from 0 for black to 765 for white; a grey of 20 per channel gives 60.
int brightness(QRgb pixel)
{
    return qRed(pixel) + qGreen(pixel) + qBlue(pixel);
}

// Both ends of the square are included, so half 1 averages 9 pixels. Pixels outside the image are
// left out of sum and count: at corner (0, 0) only 4 remain. A square wholly outside gives 0, the
// same as black.
double meanBrightness(const QImage& image, QPoint centre, int half)
{
    double sum = 0;
    int count = 0;
    for (int y = centre.y() - half; y <= centre.y() + half; ++y)
        for (int x = centre.x() - half; x <= centre.x() + half; ++x)
            if (image.rect().contains(x, y)) {
                sum += brightness(image.pixel(x, y));
                ++count;
            }
    return count ? sum / count : 0.0;
}

int brightPixels(const QImage& image, int threshold)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (brightness(image.pixel(x, y)) > threshold)
                ++count;
    return count;
}

namespace {

// Delivery is synchronous: the widget's handlers have run when this returns, which is why the
// event can live on the stack.
void send(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint pos)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

void press(QWidget* widget, Qt::MouseButton button, QPoint pos)
{
    // Qt counts the pressed button among the held ones on a press, but no longer on its release.
    send(widget, QEvent::MouseButtonPress, button, button, pos);
}

void move(QWidget* widget, Qt::MouseButtons held, QPoint pos)
{
    send(widget, QEvent::MouseMove, Qt::NoButton, held, pos);
}

void release(QWidget* widget, Qt::MouseButton button, QPoint pos)
{
    send(widget, QEvent::MouseButtonRelease, button, Qt::NoButton, pos);
}

// Sends the double-click event alone, without the press and release that precede it in real input.
void doubleClick(QWidget* widget, Qt::MouseButton button, QPoint pos)
{
    send(widget, QEvent::MouseButtonDblClick, button, button, pos);
}

// Needs a non-null view, which showSphere does not guarantee.
View3DWidgetBase* Shown::base() const
{
    return view->GetView3DWidgetBase();
}

Shown showSphere(int width, int height, const Geometry& geometry, bool withMask)
{
    Shown s;
    s.view = makeView(width, height);
    s.data = makeSphere(kSide, kRadius, 1000, geometry);
    // The volume lives on the heap, so the raw pointer given to the view stays valid when Shown is
    // moved.
    s.volume = std::make_unique<DBVolume>(s.data, nullptr);
    if (withMask) {
        // The mask is attached before the hand-over, so the view receives a volume that already
        // has it.
        s.mask = makeMask(s.data, 1);
        s.volume->SetMask(s.mask);
    }
    // If the window was never exposed, the data, mask and volume are still filled in and only the
    // view is null.
    if (s.view)
        s.view->initializeWithVolume(s.volume.get());
    return s;
}

double distance3(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

std::vector<double> opacityXs(const VRTransferFunction* tf)
{
    std::vector<double> xs;
    for (int i = 0; i < tf->GetOpacityPointCount(); ++i)
        xs.push_back(tf->GetOpacityPoint(i).x);
    return xs;
}

void saveScreenshot(const QImage& image, const char* name)
{
    // An unset variable and an empty one both read as an empty array, so either skips the saving.
    const QByteArray dir = qgetenv("ZEROVA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

} // namespace view3dtest
