// View3DAnnotationBase: the base of the measurement and annotation tools drawn over the view
// container's views (the three MPR views, the volume-rendering view and, for text and arrows,
// the CPR views).
//
// A tool knows the view it lives on (SetVisualObject; not owned). Points placed on an MPR view
// are stored in patient coordinates (mm); points placed on the volume-rendering view in
// continuous voxel index coordinates. A label anchor is kept as fractions of the view's width
// and height, so a label keeps its relative place when the view is resized.
//
// Life cycle, driven by the view container: a tool armed on every view emits AnnotationPicked()
// when the user places its first point (the container keeps it and discards the others),
// AnnotationDelete() when the user cancels it before placing anything, and OneAnnotationDelete()
// when the user chooses "删除" in its context menu. The container may delete the tool while the
// handler that emitted the signal still runs (it defers the deletion to the event loop); a
// handler touches none of the tool's members after emitting either delete signal.
//
// Labels on the volume-rendering view go through a small raster-text layer (selectFont,
// glRasterPos2f, drawCNString) that paints with QPainter on the render widget after VTK has
// rendered: orange, a 28-pixel cell of the requested face, the raster position as the baseline
// start.
//
// Handlers answer like every draw object: false consumes the event, true passes it on.
#pragma once

#include "view2d/CVisualObject.h"
#include "view2d/ImageDrawObj.h"
#include "viewer3d/View3DAnnotationRecord.h"

#include "foundation/ZerovaCoreExport.h"

#include <QFont>
#include <QMouseEvent>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QString>

class CVisualObject;
class MPRView;
class QAction;
class QMenu;
class QPainter;
class QWidget;
class View3DWidget;
class View3DWidgetBase;

class ZEROVACORE_EXPORT View3DAnnotationBase : public ImageDrawObj
{
    Q_OBJECT
public:
    View3DAnnotationBase();
    ~View3DAnnotationBase() override;

    // Binds the tool to its view (null unbinds). The kinds extend it (menu, plane tolerance).
    virtual void SetVisualObject(CVisualObject* view);
    CVisualObject* GetVisualObject() const { return m_visualObject.data(); }

    // True from the first placed point until the figure is complete: the user is still placing
    // it. The container drops such a figure when another tool is armed or the tools are cleared.
    bool IsPlacing() const { return m_placing; }

    // While false the length and angle kinds pass every event on and draw nothing.
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }

    // Width units of label text: a character in U+4E00 .. U+9FA5 counts 2, any other 1; a
    // block of lines is as wide as its widest line.
    static int WidthUnits(const QString& line);
    static int WidthUnits(const QList<QString>& lines);

    // The context menu's style sheet shared by every kind.
    static QString MenuStyleSheet();

    // Raster text: selects the face at a pixel height (the character set is accepted for the
    // callers' sake; the text is Unicode throughout), sets the raster position in normalised
    // device coordinates of the current target, and draws a text (UTF-8, the local 8-bit
    // encoding here) there in the current colour (orange).
    void selectFont(int height, int charset, const char* face);
    void glRasterPos2f(float x, float y);
    void drawCNString(const char* text);

    // The font and baseline start the last drawCNString used (for tests and for hit boxes).
    const QFont& GetRasterFont() const { return m_rasterFont; }
    QPointF GetRasterPosition() const { return m_rasterWindow; }

    // The view bookmark's record of the figure (see View3DAnnotationRecord). RecordFields: the
    // values this kind keeps, in their stored order (none here). WriteRecord: the kind's name and
    // those values; false when the kind keeps no record (here) or the figure lacks what its
    // record needs. ReadRecord: places the figure a record read from a bookmark describes (its
    // values checked to be finite by the reader).
    virtual QList<View3DAnnotationRecord::Field> RecordFields() const;
    virtual bool WriteRecord(View3DAnnotationRecord& record);
    virtual void ReadRecord(const View3DAnnotationRecord& record);

public Q_SLOTS:
    // The context menu's "删除": asks the container to delete this annotation.
    void DeleteAnnObj();

Q_SIGNALS:
    void AnnotationPicked();
    void AnnotationDelete();
    void OneAnnotationDelete();

