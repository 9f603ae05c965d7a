/*
 * Paints the text layer over a slice view: patient, study, slice and window data in the corners, a
 * millimetre ruler, orientation letters and the overlay planes stored in the image. mouseMoveEvent
 * keeps the mouse position and requests a repaint. paintEvent copies the display settings from the
 * dataset, draws the blocks in turn with one painter and ends with DrawDICOMOverlay, which asks
 * ParseOverlayData for up to sixteen planes. The view comes from the object itself or else from
 * the widget; without one, the patient, study and manufacturer texts are still drawn.
 */
#include "Draw2DTextObj.h"

#include "OverlayTextRules.h"
#include "SlicerView.h"

#include "data/DBDataset.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dctag.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

const QString kFontFamily = QStringLiteral("宋体_GB2312");
const QColor kTextColour(230, 230, 230);

// Four black copies shifted by one pixel make the outline, and the light text has to come last to
// lie on top. y is the baseline, not the upper edge, and fractions are cut off. The painter is
// left with the text colour as its pen.
void drawOutlined(QPainter& painter, double x, double y, const QString& text)
{
    const int ix = int(x);
    const int iy = int(y);
    painter.setPen(Qt::black);
    painter.drawText(ix - 1, iy, text);
    painter.drawText(ix + 1, iy, text);
    painter.drawText(ix, iy - 1, text);
    painter.drawText(ix, iy + 1, text);
    painter.setPen(kTextColour);
    painter.drawText(ix, iy, text);
}

QString number6(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

Draw2DTextObj::Draw2DTextObj() = default;

Draw2DTextObj::~Draw2DTextObj() = default;

int Draw2DTextObj::calculateScaledFontSize(int size) const
{
    return std::max(size, minFontSize);
}

// paintEvent overwrites these three fields whenever a dataset is set, so values given here last
// until that paint.
void Draw2DTextObj::SetAnnotationConfig(const AnnotationConfig& config)
{
    showTitle = config.visible;
    showRuler = config.displaySwitches[2];
    fixedFontSize = config.fontSize;
}

// The dataset's own settings win over the global ones. titleWanted can veto the title but not
// force it. An own font size of 0 or less means the global one: own 0 and global 14 give 14.
// Without own settings the ruler is on; without a dataset the fields stay as they were.
void Draw2DTextObj::SyncAnnotationConfigFromDataset()
{
    if (!dataset)
        return;
    GlobalConfig* config = GlobalConfig::instance();
    const int globalSize = config->getAnnotationFontSize();
    const bool globalVisible = config->getAnnotationVisible();
    if (dataset->hasAnnotationConfig) {
        const AnnotationConfig& own = dataset->annotationConfig;
        showTitle = titleWanted && own.visible;
        showRuler = own.displaySwitches[2];
        fixedFontSize = own.fontSize > 0 ? own.fontSize : globalSize;
    } else {
        showTitle = titleWanted && globalVisible;
        showRuler = true;
        fixedFontSize = globalSize;
    }
    useFixedSize = true;
}

bool Draw2DTextObj::GetOrientationLabels(OverlayText::EdgeLabels& labels) const
{
    return orientationLabelsIn(GetSlicerView(), labels);
}

// Takes the view as a parameter because paintEvent may have found it through the widget when
// GetSlicerView gave none. labels is written on success alone; no view, no dataset or no image
// orientation gives false.
bool Draw2DTextObj::orientationLabelsIn(const SlicerView* view, OverlayText::EdgeLabels& labels) const
{
    double cosines[6];
    if (!view || !dataset || !dataset->GetImageOrientation(cosines))
        return false;
    labels = OverlayText::edgeLabels(cosines, view->m_MirrorHorizontal, view->m_MirrorVertical);
    return true;
}

bool Draw2DTextObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    SlicerView* view = GetSlicerView();
    if (!view)
        view = qobject_cast<SlicerView*>(widget);
    if (!view || !event)
        return true;
    mousePos = event->position().toPoint();
    view->update();
    return true;
}

