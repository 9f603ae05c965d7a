// Draws the tool icons of the 2D page's function panel (core/viewer2d/icons) as 64 x 64 PNG
// images: light strokes on a transparent ground, in the look of the other tool icons.
//
//   g++ -std=c++20 -fPIC draw_viewer2d_icons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_icons
//   QT_QPA_PLATFORM=offscreen /tmp/draw_icons core/viewer2d/icons
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor kInk(0xE6, 0xE6, 0xE6);
const QColor kAccent(0x4A, 0x90, 0xE2);
const QColor kRed(0xE5, 0x5B, 0x5B);
constexpr int kSide = 64;

QPen pen(const QColor& colour = kInk, double width = 4.0)
{
    QPen p(colour, width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

void arrowHead(QPainter& p, QPointF tip, QPointF from, double size, const QColor& colour = kInk)
{
    const double a = std::atan2(tip.y() - from.y(), tip.x() - from.x());
    const QPointF l(tip.x() - size * std::cos(a - 0.5), tip.y() - size * std::sin(a - 0.5));
    const QPointF r(tip.x() - size * std::cos(a + 0.5), tip.y() - size * std::sin(a + 0.5));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({tip, l, r}));
}

void handle(QPainter& p, QPointF c)
{
    p.setPen(pen(kInk, 2.5));
    p.setBrush(kAccent);
    p.drawEllipse(c, 4.5, 4.5);
}

bool save(const QString& folder, const QString& name, const std::function<void(QPainter&)>& draw)
{
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p);
    p.end();
    const QString path = QDir(folder).filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    bool ok = true;

    // Layout: a 2 x 2 grid of view cells.
    ok &= save(folder, "layout_adjust.png", [](QPainter& p) {
        p.setPen(pen());
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(8, 8, 48, 48), 4, 4);
        p.drawLine(QPointF(32, 8), QPointF(32, 56));
        p.drawLine(QPointF(8, 32), QPointF(56, 32));
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRect(QRectF(12, 12, 16, 16));
    });
    // Flip left-right: two mirrored triangles either side of a dashed vertical axis.
    ok &= save(folder, "flip_h.png", [](QPainter& p) {
        QPen axis = pen(kInk, 3);
        axis.setDashPattern({2, 2});
        p.setPen(axis);
        p.drawLine(QPointF(32, 6), QPointF(32, 58));
        p.setPen(pen(kInk, 3));
        p.setBrush(kInk);
        p.drawPolygon(QPolygonF({QPointF(26, 14), QPointF(26, 50), QPointF(6, 50)}));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF({QPointF(38, 14), QPointF(38, 50), QPointF(58, 50)}));
    });
    // Flip top-bottom: the same about a horizontal axis.
    ok &= save(folder, "flip_v.png", [](QPainter& p) {
        QPen axis = pen(kInk, 3);
        axis.setDashPattern({2, 2});
        p.setPen(axis);
        p.drawLine(QPointF(6, 32), QPointF(58, 32));
        p.setPen(pen(kInk, 3));
        p.setBrush(kInk);
        p.drawPolygon(QPolygonF({QPointF(14, 26), QPointF(50, 26), QPointF(50, 6)}));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF({QPointF(14, 38), QPointF(50, 38), QPointF(50, 58)}));
    });
    // Length: a ruler-like line between two end points with end bars.
    ok &= save(folder, "Length.png", [](QPainter& p) {
        p.setPen(pen());
        p.drawLine(QPointF(14, 50), QPointF(50, 14));
        p.setPen(pen(kInk, 3));
        p.drawLine(QPointF(6, 42), QPointF(22, 58));
        p.drawLine(QPointF(42, 6), QPointF(58, 22));
        handle(p, QPointF(14, 50));
        handle(p, QPointF(50, 14));
    });
    // Angle: two legs from a vertex with the arc between them.
    ok &= save(folder, "Angle.png", [](QPainter& p) {
        const QPointF v(12, 52);
        p.setPen(pen());
        p.drawLine(v, QPointF(56, 52));
        p.drawLine(v, QPointF(40, 10));
        p.setPen(pen(kAccent, 3));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(v.x() - 22, v.y() - 22, 44, 44), 0, int(69 * 16));
        handle(p, v);
    });
    // Rectangle region: a rectangle with corner handles.
    ok &= save(folder, "area.png", [](QPainter& p) {
        p.setPen(pen());
        p.setBrush(QColor(0x4A, 0x90, 0xE2, 70));
        p.drawRect(QRectF(10, 16, 44, 32));
        handle(p, QPointF(10, 16));
        handle(p, QPointF(54, 48));
    });
    // Ellipse region.
    ok &= save(folder, "Circular.png", [](QPainter& p) {
        p.setPen(pen());
        p.setBrush(QColor(0x4A, 0x90, 0xE2, 70));
        p.drawEllipse(QRectF(7, 14, 50, 36));
        handle(p, QPointF(57, 32));
    });
    // Polygon region: a closed irregular outline through handles.
    ok &= save(folder, "FreeHand.png", [](QPainter& p) {
        const QPolygonF points(
            {QPointF(10, 24), QPointF(30, 8), QPointF(54, 20), QPointF(46, 52), QPointF(18, 54)});
        p.setPen(pen());
        p.setBrush(QColor(0x4A, 0x90, 0xE2, 70));
        p.drawPolygon(points);
        for (const QPointF& point : points)
            handle(p, point);
    });
    // Arrow annotation.
    ok &= save(folder, "Arrow.png", [](QPainter& p) {
        p.setPen(pen(kInk, 5));
        p.drawLine(QPointF(52, 52), QPointF(20, 20));
        arrowHead(p, QPointF(10, 10), QPointF(52, 52), 22);
    });
    // Text annotation: a capital T in a frame.
    ok &= save(folder, "Text.png", [](QPainter& p) {
        p.setPen(pen(kInk, 3));
        p.setBrush(Qt::NoBrush);
        QPen dashed = pen(kInk, 2.5);
        dashed.setDashPattern({2, 2.5});
        p.setPen(dashed);
        p.drawRect(QRectF(6, 6, 52, 52));
        p.setPen(pen(kInk, 6));
        p.drawLine(QPointF(17, 17), QPointF(47, 17));
        p.drawLine(QPointF(32, 17), QPointF(32, 49));
    });
    // Cancel tool: a pointer with a small cross: back to plain browsing.
    ok &= save(folder, "Cancel.png", [](QPainter& p) {
        QPainterPath cursor;
        cursor.moveTo(10, 6);
        cursor.lineTo(10, 46);
        cursor.lineTo(20, 37);
        cursor.lineTo(27, 52);
        cursor.lineTo(33, 49);
        cursor.lineTo(26, 34);
        cursor.lineTo(39, 34);
        cursor.closeSubpath();
        p.setPen(pen(kInk, 3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cursor);
        p.setPen(pen(kRed, 5));
        p.drawLine(QPointF(42, 42), QPointF(56, 56));
        p.drawLine(QPointF(56, 42), QPointF(42, 56));
    });
    // Clear annotations: a waste bin.
    ok &= save(folder, "DeleteAll.png", [](QPainter& p) {
        p.setPen(pen());
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(10, 16), QPointF(54, 16));
        p.drawLine(QPointF(25, 16), QPointF(27, 8));
        p.drawLine(QPointF(27, 8), QPointF(37, 8));
        p.drawLine(QPointF(37, 8), QPointF(39, 16));
        QPainterPath bin;
        bin.moveTo(15, 16);
        bin.lineTo(19, 56);
        bin.lineTo(45, 56);
        bin.lineTo(49, 16);
        p.drawPath(bin);
        p.setPen(pen(kInk, 3));
        p.drawLine(QPointF(26, 25), QPointF(27, 48));
        p.drawLine(QPointF(32, 25), QPointF(32, 48));
        p.drawLine(QPointF(38, 25), QPointF(37, 48));
    });
    return ok ? 0 : 1;
}
