// Helpers of the 3D annotation tests: a view container with a synthetic volume on its MPR views,
// mouse input in exact window positions, image positions of MPR views, and an answer to the
// next popup menu.
#pragma once

#include <QPointF>
#include <QString>
#include <QStringList>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <memory>

class Image2D;
class MainView;
class MPRView;
class QTimer;
class QWidget;

namespace anntest {

// dims × spacing volume with identity direction, origin at the grid centre, values from the
// patient position (2x + 3y + 5z + 100).
vtkSmartPointer<vtkImageData> makeVolume(std::array<int, 3> dims, std::array<double, 3> spacing);

// width × height slice pixels of value col + 100 × row.
std::unique_ptr<Image2D> rampImage(int width = 40, int height = 40);

// A container (1200 × 800, laid out, not shown) with its standard views, the volume on its MPR
// views.
struct Container
{
    std::unique_ptr<MainView> view;
    vtkSmartPointer<vtkImageData> volume;
    explicit Container(vtkSmartPointer<vtkImageData> image);
    ~Container();
    MainView* operator->() const { return view.get(); }
    MPRView* mpr(int mode) const;
};

// Window position of an MPR image position (x from the left, y from the bottom).
QPointF windowOfImage(const MPRView* view, double x, double y);

void press(QWidget* widget, QPointF pos, Qt::MouseButton button = Qt::LeftButton);
void release(QWidget* widget, QPointF pos, Qt::MouseButton button = Qt::LeftButton);
void moveTo(QWidget* widget, QPointF pos, Qt::MouseButtons buttons = Qt::NoButton);
void click(QWidget* widget, QPointF pos, Qt::MouseButton button = Qt::LeftButton);

// Chooses the entry `text` of the next popup menu as soon as one is open (polling; an empty or
// missing entry just closes the menu). The poller goes once it answered; delete it to stop
// waiting.
// With `seen`, the menu's style sheet and entry texts are recorded there.
struct SeenMenu
{
    QString styleSheet;
    QStringList entries;
};
QTimer* answerNextMenu(const QString& text, SeenMenu* seen = nullptr);
// Answers the next text dialog with `text` (accepted) or cancels it (`accept` false).
QTimer* answerNextTextDialog(const QString& text, bool accept = true);
// Runs the event loop until deferred deletions are done.
void flushDeletions();

} // namespace anntest