bool Draw2DTextObj::paintEvent(QWidget* widget, QPaintEvent*)
{
    // Has to come before the showTitle test below, which reads what this sets.
    if (dataset)
        SyncAnnotationConfigFromDataset();

    SlicerView* view = GetSlicerView();
    if (!view)
        view = qobject_cast<SlicerView*>(widget);
    QWidget* target = view ? static_cast<QWidget*>(view) : widget;
    // With the title off the paint ends here, so the ruler, the orientation letters and the
    // overlay planes vanish with it.
    if (!showTitle || !dataset || !target)
        return true;

    const int W = target->width();
    const int H = target->height();
    QPainter painter(target);
    if (!painter.isActive())
        return true;

    const int fs = calculateScaledFontSize(fixedFontSize);
    currentFontSize = fs;
    QFont font(kFontFamily);
    font.setPointSize(fs);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const double step = fs * lineSpacing;
    const int intStep = int(step);

    // Top left: patient.
    {
        int y = fs + 5;
        const QStringList lines = {QStringLiteral("姓名:") + dataset->GetPatientName(),
                                   QStringLiteral("诊断号:") + dataset->GetPatientID(),
                                   QStringLiteral("年龄:") + dataset->GetPatientAge(),
                                   QStringLiteral("性别:") + dataset->GetPatientSex()};
        // The first line shares its height with the top orientation label in the middle: in a
        // narrow view a long name is cut short before the label instead of running into it.
        const int roomBeforeLabel =
            std::max(W / 2 - fs - 8, metrics.horizontalAdvance(QStringLiteral("姓名:")));
        // W = 400 and size 14 leave 200 - 14 - 8 = 178 pixels, so the name ends by 179, before the
        // label at 186. The first line is recognised by its address, which works because lines is
        // const and first() refers to the element itself.
        for (const QString& line : lines) {
            drawOutlined(painter, 1, y,
                         &line == &lines.first() ? metrics.elidedText(line, Qt::ElideRight, roomBeforeLabel)
                                                 : line);
            y += intStep;
        }
    }

    // Top right: modality, study date and time. The decoded texts are drawn as they are, so
    // names outside Latin-1 survive.
    {
        const QStringList lines = {dataset->GetModality(), OverlayText::formatStudyDate(dataset->GetStudyDate()),
                                   OverlayText::formatStudyTime(dataset->GetStudyTime())};
        int y = fs + 5;
        for (const QString& raw : lines) {
            const QString text = tr(raw.toUtf8().constData());
            drawOutlined(painter, W - metrics.horizontalAdvance(text) - 5, y, text);
            y += intStep;
        }
    }

    // Bottom left: slice, value under the mouse, geometry and window.
    if (view) {
        // Six lines follow, so the last baseline lands at H - 3. With no current dataset the three
        // geometry lines drop out and the window line moves up to H - 3 * step - 3.
        double y = H - 5 * step - 3;
        drawOutlined(painter, 1, y, QStringLiteral("当前图像:") + QString::number(view->m_SlicerNum + 1));
        y += step;
        // The value under the mouse only while the mouse is over this view's image; other
        // views of the grid and a mouse beside the image leave the line empty.
        QPoint at = mousePos;
        double ix = at.x();
        double iy = at.y();
        const DBDataset* under = view->GetCurrentDataset();
        // WindowToImage replaces ix and iy by image coordinates, so it must run before the range
        // tests, and the null test before those. y advances even when nothing is drawn, which
        // keeps the lines below in place.
        if (view->underMouse() && under && view->WindowToImage(ix, iy) && ix >= 0.0 && iy >= 0.0 &&
            ix < double(under->dimx()) && iy < double(under->dimy()))
            drawOutlined(painter, 1, y, view->GetPixelValueString(at));
        y += step;
        if (DBDataset* shown = view->GetCurrentDataset()) {
            const double sx = shown->spacingx();
            const double sy = shown->spacingy();
            const int columns = shown->dimx();
            const int rows = shown->dimy();
            drawOutlined(painter, 1, y, number6(sx) + QStringLiteral(" mm/Px"));
            y += step;
            drawOutlined(painter, 1, y, QString::number(columns) + QStringLiteral("X") + QString::number(rows));
            y += step;
            drawOutlined(painter, 1, y,
                         number6(sx * columns) + QStringLiteral("X") + number6(sy * rows) + QStringLiteral("mm"));
            y += step;
        }
        drawOutlined(painter, 1, y,
                     QStringLiteral("窗宽:") + number6(view->GetWindowWidth()) + QStringLiteral(" , ") +
                         QStringLiteral("窗位:") + number6(view->GetWindowCenter()));
    }

    // Bottom right: manufacturer.
    {
        const QString text = tr(dataset->GetManufacturer().toUtf8().constData());
        drawOutlined(painter, W - metrics.horizontalAdvance(text) - 5, H - 5, text);
    }

    // Scale ruler.
    if (view && showRuler && view->GetCurrentDataset()) {
        DBDataset* shown = view->GetCurrentDataset();
        // Two window points 100 pixels apart give the scale: if they map to 50 image rows of 0.5
        // mm, the distance is 25 mm and 25 / 100 = 0.25 mm a pixel. Both axes count, so the points
        // need not fall on one image column.
        double x1 = 100, y1 = 100, x2 = 100, y2 = 200;
        if (view->WindowToImage(x1, y1) && view->WindowToImage(x2, y2)) {
            const double dx = (x2 - x1) * shown->spacingx();
            const double dy = (y2 - y1) * shown->spacingy();
            const OverlayText::Ruler ruler = OverlayText::rulerFor(std::sqrt(dx * dx + dy * dy) / 100.0, H);
            if (ruler.valid) {
                painter.save();
                painter.setRenderHint(QPainter::Antialiasing, true);
                QPen pen(QColor(255, 255, 255), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                const double top = H * 0.5 - ruler.pixels / 2.0;
                const double bottom = H * 0.5 + ruler.pixels / 2.0;
                painter.drawLine(QPointF(W - 10, top), QPointF(W - 10, bottom));
                const float tenth = float(ruler.pixels / 10.0);
                // Eleven ticks bound ten equal parts. A tick is computed from top, not from the
                // one before, so cutting to whole pixels does not add up: with top 200 and 205
                // pixels, tick 3 is at int(261.5) = 261.
                for (int i = 0; i <= 10; ++i) {
                    const int ty = int(top + i * tenth);
                    painter.drawLine(W - 20, ty, W - 10, ty);
                }
                painter.restore();
                // The label sits below the ruler's end, moved in where it would leave the view
                // (a wide label at the right edge, a ruler longer than the view) and kept above
                // the manufacturer's line.
                const QString text = QString::number(ruler.millimetres) + QStringLiteral("mm");
                const int x = std::min(W - 35, W - metrics.horizontalAdvance(text) - 5);
                // With H = 600, a ruler ending at 400 and step 18 this gives 420, well under the
                // cap of 577. In a very low view the cap turns small or negative, and the ascent
                // then keeps the letters inside the upper edge.
                const double y = std::max(std::min(bottom + 20, H - 5 - step), double(metrics.ascent()));
                drawOutlined(painter, x, y, text);
            }
        }
    }

    // Orientation labels.
    OverlayText::EdgeLabels labels;
    if (orientationLabelsIn(view, labels)) {
        QFont labelFont(kFontFamily);
        labelFont.setPointSizeF(fs * 1.2);
        painter.setFont(labelFont);
        drawOutlined(painter, W / 2 - fs, fs + 5, labels.top);
        drawOutlined(painter, W / 2 - fs, H - 5, labels.bottom);
        drawOutlined(painter, 5, H / 2, labels.left);
        // The right label mirrors the left one: at the edge, just inside the ruler's ticks
        // (W - 20 .. W - 10), not over the image.
        const QFontMetrics labelMetrics(labelFont);
        drawOutlined(painter, W - 24 - labelMetrics.horizontalAdvance(labels.right), H / 2, labels.right);
        painter.setFont(font);
    }

    DrawDICOMOverlay(painter, target);
    return true;
}

// Planes are decoded anew on each paint and not kept, so work added to ParseOverlayData is
// repeated while the mouse moves over the view.
void Draw2DTextObj::DrawDICOMOverlay(QPainter& painter, QWidget* widget)
{
    SlicerView* view = GetSlicerView();
    if (!view)
        view = qobject_cast<SlicerView*>(widget);
    if (!dataset || !showOverlay || !view)
        return;
    const double s = dataset->zoom * dataset->fitScale;
    const double sx = dataset->spacingx();
    const double sy = dataset->spacingy();
    const QPoint offset = dataset->CalculateOffset(view->width(), view->height());
    for (int index = 0; index < 16; ++index) {
        QImage plane;
        QPoint origin;
        if (!ParseOverlayData(index, plane, origin))
            continue;
        // Plane pixels scale by s times the pixel spacing: with s = 2 and 0.5 mm a 512-column
        // plane is 512 pixels wide. The origin shifts the plane within the image, and the offset
        // places the image in the view.
        const QRectF target(origin.x() * s * sx + offset.x(), origin.y() * s * sy + offset.y(),
                            plane.width() * s * sx, plane.height() * s * sy);
        if (!target.isValid() || !std::isfinite(target.width()) || !std::isfinite(target.height()))
            continue;
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, plane);
        painter.restore();
    }
}

