// DrawToolSupport: what the 2D measurement and annotation tools share: the mapping between
// widget and image coordinates of the bound slice view, the pixel spacing of its current
// image, hit distances, the blue figure pens and dots, the value labels on their dark boxes,
// and the one-entry "删除" context menu.
//
// The context menu is created on the view widget (so it goes when the view goes) and is run
// modally. Whatever the tool's owner does while the menu is open, including deleting the tool
// or the view, the helper touches neither afterwards; the caller must do the same and return
// straight away.
#pragma once

#include <QColor>
#include <QList>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>

#include <optional>

class DBDataset;
class QFont;
class ImageDrawObj;
class QAction;
class QMenu;
class QPainter;
class QWidget;
class SlicerView;

namespace DrawToolSupport {

// A press closer than this (widget pixels) to a handle or an outline hits it.
constexpr double kHitDistance = 10.0;
// A press and release closer than this (image pixels) count as a click.
constexpr double kClickDistance = 2.0;

// Image pixel coordinates to widget coordinates through the view; unchanged without a view or
// without a current image.
QPointF toWindow(SlicerView* view, const QPointF& image);
// Widget coordinates to image pixel coordinates; unchanged without a view or an image.
QPointF toImage(SlicerView* view, const QPointF& window);
// Each point to widget coordinates.
QList<QPointF> toWindow(SlicerView* view, const QList<QPointF>& image);

// The view's current image; null without a view or an image.
DBDataset* currentImage(SlicerView* view);
// Column (x) and row (y) spacing of the view's current image in millimetres; false (and 0)
// without a view or an image.
bool pixelSpacing(SlicerView* view, double& sx, double& sy);

double distance(const QPointF& a, const QPointF& b);
// Distance from p to the segment a-b (to a itself when a equals b).
double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b);

// Hit test of the point tools on their points in widget coordinates: the index of the first
// point closer than kHitDistance to `window`; else -1 when a segment between consecutive points
// (with `closed`, also the one from the last back to the first) is that close; else nothing.
std::optional<int> hitPolyline(const QPointF& window, const QList<QPointF>& points, bool closed);
// Drag of the point tools: point `grabbed` of `points` (every point for -1) becomes its copy in
// `atPress` moved by `delta` widget pixels.
void dragPoints(SlicerView* view, QList<QPointF>& points, const QList<QPointF>& atPress, int grabbed,
                const QPointF& delta);

// Corner k of a rectangle: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
QPointF rectCorner(const QRectF& rect, int k);
// The rectangle with corner k replaced by `point`, normalised (a corner dragged past the
// opposite one flips it).
QRectF withCorner(const QRectF& rect, int k, const QPointF& point);
// The normalised rectangle spanned by the two image corners of `imageRect` as they appear in
// the widget.
QRectF rectToWindow(SlicerView* view, const QRectF& imageRect);
// Region of a rectangle or ellipse tool after a drag by `delta` (widget pixels) that began on
// `atPress`: corner k (0..3) or, for -1, the whole region.
QRectF draggedRegion(SlicerView* view, const QRectF& atPress, int corner, const QPointF& delta);

// Blue (0, 0, 255) pen with square cap and bevel join.
QPen bluePen(double width, Qt::PenStyle style = Qt::SolidLine, int alpha = 255);
// A dot: blue fill, blue pen of `penWidth`.
void drawDot(QPainter& painter, const QPointF& centre, double radius, double penWidth);

// Label of the distance and angle tools: point size 10, box centred on `centre`.
void drawCentredLabel(QPainter& painter, const QString& text, const QPointF& centre);
// Where drawCentredLabel puts the label of a segment from p0 to p1 (widget coordinates): beside
// the segment's middle, off the line along its normal (above it, or to the right of an upright
// one) just so far that the label's box keeps clear of the line.
QPointF labelBesideSegment(QPainter& painter, const QString& text, const QPointF& p0, const QPointF& p1);
// Label of the region tools: point size 9, left-aligned lines, box top-left at `topLeft`.
void drawSideLabel(QPainter& painter, const QString& text, const QPointF& topLeft);

// Creates `menu` (with its one entry "删除" in `action`) on `widget` unless it exists, then
// runs it at `globalPos`. The entry runs tool->Reset() and then emits
// tool->annotationDelete(). Touches nothing of the tool, the widget or the two pointers once
// the menu has run.
void runDeleteMenu(ImageDrawObj* tool, QWidget* widget, QPointer<QMenu>& menu, QPointer<QAction>& action,
                   const QPoint& globalPos);
// Lets the menu go when its tool goes: deleted later (it may be the one running right now),
// and only while an application object exists; nothing when the view already took it along.
void disposeMenu(QPointer<QMenu>& menu);

// Runs TextInputDialog modally on `parent`, with `preset` in the field (selected) when not
// empty. True when it was accepted; `text` then holds the field's text, untrimmed. The dialog
// is deleted here; when `parent` goes while it runs the answer is false.
bool askText(QWidget* parent, const QString& preset, QString& text);

// Hit rectangle of a text drawn with its first baseline starting at `baseline`: the tight
// size of the first line in `font` with its top-left corner at (round(x), round(y) - ascent),
// joined with the line box of every further line, so a press anywhere on the text hits it.
QRect textHitRect(const QFont& font, const QString& text, const QPointF& baseline);
// The area the lines of `text` cover when drawn by drawTextLines from `baseline`: one box per
// line, as wide as the line's advance and reaching from its ascent to its descent.
QRect textLinesRect(const QFont& font, const QString& text, const QPointF& baseline);
// Draws `text` line by line with the first baseline at `baseline` (left end).
void drawTextLines(QPainter& painter, const QString& text, const QPointF& baseline);

} // namespace DrawToolSupport
