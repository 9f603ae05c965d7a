/*
 * Stateless helpers shared by drawing tools: they convert between image and window coordinates,
 * test hits, drag points and rectangles, draw labels, and run the delete menu and the text dialog.
 * Shapes are kept in image coordinates, while hit distances and drag movements are in window
 * pixels, so dragging converts to the window, shifts, and converts back. Label and text helpers
 * come in pairs, one measuring and one drawing, that must use the same font and line step to
 * agree.
 */
#include "DrawToolSupport.h"

#include "ImageDrawObj.h"
#include "SlicerView.h"
#include "TextInputDialog.h"

#include "data/DBDataset.h"
#include "foundation/GlobalStyles.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace DrawToolSupport {

QPointF toWindow(SlicerView* view, const QPointF& image)
{
    // The view converts the two values in place, so copies are passed. Without a view the point
    // comes back unchanged.
    double x = image.x(), y = image.y();
    if (view)
        view->ImageToWindow(x, y);
    return {x, y};
}

QPointF toImage(SlicerView* view, const QPointF& window)
{
    double x = window.x(), y = window.y();
    if (view)
        view->WindowToImage(x, y);
    return {x, y};
}

QList<QPointF> toWindow(SlicerView* view, const QList<QPointF>& image)
{
    QList<QPointF> window;
    window.reserve(image.size());
    for (const QPointF& p : image)
        window.append(toWindow(view, p));
    return window;
}

DBDataset* currentImage(SlicerView* view)
{
    return view ? view->GetCurrentDataset() : nullptr;
}

bool pixelSpacing(SlicerView* view, double& sx, double& sy)
{
    // Zeroed first, so a caller that ignores a false result reads 0 and no stale value. True means
    // that an image exists; the spacing is passed on as the image reports it.
    sx = sy = 0.0;
    const DBDataset* image = currentImage(view);
    if (!image)
        return false;
    sx = image->spacingx();
    sy = image->spacingy();
    return true;
}

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double lengthSquared = ab.x() * ab.x() + ab.y() * ab.y();
    // A segment of zero length would divide by zero below; it is treated as a point.
    if (lengthSquared == 0.0)
        return distance(p, a);
    const QPointF ap = p - a;
    // Clamping keeps the foot point on the segment. For a = (0, 0), b = (10, 0), p = (13, 4), the
    // raw value 1.3 becomes 1 and the distance is 5, measured to b.
    const double t = std::clamp((ap.x() * ab.x() + ap.y() * ab.y()) / lengthSquared, 0.0, 1.0);
    return distance(p, a + t * ab);
}

// The result is the index of the point hit, -1 for a hit on an edge, or nothing. Points are tested
// before edges, so a press near a vertex grabs the vertex, and among close points the lowest index
// wins.
std::optional<int> hitPolyline(const QPointF& window, const QList<QPointF>& points, bool closed)
{
    const qsizetype n = points.size();
    for (qsizetype i = 0; i < n; ++i)
        if (distance(window, points[i]) < kHitDistance)
            return int(i);
    if (n < 2)
        return std::nullopt;
    // The modulo closes the outline: with 4 points, edge 3 runs from point 3 back to point 0. An
    // open line stops one edge earlier.
    for (qsizetype i = 0; i < (closed ? n : n - 1); ++i)
        if (distanceToSegment(window, points[i], points[(i + 1) % n]) < kHitDistance)
            return -1;
    return std::nullopt;
}

void dragPoints(SlicerView* view, QList<QPointF>& points, const QList<QPointF>& atPress, int grabbed,
                const QPointF& delta)
{
    // Works from the positions at the press, so delta must be the whole movement since then, and
    // rounding does not add up over many moves. A negative grabbed, such as the -1 of
    // hitPolyline(), moves the whole shape.
    for (qsizetype i = 0; i < points.size() && i < atPress.size(); ++i)
        if (grabbed < 0 || grabbed == i)
            points[i] = toImage(view, toWindow(view, atPress[i]) + delta);
}

QPointF rectCorner(const QRectF& rect, int k)
{
    // Corners are numbered row by row, not around the outline; withCorner() relies on the same
    // numbering.
    switch (k) {
    case 0: return rect.topLeft();
    case 1: return rect.topRight();
    case 2: return rect.bottomLeft();
    default: return rect.bottomRight();
    }
}

