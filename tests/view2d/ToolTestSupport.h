// Helpers of the tool, menu and staging tests: a shown slice view over an image made in
// memory, mouse and key events sent to it, answering menus and dialogs while they run, and
// small views that stand in for the MPR, CPR and 3D views and the 2D page's containers.
#pragma once

#include "View2DFixtures.h"

#include "view2d/CVisualObject.h"
#include "view2d/DrawObjManager.h"
#include "view2d/I3DMenuSource.h"
#include "view2d/ICprMenuSource.h"
#include "view2d/IGlobalDisplayTarget.h"
#include "view2d/IMprMenuSource.h"
#include "view2d/ISeriesDisplayMode.h"
#include "view2d/ImageView.h"
#include "view2d/SlicerView.h"

#include "data/DBSlicer.h"

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class DBDataset;
class ImageMenuManager;

namespace zerova::test {

// A slice view of 400 × 400 pixels showing one image, with a quiet menu object (the real one
// would open its own menu on right clicks). The view lives on the heap so tests can destroy it.
class ToolView
{
public:
    explicit ToolView(const SliceSpec& spec, bool quietMenu = true);
    ~ToolView();

    SlicerView* view() const { return m_view.data(); }
    DBDataset* image() const { return m_image; }
    // Destroys the view now (also fine when something else did already).
    void destroyView();

    // Image pixel coordinates to widget coordinates of the view.
    QPointF win(double x, double y) const;
    QPointF win(QPointF image) const { return win(image.x(), image.y()); }

private:
    DBSlicer m_slicer;
    DBDataset* m_image = nullptr;
    QPointer<SlicerView> m_view;
    QStringList m_menuLog;
    std::unique_ptr<RecordingDrawObj> m_quietMenu;
};

// Events sent to a widget as the window system would deliver them.
void press(QWidget* widget, QPointF pos, Qt::MouseButton button = Qt::LeftButton);
void release(QWidget* widget, QPointF pos, Qt::MouseButton button = Qt::LeftButton);
void moveTo(QWidget* widget, QPointF pos, Qt::MouseButtons buttons = Qt::NoButton);
void click(QWidget* widget, QPointF pos, Qt::MouseButton button = Qt::LeftButton);
void doubleClick(QWidget* widget, QPointF pos, Qt::MouseButton button = Qt::LeftButton);
void keyPress(QWidget* widget, int key);
// A QMouseEvent at `pos` on `widget` for calling handlers directly.
std::unique_ptr<QMouseEvent> mouseEvent(QWidget* widget, QEvent::Type type, QPointF pos,
                                        Qt::MouseButton button = Qt::LeftButton);

// A 100 × 100 signed 16-bit image of zeros with the given pixel spacing (column\row).
SliceSpec squareImage(const QByteArray& spacing = "1\\1");

// A tool of type T bound to a fresh view of `spec` as its top annotation, with its signals
// counted.
template <typename T> struct ToolBench
{
    explicit ToolBench(const SliceSpec& spec = squareImage()) : view(spec)
    {
        tool.SetSlicerView(view.view());
        view.view()->GetAnnObjManager()->PushDrawObject(&tool, QStringLiteral("tool"));
        view.view()->GetAnnObjManager()->SetTopDrawObject(&tool);
    }
    QWidget* widget() const { return view.view(); }
    // A drag from one image point to another (the view maps both).
    void drag(QPointF from, QPointF to)
    {
        press(widget(), view.win(from));
        moveTo(widget(), view.win(to), Qt::LeftButton);
        release(widget(), view.win(to));
    }

    ToolView view;
    T tool;
    QSignalSpy started{&tool, &ImageDrawObj::annotationStarted};
    QSignalSpy picked{&tool, &ImageDrawObj::annotationPicked};
    QSignalSpy deleted{&tool, &ImageDrawObj::annotationDelete};
};

// Runs `answer` once on the next popup menu (popup = true) or modal dialog that opens, while it
// runs; polls the event loop, so it works inside QMenu::exec and QDialog::exec.
class ModalResponder : public QObject
{
public:
    ModalResponder(bool popup, std::function<void(QWidget*)> answer);
    ~ModalResponder() override;
    bool answered() const { return m_answered; }
    int count() const { return m_count; }
    // Keep answering every menu or dialog that opens, not only the first.
    void setRepeating(bool repeating) { m_repeating = repeating; }

private:
    void poll();
    bool m_popup;
    std::function<void(QWidget*)> m_answer;
    QTimer m_timer;
    bool m_answered = false;
    bool m_repeating = false;
    int m_count = 0;
    QPointer<QWidget> m_lastSeen;
};

// Triggers the entry named `text` of the open popup menu and closes the menu.
void chooseMenuEntry(QWidget* popup, const QString& text);
// Fills the open TextInputDialog with `text` and accepts it, or rejects it.
void answerTextDialog(QWidget* dialog, const QString& text, bool accept);

// ---------------------------------------------------------------------------------------------
// Stand-ins for the views and pages of other subsystems.

class FakeMprView : public ImageView, public IMprMenuSource
{
public:
    FakeMprView();
    ImageMenuManager* menu = nullptr;
    int planeMode = 0;
    int sliceIndex = 0;
    int sliceCount = 1;
    DBDataset* reference = nullptr;
    int sliceWidth = 0;
    int sliceHeight = 0;
    std::vector<short> buffer;
    bool hasCorners = false;
    double corners[4][3] = {};
    double spacingX = 1.0;
    double spacingY = 1.0;
    QList<QPair<int, int>> windowCalls;