protected:
    static constexpr int kRasterFontHeight = 28;

    // The bound view as an MPR view, as the 3D view and its render widget (null otherwise).
    MPRView* boundMprView() const;
    View3DWidget* bound3DView() const;
    View3DWidgetBase* boundRenderWidget() const;
    // Bound to an MPR view or to a volume-rendering view with its render widget.
    bool onMeasurableView() const { return boundMprView() || boundRenderWidget(); }
    // The front of the point kinds' press handlers: without a measurable view or while disabled
    // the press passes; a right press before any point cancels the tool (consumed; the tool may
    // be gone afterwards); otherwise the handler of the bound view's type answers.
    template <typename OnMpr, typename On3D>
    bool routePress(QMouseEvent* event, bool nothingPlaced, OnMpr onMpr, On3D on3D)
    {
        if (!onMeasurableView() || !m_enabled || !event)
            return true;
        if (nothingPlaced && event->button() == Qt::RightButton) {
            Q_EMIT AnnotationDelete();
            return false;
        }
        if (MPRView* view = boundMprView())
            return onMpr(view);
        return on3D(boundRenderWidget());
    }

    // A window position on an MPR view to patient coordinates; with `insideOnly` false when it
    // falls outside the slice image.
    static bool mprWindowToDevice(MPRView* view, const QPointF& window, bool insideOnly, double out[3]);
    // A patient point's window position on the shown plane of an MPR view (through the view's own
    // plane mapping, the one points are placed with) and its absolute distance from the plane in
    // mm; the distance is infinite without an image.
    static double mprDeviceToWindow(MPRView* view, const double point[3], QPointF& window);
    // Whether the point lies on the shown plane (|distance| < tolerance); `window` is filled either way.
    static bool mprOnPlane(MPRView* view, const double point[3], double tolerance, QPointF& window);
    // The volume point under a window position of the volume-rendering view, as voxel indices.
    static bool pickOn3D(View3DWidgetBase* widget, const QPoint& window, double index[3]);
    static bool indexToWindow3D(View3DWidgetBase* widget, const double index[3], QPoint& window);
    // Voxel index coordinates to patient coordinates through the shown volume; false without one.
    static bool indexToDevice3D(View3DWidgetBase* widget, const double index[3], double device[3]);

    // Anchor after a first point: mouse / size + 0.1, each at most 0.9.
    static void initLabelAnchor(const QPoint& mouse, const QWidget* view, double anchor[2]);

    // Shapes: solid, width 2, square caps, bevel joins; blue, orange while dragged.
    static QPen shapePen(bool dragging);
    // Labels and connectors: dotted orange, width 2, round caps and joins.
    static QPen labelPen();
    // A painter on the render widget for painting over the rendered scene (depth test off).
    static void beginOverlayPainting(QPainter& painter);
    // The press lies within `distance` of the line through a and b (a line shorter than 1e-6
    // never matches) and between its ends (the vectors to the ends point apart).
    static bool segmentHit(const QPointF& mouse, const QPointF& a, const QPointF& b, double distance);
    // Sets the cursor of the bound view (and of the render widget inside the 3D view).
    void setViewCursor(Qt::CursorShape shape);
    // Schedules a repaint of the bound view (the render widget of the 3D view).
    void repaintView();
    // A widget's width and height as divisors (at least 1).
    static double widthOf(const QWidget* widget);
    static double heightOf(const QWidget* widget);
    // The cursor's position in a widget's coordinates.
    static QPointF cursorIn(const QWidget* widget);

    // The kept context menu of the length, angle, text and arrow kinds: built once on the view
    // (menu parent: the view; action parent: this tool).
    void buildKeptMenu();
    // Runs the kept menu at the cursor. The tool may be gone when this returns: the caller
    // returns at once without touching any member.
    void execKeptMenu();
    // The one-shot menu of the region kinds: built on the view (or the active window), run at the
    // cursor and deleted. The same rule about touching members afterwards holds.
    static void runOneShotMenu(View3DAnnotationBase* tool, QWidget* view);

    // The raster-text label of the volume-rendering view: `text` at the window point `anchor`,
    // after the painter of the paint has ended.
    void drawRasterLabel(View3DWidgetBase* widget, const QPointF& anchor, const QString& text);

    // Cleared by Qt when the view goes first.
    QPointer<CVisualObject> m_visualObject;
    bool m_enabled = true;
    bool m_placing = false;
    QPointer<QMenu> m_menu;
    QAction* m_deleteAction = nullptr;

private:
    QPointer<QWidget> m_rasterTarget;
    QFont m_rasterFont;
    QPointF m_rasterWindow;
};
