/*
 * Builds images and volumes with predictable values, lays a view container out off screen and
 * drives it with synthetic mouse events. Events are delivered synchronously, so a press that runs
 * a menu or text dialog in its handler returns only once that window has closed. The answer must
 * therefore be armed before the press: its timer fires in the nested event loop and closes the
 * window. Objects released with deleteLater are collected by flushDeletions.
 */
#include "AnnotationTestSupport.h"

#include "data/Image2D.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view2d/TextInputDialog.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <vtkPointData.h>

namespace anntest {

std::unique_ptr<Image2D> rampImage(int width, int height)
{
    auto image = std::make_unique<Image2D>();
    auto* pixels = new short[size_t(width) * size_t(height)];
    // Each value identifies its pixel while the width is at most 100: row 2, column 3 gives 203.
    // From row 328 on the values no longer fit a short.
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            pixels[col + row * width] = short(col + 100 * row);
    image->SetPixels(pixels, width, height);
    return image;
}

vtkSmartPointer<vtkImageData> makeVolume(std::array<int, 3> dims, std::array<double, 3> spacing)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(dims[0], dims[1], dims[2]);
    image->SetSpacing(spacing[0], spacing[1], spacing[2]);
    // Puts the middle of the grid at 0: 60 voxels of 0.5 mm run from -14.75 to +14.75.
    image->SetOrigin(-(dims[0] - 1) * spacing[0] / 2.0, -(dims[1] - 1) * spacing[1] / 2.0,
                     -(dims[2] - 1) * spacing[2] / 2.0);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* voxels = static_cast<short*>(image->GetScalarPointer());
    double origin[3];
    image->GetOrigin(origin);
    for (int k = 0; k < dims[2]; ++k)
        for (int j = 0; j < dims[1]; ++j)
            for (int i = 0; i < dims[0]; ++i) {
                const double x = origin[0] + i * spacing[0], y = origin[1] + j * spacing[1], z = origin[2] + k * spacing[2];
                // x runs fastest, then y, as VTK lays out its scalars. The cast cuts fractions
                // toward zero. In a 40 × 30 × 20 volume with spacing 1 the first voxel is -39 -
                // 43.5 - 47.5 + 100 = -30.
                voxels[i + dims[0] * (j + dims[1] * k)] = short(2 * x + 3 * y + 5 * z + 100);
            }
    return image;
}

Container::Container(vtkSmartPointer<vtkImageData> image) : view(std::make_unique<MainView>()), volume(image)
{
    // Laid out but not shown: the offscreen platform has no OpenGL for the 3D view, and the MPR
    // views take events, paint (grab) and run menus without being on a screen.
    view->CreateStandardView();
    view->resize(1200, 800);
    view->ResizeView();
    view->InitializeWithVolumeData(volume);
    QApplication::processEvents();
}

Container::~Container()
{
    // Reset by hand so that the view goes while the volume is still held; members are destroyed in
    // reverse order, which would release the volume first.
    view.reset();
    flushDeletions();
}

MPRView* Container::mpr(int mode) const
{
    return view->GetMPRView(mode);
}

QPointF windowOfImage(const MPRView* view, double x, double y)
{
    view->MprImageToWindow(x, y);
    return QPointF(x, y);
}

namespace {

void send(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

void press(QWidget* widget, QPointF pos, Qt::MouseButton button)
{
    send(widget, QEvent::MouseButtonPress, pos, button, button);
}

void release(QWidget* widget, QPointF pos, Qt::MouseButton button)
{
    send(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

void moveTo(QWidget* widget, QPointF pos, Qt::MouseButtons buttons)
{
    send(widget, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

void click(QWidget* widget, QPointF pos, Qt::MouseButton button)
{
    press(widget, pos, button);
    release(widget, pos, button);
}

QTimer* answerNextMenu(const QString& text, SeenMenu* seen)
{
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, text, seen]() {
        const QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        // Stopped at once, so that no further timeout comes in if the chosen action runs an event
        // loop of its own.
        timer->stop();
        timer->deleteLater();
        QPointer<QAction> chosen;
        if (seen)
            *seen = SeenMenu{menu->styleSheet(), {}};
        for (QAction* action : menu->actions()) {
            if (seen)
                seen->entries << action->text();
            if (action->text() == text)
                chosen = action;
        }
        // The action is triggered only after the menu has closed; the QPointer covers an action
        // that is destroyed along with it.
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    timer->start();
    return timer;
}

QTimer* answerNextTextDialog(const QString& text, bool accept)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, text, accept]() {
        // A modal window of another type leaves the cast null, so polling simply goes on.
        auto* dialog = qobject_cast<TextInputDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        if (accept) {
            dialog->setText(text);
            dialog->accept();
        } else {
            dialog->reject();
        }
        timer->deleteLater();
    });
    timer->start();
    return timer;
}

void flushDeletions()
{
    // processEvents alone does not deliver deferred deletions, so they are sent explicitly. The
    // rounds repeat because a destructor may post further events or deletions.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace anntest