    void ViewWiCcChanged(int width, int center) override;
    int GetPlaneMode() const override { return planeMode; }
    int GetCurrentSliceIndex() const override { return sliceIndex; }
    int GetSliceCount() const override { return sliceCount; }
    DBDataset* GetReferenceImage() const override { return reference; }
    int GetSliceWidth() const override { return sliceWidth; }
    int GetSliceHeight() const override { return sliceHeight; }
    const short* GetLastSliceBuffer() const override { return buffer.empty() ? nullptr : buffer.data(); }
    bool GetDisplayedPlaneCorners(double out[4][3]) const override;
    double GetSlicePixelSpacingX() const override { return spacingX; }
    double GetSlicePixelSpacingY() const override { return spacingY; }
    double GetSliceWindowWidth() const override { return m_windowWidth; }
    double GetSliceWindowCenter() const override { return m_windowCenter; }
};

class FakeCprView : public CVisualObject, public ICprMenuSource
{
public:
    FakeCprView();
    ImageMenuManager* menu = nullptr;
    double rotation = 0.0;
    double thickness = 1.0;
    DBDataset* volume = nullptr;
    bool hasCurve = true;
    CprCurveImageData curve;
    std::vector<short> pixels;
    double windowWidth = 400.0;
    double windowCenter = 40.0;
    QList<QPair<int, int>> windowCalls;

    void ViewWiCcChanged(int width, int center) override { windowCalls.append({width, center}); }
    void SetShowTitle(bool) override {}
    bool IsShowTitle() override { return false; }
    double GetDisplayRotation() const override { return rotation; }
    double GetCprThickness() const override { return thickness; }
    DBDataset* GetVolumeDataset() const override { return volume; }
    bool GetCurveImageData(CprCurveImageData& out) const override;
    double GetCprWindowWidth() const override { return windowWidth; }
    double GetCprWindowCenter() const override { return windowCenter; }
};

class Fake3DView : public CVisualObject, public I3DMenuSource
{
public:
    Fake3DView();
    ImageMenuManager* menu = nullptr;
    QStringList calls;
    // What the view "rendered": red inside, a blue one-pixel border.
    QImage rendering;

    void ResetView() override { calls.append("ResetView"); }
    void SetShowTitle(bool) override {}
    bool IsShowTitle() override { return false; }
    void RestoreDefaultRendering() override { calls.append("RestoreDefaultRendering"); }
    QImage GrabRendering() override { return rendering; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class FakeSeriesContainer : public QWidget, public ISeriesDisplayMode
{
public:
    explicit FakeSeriesContainer(bool global, QWidget* parent = nullptr) : QWidget(parent), global(global) {}
    bool IsGlobalDisplayMode() const override { return global; }
    bool global;
};

class FakeMain2DView : public QWidget, public IGlobalDisplayTarget
{
public:
    QStringList calls;
    void setGlobalColorLUT(ColorLUT::LUTType type) override
    {
        calls.append(QStringLiteral("lut:%1").arg(int(type)));
    }
    void setGlobalFilterKernel(int kernel) override { calls.append(QStringLiteral("filter:%1").arg(kernel)); }
};

} // namespace zerova::test