QRectF withCorner(const QRectF& rect, int k, const QPointF& point)
{
    QRectF result = rect;
    switch (k) {
    case 0: result.setTopLeft(point); break;
    case 1: result.setTopRight(point); break;
    case 2: result.setBottomLeft(point); break;
    default: result.setBottomRight(point); break;
    }
    // Dragging a corner past its opposite gives a negative size, which this turns round: moving
    // corner 0 of (0,0)-(10,10) to (15,5) yields (10,5)-(15,10).
    return result.normalized();
}

QRectF rectToWindow(SlicerView* view, const QRectF& imageRect)
{
    // A mirrored view swaps left and right or top and bottom, hence the normalising.
    return QRectF(toWindow(view, imageRect.topLeft()), toWindow(view, imageRect.bottomRight())).normalized();
}

QRectF draggedRegion(SlicerView* view, const QRectF& atPress, int corner, const QPointF& delta)
{
    auto moved = [&](const QPointF& image) { return toImage(view, toWindow(view, image) + delta); };
    // Any corner number outside 0 to 3 moves the whole rectangle. Starting from atPress keeps the
    // corner number meaningful even after the dragged rectangle has flipped.
    if (corner >= 0 && corner <= 3)
        return withCorner(atPress, corner, moved(rectCorner(atPress, corner)));
    return QRectF(moved(atPress.topLeft()), moved(atPress.bottomRight())).normalized();
}

QPen bluePen(double width, Qt::PenStyle style, int alpha)
{
    QPen pen(QBrush(QColor(0, 0, 255, alpha)), width, style, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

void drawDot(QPainter& painter, const QPointF& centre, double radius, double penWidth)
{
    painter.save();
    painter.setPen(bluePen(penWidth));
    painter.setBrush(QColor(0, 0, 255));
    painter.drawEllipse(centre, radius, radius);
    painter.restore();
}

namespace {

int roundHalfAway(double v)
{
    return int(std::lround(v));
}

void fillLabelBox(QPainter& painter, const QRect& textRect)
{
    painter.fillRect(textRect.adjusted(-2, -2, 2, 2), QColor(0, 0, 0, 180));
}

} // namespace

void drawCentredLabel(QPainter& painter, const QString& text, const QPointF& centre)
{
    painter.save();
    QFont font = painter.font();
    // Set before measuring, since the painter's metrics follow its current font.
    // labelBesideSegment() assumes this same size.
    font.setPointSize(10);
    painter.setFont(font);
    QRect rect = painter.fontMetrics().boundingRect(text);
    rect.moveCenter(QPoint(roundHalfAway(centre.x()), roundHalfAway(centre.y())));
    fillLabelBox(painter, rect);
    painter.setPen(QColor(255, 128, 0));
    painter.drawText(rect.adjusted(-2, -2, 2, 2), Qt::AlignCenter, text);
    painter.restore();
}

// Returns the centre for a label box placed clear of the segment, suited to drawCentredLabel().
// The painter's font is copied and the painter stays unchanged.
QPointF labelBesideSegment(QPainter& painter, const QString& text, const QPointF& p0, const QPointF& p1)
{
    QFont font = painter.font();
    font.setPointSize(10);
    // The filled box: the text's rectangle enlarged by 2 pixels on every side.
    const QRect box = QFontMetrics(font).boundingRect(text).adjusted(-2, -2, 2, 2);
    const QPointF middle = (p0 + p1) / 2.0;
    const QPointF d = p1 - p0;
    const double length = std::hypot(d.x(), d.y());
    // Half the line's width, the rounding of the box's centre and a small gap.
    constexpr double kClearance = 1.0 + 1.0 + 3.0;
    if (length < 1e-9)
        return middle - QPointF(0.0, box.height() / 2.0 + kClearance);
    QPointF normal(-d.y() / length, d.x() / length);
    // Picks the side with the smaller y, which is above the line, or the right side for a vertical
    // one, whichever way the segment was drawn.
    if (normal.y() > 1e-9 || (std::abs(normal.y()) <= 1e-9 && normal.x() < 0.0))
        normal = -normal;
    // How far the box reaches along the normal from its centre.
    const double reach = std::abs(normal.x()) * box.width() / 2.0 + std::abs(normal.y()) * box.height() / 2.0;
    // For (0,0)-(100,0) and a box of 40 by 16, the normal is (0,-1), the reach 8 and the clearance
    // 5, so the centre is (50,-13).
    return middle + normal * (reach + kClearance);
}

void drawSideLabel(QPainter& painter, const QString& text, const QPointF& topLeft)
{
    painter.save();
    QFont font = painter.font();
    font.setPointSize(9);
    painter.setFont(font);
    // Measuring within a rectangle makes line breaks count, which the plain text overload does not
    // do; the huge size leaves the text room.
    QRect rect =
        painter.fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text);
    rect.moveTopLeft(QPoint(roundHalfAway(topLeft.x()), roundHalfAway(topLeft.y())));
    fillLabelBox(painter, rect);
    painter.setPen(QColor(255, 128, 0));
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop, text);
    painter.restore();
}

