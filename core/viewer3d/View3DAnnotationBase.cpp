/*
 * Supplies what the annotation tools drawn over a view have in common: the binding to the view,
 * conversions between window, image, voxel and patient coordinates, raster text, pens, hit tests
 * and delete menus. Nearly everything depends on m_visualObject, a guarded pointer that the
 * bound-view helpers cast to the kind of view needed, giving null for another kind. Raster text
 * keeps state between calls: target, font and position must be set before the string is drawn, as
 * drawRasterLabel does. Choosing the menu entry only emits a signal; the deletion itself is left
 * to the receiver.
 */
#include "viewer3d/View3DAnnotationBase.h"

#include "data/DBVolume.h"
#include "foundation/GlobalStyles.h"
#include "view2d/CVisualObject.h"
#include "view3d/MPRView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

View3DAnnotationBase::View3DAnnotationBase() = default;

View3DAnnotationBase::~View3DAnnotationBase()
{
    // The menu lives on the view; it goes with the tool, but never after the application.
    if (m_menu && QCoreApplication::instance())
        m_menu->deleteLater();
}

void View3DAnnotationBase::SetVisualObject(CVisualObject* view)
{
    m_visualObject = view;
}

QString View3DAnnotationBase::MenuStyleSheet()
{
    return QStringLiteral("QMenu {    background-color: %1;    color: white;    border: 1px solid %2;    "
                          "border-radius: 8px;    padding: 6px 0px;    margin: 2px;}QMenu::item {    "
                          "background-color: transparent;    padding: 8px 20px;    border-radius: 4px;}"
                          "QMenu::item:selected {    background-color: %3;}QMenu::item:pressed {    "
                          "background-color: %3;}QMenu::separator {    background-color: %2;    height: 1px;"
                          "    margin: 4px 0px;}")
        .arg(GlobalStyles::COLOR_BG_INPUT, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_BG_SIDEBAR);
}

void View3DAnnotationBase::DeleteAnnObj()
{
    // Must stay the last statement, since a receiver may dispose of this tool in answer to the
    // signal.
    Q_EMIT OneAnnotationDelete();
}

QList<View3DAnnotationRecord::Field> View3DAnnotationBase::RecordFields() const
{
    return {};
}

bool View3DAnnotationBase::WriteRecord(View3DAnnotationRecord&)
{
    return false;
}

void View3DAnnotationBase::ReadRecord(const View3DAnnotationRecord&) {}

// ---- raster text ------------------------------------------------------------------------------

void View3DAnnotationBase::selectFont(int height, int charset, const char* face)
{
    Q_UNUSED(charset);
    m_rasterFont = QFont(QString::fromLatin1(face ? face : "Arial"));
    // QFont accepts only pixel sizes above zero, hence the lower limit of 1.
    m_rasterFont.setPixelSize(std::max(1, height));
    m_rasterFont.setWeight(QFont::Medium);
    m_rasterFont.setItalic(false);
    m_rasterFont.setUnderline(false);
    m_rasterFont.setStrikeOut(false);
}

void View3DAnnotationBase::glRasterPos2f(float x, float y)
{
    const QWidget* target = m_rasterTarget.data();
    if (!target)
        return;
    // Maps -1..1 to the widget's size and flips y, because normalised coordinates grow upwards and
    // window coordinates downwards. On an 800 x 600 target, (0.5, 0.5) becomes (600, 150). Without
    // a target the earlier position stays.
    m_rasterWindow = QPointF((double(x) + 1.0) * 0.5 * target->width(), (1.0 - double(y)) * 0.5 * target->height());
}

void View3DAnnotationBase::drawCNString(const char* text)
{
    QWidget* target = m_rasterTarget.data();
    if (!target || !text || !*text)
        return;
    // Opens its own painter on the target, so no other painter may be active on that widget at
    // this point.
    QPainter painter(target);
    beginOverlayPainting(painter);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(m_rasterFont);
    painter.setPen(QColor(255, 128, 0));
    // Decodes with the same local 8-bit encoding that drawRasterLabel encodes with; changing only
    // one side would garble non-ASCII text.
    painter.drawText(m_rasterWindow, QString::fromLocal8Bit(text));
}

void View3DAnnotationBase::drawRasterLabel(View3DWidgetBase* widget, const QPointF& anchor, const QString& text)
{
    if (!widget || text.isEmpty())
        return;
    // The target comes first: glRasterPos2f scales by its size and drawCNString paints on it, and
    // both do nothing without one.
    m_rasterTarget = widget;
    double nx = 0.0, ny = 0.0;
    widget->WindowToNDC(anchor.x(), anchor.y(), nx, ny);
    selectFont(kRasterFontHeight, 134, "Arial");
    glRasterPos2f(float(nx), float(ny));
    // The temporary byte array lives until the end of this full expression, so the pointer stays
    // valid during the call.
    drawCNString(text.toLocal8Bit().constData());
}