// image and origin have meaning after true alone, since origin is already written when a later
// step fails. False covers an absent plane as well as a refused one, and the caller just goes on
// to the next.
bool Draw2DTextObj::ParseOverlayData(int index, QImage& image, QPoint& origin)
{
    if (!dataset || index < 0 || index > 15)
        return false;
    DcmDataset* data = dataset->CreatDataSet();
    if (!data)
        return false;
    // Planes sit in even groups: index 3 gives 0x6006 and index 15 gives 0x601E.
    const Uint16 group = Uint16(0x6000 + 2 * index);

    Uint16 rows = 0, columns = 0;
    if (data->findAndGetUint16(DcmTagKey(group, 0x0010), rows).bad() ||
        data->findAndGetUint16(DcmTagKey(group, 0x0011), columns).bad() || rows == 0 || columns == 0)
        return false;

    // The shift frees the four low bits for the index 0 .. 15, so the planes of one dataset get
    // different keys. The set limits the log to one entry per key; the plane itself is refused on
    // each call.
    const quint64 key = (quint64(reinterpret_cast<quintptr>(dataset)) << 4) ^ quint64(index);
    if (!OverlayText::overlaySizeAcceptable(rows, columns, dataset->dimy(), dataset->dimx())) {
        if (!m_refusedPlanes.contains(key)) {
            m_refusedPlanes.insert(key);
            LogManager::instance()->log(
                LogManager::Warning,
                QStringLiteral("[Draw2DTextObj] Overlay plane %1 of %2 is %3x%4, too large for a %5x%6 image; skipped")
                    .arg(index)
                    .arg(dataset->filePath)
                    .arg(columns)
                    .arg(rows)
                    .arg(dataset->dimx())
                    .arg(dataset->dimy()),
                false);
        }
        return false;
    }

    // The stored origin counts from 1 and names the row first, while QPoint wants the column first
    // and counts from 0: "11\21" becomes (20, 10). A missing or one-part value leaves the image's
    // top left corner.
    int rowOrigin = 1, columnOrigin = 1;
    OFString originText;
    if (data->findAndGetOFStringArray(DcmTagKey(group, 0x0050), originText).good()) {
        const QStringList parts = QString::fromLatin1(originText.c_str()).split(QLatin1Char('\\'));
        if (parts.size() >= 2) {
            rowOrigin = parts.at(0).trimmed().toShort();
            columnOrigin = parts.at(1).trimmed().toShort();
        }
    }
    origin = QPoint(columnOrigin - 1, rowOrigin - 1);

    // The element and the arrays read from it belong to the data set: nothing is freed here, and
    // bytes is valid no longer than the data set is.
    DcmElement* element = nullptr;
    if (data->findAndGetElement(DcmTagKey(group, 0x3000), element).bad() || !element)
        return false;
    const Uint32 length = element->getLength();
    const std::uint8_t* bytes = nullptr;
    Uint8* raw = nullptr;
    Uint16* words = nullptr;
    if (element->getUint8Array(raw).good() && raw) {
        bytes = raw;
    } else if (element->getUint16Array(words).good() && words) {
        // OW words are held in the machine's byte order, little endian here, so the bit
        // sequence reads the same byte by byte.
        bytes = reinterpret_cast<const std::uint8_t*>(words);
    } else {
        return false;
    }

    image = OverlayText::decodeOverlayBits(bytes, length, rows, columns);
    return !image.isNull();
}