void runDeleteMenu(ImageDrawObj* tool, QWidget* widget, QPointer<QMenu>& menu, QPointer<QAction>& action,
                   const QPoint& globalPos)
{
    if (!tool || !widget)
        return;
    // Built on first use and reused later. The caller's pointers turn null if the widget takes the
    // menu with it, and the next call builds a new one.
    if (!menu) {
        menu = new QMenu(widget);
        menu->setStyleSheet(GlobalStyles::menuStyle());
        action = new QAction(QStringLiteral("删除"), widget);
        menu->addAction(action);
        QObject::connect(action, &QAction::triggered, tool, [tool]() {
            tool->Reset();
            // The receiver may delete the tool; nothing of it is used afterwards.
            Q_EMIT tool->annotationDelete();
        });
    }
    // Copied first: the tool that holds `menu` may be gone when exec() returns.
    const QPointer<QMenu> running = menu;
    running->exec(globalPos);
}

void disposeMenu(QPointer<QMenu>& menu)
{
    // Deleted later, not at once, because the menu may still be inside its own exec(). Without an
    // application object there is no event loop to carry that out.
    if (menu && QCoreApplication::instance())
        menu->deleteLater();
    menu = nullptr;
}

bool askText(QWidget* parent, const QString& preset, QString& text)
{
    const QPointer<TextInputDialog> dialog = new TextInputDialog(parent);
    if (!preset.isEmpty())
        dialog->setText(preset);
    const int result = dialog->exec();
    // The dialog can vanish with its parent while exec() runs; text is then left untouched.
    if (!dialog)
        return false;
    // Written on cancel as well, so the caller must go by the return value.
    text = dialog->getText();
    delete dialog.data();
    return result == QDialog::Accepted;
}

namespace {

// The box of line `index` of `lines` drawn from the first baseline (x, y): drawTextLines steps
// by the line spacing.
QRect lineBox(const QFontMetricsF& metrics, const QStringList& lines, int index, const QPointF& baseline)
{
    const double top = baseline.y() + index * metrics.lineSpacing() - metrics.ascent();
    return QRectF(baseline.x(), top, metrics.horizontalAdvance(lines.at(index)), metrics.ascent() + metrics.descent())
        .toAlignedRect();
}

} // namespace

QRect textHitRect(const QFont& font, const QString& text, const QPointF& baseline)
{
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Splitting yields at least one element even for an empty text, so a first line exists. That
    // line contributes its tight size, later lines their full line box.
    const QRect first = metrics.tightBoundingRect(lines.constFirst());
    QRect rect(roundHalfAway(baseline.x()), roundHalfAway(baseline.y()) - metrics.ascent(), first.width(),
               first.height());
    const QFontMetricsF exact(font);
    for (int i = 1; i < lines.size(); ++i)
        rect = rect.united(lineBox(exact, lines, i, baseline));
    return rect;
}

QRect textLinesRect(const QFont& font, const QString& text, const QPointF& baseline)
{
    const QFontMetricsF metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    QRect rect;
    // Uniting with the initial null rectangle simply gives the first box.
    for (int i = 0; i < lines.size(); ++i)
        rect = rect.united(lineBox(metrics, lines, i, baseline));
    return rect;
}

void drawTextLines(QPainter& painter, const QString& text, const QPointF& baseline)
{
    // The same step as in lineBox(), so the measured rectangles match the drawn lines.
    const qreal step = QFontMetricsF(painter.font()).lineSpacing();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(baseline.x(), baseline.y() + i * step), lines.at(i));
}

} // namespace DrawToolSupport