// ---- views and coordinates --------------------------------------------------------------------

MPRView* View3DAnnotationBase::boundMprView() const
{
    return qobject_cast<MPRView*>(m_visualObject.data());
}

View3DWidget* View3DAnnotationBase::bound3DView() const
{
    return qobject_cast<View3DWidget*>(m_visualObject.data());
}

View3DWidgetBase* View3DAnnotationBase::boundRenderWidget() const
{
    View3DWidget* view = bound3DView();
    // Null both when the bound view is not a 3D view and when that view has no render widget, so
    // callers need a single check.
    return view ? view->GetRenderWidget() : nullptr;
}

bool View3DAnnotationBase::mprWindowToDevice(MPRView* view, const QPointF& window, bool insideOnly, double out[3])
{
    if (!view)
        return false;
    double u = window.x(), v = window.y();
    // Converts u and v in place, from window to image coordinates.
    view->MprWindowToImage(u, v);
    // The upper limits are exclusive: on a slice 512 wide, u = 511.9 passes and u = 512 fails. The
    // negated form also rejects NaN, for which every comparison is false.
    if (insideOnly && !(u >= 0.0 && u < view->GetSliceWidth() && v >= 0.0 && v < view->GetSliceHeight()))
        return false;
    return view->MprImageToDevice(u, v, out);
}

double View3DAnnotationBase::mprDeviceToWindow(MPRView* view, const double point[3], QPointF& window)
{
    double u = 0.0, v = 0.0;
    if (!view || !view->DeviceToMprImage(point, u, v)) {
        window = QPointF();
        // Infinity makes mprOnPlane answer false for any tolerance, so a point that cannot be
        // mapped never counts as shown.
        return std::numeric_limits<double>::infinity();
    }
    const double distance = std::fabs(view->DevicePosToMprDis(point));
    // From here u and v hold window coordinates; the call overwrites the image coordinates.
    view->MprImageToWindow(u, v);
    window = QPointF(u, v);
    return distance;
}

bool View3DAnnotationBase::mprOnPlane(MPRView* view, const double point[3], double tolerance, QPointF& window)
{
    // The limit is exclusive: with a tolerance of 2.5, a point exactly 2.5 mm away is not on the
    // plane.
    return mprDeviceToWindow(view, point, window) < tolerance;
}

bool View3DAnnotationBase::pickOn3D(View3DWidgetBase* widget, const QPoint& window, double index[3])
{
    return widget && widget->PickVolumePointFor3D(window, index);
}

bool View3DAnnotationBase::indexToWindow3D(View3DWidgetBase* widget, const double index[3], QPoint& window)
{
    int x = 0, y = 0;
    // On failure the window argument keeps its old value, so callers must check the result.
    if (!widget || !widget->IndexPosToWindowPosFor3D(index, x, y))
        return false;
    window = QPoint(x, y);
    return true;
}

bool View3DAnnotationBase::indexToDevice3D(View3DWidgetBase* widget, const double index[3], double device[3])
{
    DBVolume* volume = widget ? widget->GetDBVolume() : nullptr;
    if (!volume)
        return false;
    volume->IndexToDevice(index, device);
    return true;
}

void View3DAnnotationBase::initLabelAnchor(const QPoint& mouse, const QWidget* view, double anchor[2])
{
    // widthOf returns a double, so this is not an integer division. In a view 800 wide, a press at
    // x = 300 gives 0.375 + 0.1 = 0.475, while x = 760 gives 1.05 and is held at 0.9 to keep the
    // label's start inside the view.
    anchor[0] = std::min(mouse.x() / widthOf(view) + 0.1, 0.9);
    anchor[1] = std::min(mouse.y() / heightOf(view) + 0.1, 0.9);
}

QPen View3DAnnotationBase::shapePen(bool dragging)
{
    return QPen(QBrush(dragging ? QColor(255, 128, 0) : QColor(0, 0, 255)), 2, Qt::SolidLine, Qt::SquareCap,
                Qt::BevelJoin);
}

QPen View3DAnnotationBase::labelPen()
{
    return QPen(QBrush(QColor(255, 128, 0)), 2, Qt::DotLine, Qt::RoundCap, Qt::RoundJoin);
}

// ---- context menus ----------------------------------------------------------------------------

void View3DAnnotationBase::buildKeptMenu()
{
    // Makes repeated calls harmless: an existing menu is kept, and without a view there is no
    // parent to build it on.
    if (m_menu || !m_visualObject)
        return;
    m_menu = new QMenu(m_visualObject.data());
    m_menu->setStyleSheet(MenuStyleSheet());
    m_deleteAction = new QAction(QStringLiteral("删除"), this);
    m_menu->addAction(m_deleteAction);
    // The tool is the receiver, so Qt drops the connection when the tool is destroyed.
    connect(m_deleteAction, &QAction::triggered, this, &View3DAnnotationBase::DeleteAnnObj);
}

void View3DAnnotationBase::execKeptMenu()
{
    // Copied first: this tool may be deleted (later) by whoever answers the delete request.
    const QPointer<QMenu> menu = m_menu;
    if (menu)
        menu->exec(QCursor::pos());
}

int View3DAnnotationBase::WidthUnits(const QString& line)
{
    int units = 0;
    // Counts UTF-16 units, so a character stored as a surrogate pair adds 1 + 1. "A面积" gives 1 + 2
    // + 2 = 5.
    for (const QChar c : line)
        units += c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5 ? 2 : 1;
    return units;
}

int View3DAnnotationBase::WidthUnits(const QList<QString>& lines)
{
    // An empty list gives 0. Lines of 4 and 3 units give 4.
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, WidthUnits(line));
    return widest;
}

void View3DAnnotationBase::runOneShotMenu(View3DAnnotationBase* tool, QWidget* view)
{
    QWidget* parent = view ? view : QApplication::activeWindow();
    // Guarded because the parent may be destroyed, and the menu with it, while exec runs.
    const QPointer<QMenu> menu = new QMenu(parent);
    menu->setStyleSheet(MenuStyleSheet());
    auto* action = new QAction(QStringLiteral("删除"), menu);
    menu->addAction(action);
    // The lambda holds a guarded pointer, so choosing the entry after the tool has gone does
    // nothing.
    const QPointer<View3DAnnotationBase> target(tool);
    connect(action, &QAction::triggered, menu, [target]() {
        if (target)
            target->DeleteAnnObj();
    });
    menu->exec(QCursor::pos());
    // If the parent already destroyed the menu, the pointer is null and the delete has no effect.
    // Only locals are used after exec, so the tool need not have survived.
    delete menu.data();
}

// ---- shared painting and hit helpers ----------------------------------------------------------

void View3DAnnotationBase::beginOverlayPainting(QPainter& painter)
{
    // Raw OpenGL calls may only be mixed with an active QPainter inside this begin and end pair.
    // With the depth test left on, the rendered scene could hide the overlay. Without a current
    // context only the antialiasing hint is set.
    painter.beginNativePainting();
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
        context->functions()->glDisable(GL_DEPTH_TEST);
    painter.endNativePainting();
    painter.setRenderHint(QPainter::Antialiasing, true);
}

bool View3DAnnotationBase::segmentHit(const QPointF& mouse, const QPointF& a, const QPointF& b, double distance)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length = std::sqrt(dx * dx + dy * dy);
    // Prevents a division by almost zero when both ends coincide.
    if (length < 1e-6)
        return false;
    // The cross product divided by the length is the perpendicular distance. For a = (0, 0), b =
    // (10, 0) and the mouse at (5, 2) it is 20 / 10 = 2.
    const double toLine = std::fabs(dy * (mouse.x() - a.x()) - dx * (mouse.y() - a.y())) / length;
    if (toLine >= distance)
        return false;
    const QPointF ma = a - mouse;
    const QPointF mb = b - mouse;
    // A negative dot product means the ends are seen at more than 90 degrees, so the hit area is
    // also bounded by the circle that has the segment as its diameter. With a = (0, 0) and b =
    // (10, 0), the mouse at (5, 2) gives -25 + 4 = -21, a hit; (1, 4) gives -9 + 16 = 7, a miss
    // even with a distance of 5.
    return ma.x() * mb.x() + ma.y() * mb.y() < 0.0;
}

void View3DAnnotationBase::setViewCursor(Qt::CursorShape shape)
{
    if (m_visualObject)
        m_visualObject->setCursor(shape);
    // The render widget needs its own call, because a cursor set on a child widget takes
    // precedence over its parent's.
    if (View3DWidgetBase* widget = boundRenderWidget())
        widget->setCursor(shape);
}

void View3DAnnotationBase::repaintView()
{
    // Uses the render widget where there is one, since the 3D labels are painted on it and not on
    // the surrounding view.
    if (View3DWidgetBase* widget = boundRenderWidget())
        widget->update();
    else if (m_visualObject)
        m_visualObject->update();
}

QPointF View3DAnnotationBase::cursorIn(const QWidget* widget)
{
    return widget ? QPointF(widget->mapFromGlobal(QCursor::pos())) : QPointF();
}

double View3DAnnotationBase::widthOf(const QWidget* widget)
{
    // At least 1, so callers can divide by it even for a widget of zero width or a null one.
    return widget ? std::max(1, widget->width()) : 1.0;
}

double View3DAnnotationBase::heightOf(const QWidget* widget)
{
    return widget ? std::max(1, widget->height()) : 1.0;
}
