/*
 * Paints a film page in one pass that page images and local prints share: renderToPainter takes
 * cells from the layout template as fractions of the page, gets each image from renderImageCell,
 * centres it, lays texts and ruler over it and draws the frame last. The layout and the images
 * must be set beforehand; painting only reads them. The overlay settings come from an INI file
 * read by the constructor, so a changed file takes effect with the next job object. Distances in
 * screen pixels go through deviceScale and scaled, while fonts are sized in points and follow the
 * device by themselves.
 */
#include "FilmPrintJob.h"

#include "LayoutTemplate.h"

#include "data/DBDataset.h"
#include "foundation/GlobalConfig.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dctagkey.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLockFile>
#include <QPainter>
#include <QPaintDevice>
#include <QPrinter>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace {

// These names are both the INI section prefixes and the keys of annotationRegions.
// drawAnnotationRegion also reads the corner out of the words "Right" and "Top" in them, so
// renaming one can move its text.
const char* const kRegionNames[] = {"LeftTop", "RightTop", "BottomLeft", "BottomRight"};

// Device pixels per pixel of a 96 dpi screen, never below 1: the fixed distances of the page
// (margins, the ruler's ticks) are screen pixels at 96 dpi and grow with the device.
double deviceScale(const QPainter* painter)
{
    const QPaintDevice* device = painter->device();
    if (!device)
        return 1.0;
    // A 600 dpi printer gives 600 / 96 = 6.25; a 72 dpi device would give 0.75 and is held at 1.
    return std::max(1.0, device->logicalDpiY() / 96.0);
}

int scaled(int value, double scale) { return int(std::lround(value * scale)); }

} // namespace

FilmPrintJob::FilmPrintJob(QObject* parent) : QObject(parent) { loadAnnotationConfig(); }

// Must stay out of the header: QTemporaryDir and QLockFile are only forward declared there, and
// unique_ptr needs the full types to destroy them.
FilmPrintJob::~FilmPrintJob() { cleanupTempFiles(); }

QStringList FilmPrintJob::annotationConfigCandidates()
{
    const QString name = QStringLiteral("print_annotation.cfg");
    QString appName = QCoreApplication::applicationName();
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/config/") + name,
            QFileInfo(GlobalConfig::configFilePathFor(appName)).absolutePath() + QLatin1Char('/') + name};
}

void FilmPrintJob::setLayout(int r, int c)
{
    rows = std::clamp(r, 1, LayoutTemplateManager::kMaxCellsPerAxis);
    cols = std::clamp(c, 1, LayoutTemplateManager::kMaxCellsPerAxis);
    // The format names columns before rows, the reverse of the parameters: setLayout(2, 3) gives
    // "STANDARD\3,2".
    layoutFormat = QStringLiteral("STANDARD\\%1,%2").arg(cols).arg(rows);
}

void FilmPrintJob::setLayoutFormat(const QString& format)
{
    layoutFormat = format;
    // Keeps rows and cols in step with the format; painting itself goes by the format alone.
    LayoutTemplateManager::boundingGrid(LayoutTemplateManager::getTemplate(format), cols, rows);
}

void FilmPrintJob::setFilmSize(FilmSize size, bool isHorizontal)
{
    filmSize = size;
    horizontal = isHorizontal;
}

void FilmPrintJob::setPrintConfig(const FilmPrintConfig& config) { printConfig = config; }

void FilmPrintJob::addImage(const PrintImageInfo& info) { images.append(info); }

void FilmPrintJob::addImages(const QList<PrintImageInfo>& infos) { images.append(infos); }

void FilmPrintJob::clearImages() { images.clear(); }

// The first candidate that exists wins outright; settings are not merged from both. Without a file
// the members keep their header defaults and annotationRegions stays empty, so no corner text is
// drawn but the ruler still is.
void FilmPrintJob::loadAnnotationConfig()
{
    QString path;
    for (const QString& candidate : annotationConfigCandidates()) {
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty())
        return;
    QSettings settings(path, QSettings::IniFormat);
    // Qt reads the keys of an INI section [General] as top-level keys ("FontSize"); a file
    // written by QSettings itself keeps "General/..." in a section [%General]. Both are read.
    const auto general = [&settings](const char* key, const QVariant& fallback) {
        const QString name = QString::fromLatin1(key);
        const QString grouped = QStringLiteral("General/") + name;
        return settings.contains(grouped) ? settings.value(grouped) : settings.value(name, fallback);
    };
    fontSize = general("FontSize", 20).toInt();
    fontFace = general("FontFace", QStringLiteral("Microsoft YaHei")).toString();
    // A colour Qt cannot read (an unquoted "#..." is a comment in INI files) keeps white.
    const QColor color(general("FontColor", QStringLiteral("#FFFFFF")).toString());
    fontColor = color.isValid() ? color : QColor(Qt::white);
    drawRuler = general("DrawRuler", true).toBool();
    rulerPosition = general("RulerPosition", QStringLiteral("right")).toString();

    for (const char* region : kRegionNames) {
        const QString r = QString::fromLatin1(region);
        AnnotationRegion parsed;
        const int rowCount = settings.value(r + QStringLiteral("/RowCount"), 0).toInt();
        for (int i = 1; i <= rowCount; ++i) {
            // Rows and items count from 1. The first row of the top left corner is section
            // "LeftTopRow1" with the keys itemCount, prefix1, item1, suffix1 and item1b, while the
            // number of rows stands in "LeftTop/RowCount".
            const QString group = r + QStringLiteral("Row") + QString::number(i);
            AnnotationRow row;
            const int itemCount = settings.value(group + QStringLiteral("/itemCount"), 0).toInt();
            for (int j = 1; j <= itemCount; ++j) {
                const QString n = QString::number(j);
                AnnotationItem item;
                item.prefix = settings.value(group + QStringLiteral("/prefix") + n).toString();
                item.item = settings.value(group + QStringLiteral("/item") + n).toString();
                item.suffix = settings.value(group + QStringLiteral("/suffix") + n).toString();
                item.itemB = settings.value(group + QStringLiteral("/item") + n + QLatin1Char('b')).toString();
                row.items.append(item);
            }
            parsed.rows.append(row);
        }
        annotationRegions.insert(r, parsed);
    }
}

// Turns a configured "gggg|eeee" pair of hexadecimal numbers into the tag's text: "0010|0020"
// becomes group 0x0010, element 0x0020. A malformed pair gives an empty string, so a typing error
// in the settings leaves a gap in the line and does not stop the page.
QString FilmPrintJob::getTagValue(DBDataset* dataset, const QString& tag)
{
    if (!dataset || tag.isEmpty())
        return {};
    const QStringList parts = tag.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return {};
    bool okGroup = false;
    bool okElement = false;
    const uint group = parts[0].toUInt(&okGroup, 16);
    const uint element = parts[1].toUInt(&okElement, 16);
    // The range check comes before the narrowing to Uint16, which would otherwise turn 0x10010
    // into 0x0010 and read another tag.
    if (!okGroup || !okElement || group > 0xFFFF || element > 0xFFFF)
        return {};
    DcmDataset* data = dataset->GetDataSet();
    if (!data)
        return {};
    const DcmTagKey key{Uint16(group), Uint16(element)};
    return DBDataset::GetQString(data, key);
}

// Draws one corner's rows with the font and pen that drawPatientInfo has set. Top corners fill
// downwards from the upper edge; bottom corners are anchored at the lower edge, so their last
// configured row is the lowest.
void FilmPrintJob::drawAnnotationRegion(QPainter* painter, DBDataset* dataset, const QRect& cellRect,
                                        const QString& regionName)
{
    const auto it = annotationRegions.constFind(regionName);
    if (it == annotationRegions.constEnd())
        return;
    const QList<AnnotationRow>& regionRows = it->rows;
    const int n = int(regionRows.size());
    // Line height and margins from the font as the device draws it.
    const QFontMetrics metrics(painter->font(), painter->device());
    const int lineHeight = metrics.lineSpacing();
    const int margin = scaled(5, deviceScale(painter));
    const bool right = regionName.startsWith(QLatin1String("Right")) || regionName.endsWith(QLatin1String("Right"));
    const bool top = regionName.endsWith(QLatin1String("Top"));
    for (int i = 0; i < n; ++i) {
        QString line;
        for (const AnnotationItem& item : regionRows[i].items) {
            line += item.prefix + getTagValue(dataset, item.item) + item.suffix;
            if (!item.itemB.isEmpty())
                line += getTagValue(dataset, item.itemB);
        }
        // A blank row is not drawn but keeps its slot, because y depends on i; the other rows stay
        // at the same height from image to image. A prefix alone counts as text.
        if (line.trimmed().isEmpty())
            continue;
        const int w = metrics.horizontalAdvance(line);
        const int x = right ? cellRect.right() - margin - w : cellRect.left() + margin;
        // y is the baseline, hence ascent and descent. With bottom 499, margin 5, line height 20,
        // descent 4 and three rows, the baselines are 450, 470 and 490.
        const int y = top ? cellRect.top() + margin + i * lineHeight + metrics.ascent()
                          : cellRect.bottom() - margin - (n - 1 - i) * lineHeight - metrics.descent();
        painter->drawText(x, y, line);
    }
}

void FilmPrintJob::drawPatientInfo(QPainter* painter, DBDataset* dataset, const QRect& cellRect, const QRect& imageRect)
{
    if (!painter || !dataset)
        return;
    painter->save();
    // Intersecting keeps a clip the caller has already set, and long texts cannot run into the
    // neighbouring cell.
    painter->setClipRect(cellRect, Qt::IntersectClip);
    QFont font(fontFace);
    // QFont accepts only point sizes above zero, so a zero or negative setting becomes 1.
    font.setPointSize(std::max(1, fontSize));
    painter->setFont(font);
    painter->setPen(fontColor);
    for (const char* region : kRegionNames)
        drawAnnotationRegion(painter, dataset, cellRect, QString::fromLatin1(region));
    if (drawRuler)
        drawScaleRuler(painter, dataset, cellRect, imageRect);
    painter->restore();
}

// Draws a vertical 50 mm bar, centred on the cell's height, with a tick every 10 mm. It is left
// out when there is no usable pixel spacing or the bar would be taller than the cell, as with a
// strongly enlarged image.
void FilmPrintJob::drawScaleRuler(QPainter* painter, DBDataset* dataset, const QRect& cellRect, const QRect& imageRect)
{
    if (!painter || !dataset || imageRect.isEmpty() || dataset->dimy() < 1)
        return;
    // The scale comes from the height the image really has on the page. 512 rows drawn 1024 pixels
    // high give 2 pixels per row; at 0.5 mm per row, 50 mm is then 50 / 0.5 * 2 = 200 pixels.
    const double pixelsPerRow = double(imageRect.height()) / dataset->dimy();
    const double rowSpacing = dataset->spacingy();
    // Written as a negated comparison so that NaN is refused as well.
    if (!(dataset->spacingx() > 0.0) || !(rowSpacing > 0.0))
        return;
    // 50 mm at the scale the image was drawn: 50 / mm per image row x drawn pixels per row.
    const double len = 50.0 / rowSpacing * pixelsPerRow;
    if (!std::isfinite(len) || len <= 0.0 || len > cellRect.height())
        return;
    const int L = int(len);
    const double s = deviceScale(painter);
    painter->save();
    const int top = cellRect.top() + (cellRect.height() - L) / 2;
    const int bottom = top + L;
    // Along the right edge of the drawn image (the cell's edge when the image fills the cell's
    // width), so the white ruler stands on the image, not on white paper beside it.
    const int right = std::min(cellRect.right(), imageRect.right());
    QPen pen(Qt::white, std::max(2, scaled(2, s)), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const int spineX = right - scaled(30, s);
    // The spine ends exactly at its two end ticks, so it measures L pixels at any pen width.
    QPen spinePen = pen;
    spinePen.setCapStyle(Qt::FlatCap);
    painter->setPen(spinePen);
    painter->drawLine(spineX, top, spineX, bottom);
    painter->setPen(pen);
    for (int k = 0; k <= 5; ++k) {
        // Each tick is computed from the full length, not added up from a rounded step, so
        // truncation does not accumulate and the last tick falls on the spine's end.
        const int y = top + int(len / 5.0 * k);
        // From 35 to 25 pixels off the right edge, so the tick is centred on the spine at 30.
        painter->drawLine(right - scaled(35, s), y, right - scaled(25, s), y);
    }
    QFont labelFont = painter->font();
    labelFont.setPointSize(8);
    painter->setFont(labelFont);
    const QFontMetrics metrics(labelFont, painter->device());
    const QString label = QStringLiteral("50mm");
    const int x = spineX - metrics.horizontalAdvance(label) / 2;
    painter->drawText(x, bottom + scaled(3, s) + metrics.ascent(), label);
    painter->restore();
}

QImage FilmPrintJob::generateImageFromDataset(DBDataset* dataset, double windowWidth, double windowCenter, bool invert)
{
    if (!dataset)
        return {};
    // Renders from the file on disk, not from the dataset in memory, so the file must still be at
    // filePath when the page is painted.
    return DBDataset::GenerateQImageFromDicom(dataset->filePath, windowWidth, windowCenter, invert);
}

QImage FilmPrintJob::applyTransforms(const QImage& image, bool flipH, bool flipV)
{
    if (image.isNull() || (!flipH && !flipV))
        return image;
    return image.mirrored(flipH, flipV);
}

QImage FilmPrintJob::renderImageCell(const PrintImageInfo& info, const QSize& size)
{
    if (!info.dataset)
        return {};
    QImage image = generateImageFromDataset(info.dataset, info.windowWidth, info.windowCenter, info.inversion);
    if (image.isNull())
        return {};
    image = applyTransforms(image, info.flipH, info.flipV);
    // An empty size skips the scaling and returns the image at its own resolution. Otherwise one
    // side may come out smaller than asked: 512 x 512 into 400 x 300 gives 300 x 300, which is why
    // renderToPainter centres the result.
    if (!size.isEmpty())
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void FilmPrintJob::renderToPainter(QPainter* painter, const QRect& rect)
{
    if (!painter || !painter->isActive())
        return;
    const LayoutTemplate layout = LayoutTemplateManager::getTemplate(layoutFormat);
    const QList<LayoutCell> cells = layout.computeCells();
    // Images beyond the layout's cells are not drawn, and cells beyond the images stay blank,
    // without a frame.
    const int n = std::min(int(images.size()), layout.totalCells);
    const double s = deviceScale(painter);
    const int inset = scaled(10, s);
    for (int i = 0; i < n && i < cells.size(); ++i) {
        Q_EMIT progressChanged(i + 1, n, QStringLiteral("正在渲染图像 %1/%2").arg(i + 1).arg(n));
        const QRectF& unit = cells[i].rect;
        // Fractions are cut to whole pixels: in a page 1000 wide, a cell with x 1/3 and width 1/3
        // starts at 333 and is 333 wide.
        const QRect cell(rect.x() + int(rect.width() * unit.x()), rect.y() + int(rect.height() * unit.y()),
                         int(rect.width() * unit.width()), int(rect.height() * unit.height()));
        const PrintImageInfo& info = images[i];
        // An entry without a dataset, or whose image fails to render, still uses up its cell and
        // gets a frame, so later images keep their places.
        if (info.dataset) {
            const QImage image = renderImageCell(info, QSize(cell.width() - inset, cell.height() - inset));
            if (!image.isNull()) {
                const QRect drawn(cell.x() + (cell.width() - image.width()) / 2,
                                  cell.y() + (cell.height() - image.height()) / 2, image.width(), image.height());
                painter->drawImage(drawn.topLeft(), image);
                // Takes the rectangle really drawn, not the cell, because the ruler derives its
                // scale from it.
                drawPatientInfo(painter, info.dataset, cell, drawn);
            }
        }
        painter->save();
        painter->setPen(QPen(Qt::gray, std::max(1, scaled(1, s)), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(Qt::NoBrush);
        // An outline reaches one pixel past the rectangle's width and height, so the rectangle is
        // shrunk by one to keep a thin frame inside its cell.
        painter->drawRect(cell.adjusted(0, 0, -1, -1));
        painter->restore();
    }
}

QImage FilmPrintJob::renderPrintPage(const QSize& size)
{
    QImage page(size, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and blank cells are never painted over.
    page.fill(Qt::white);
    QPainter painter(&page);
    renderToPainter(&painter, QRect(QPoint(0, 0), size));
    painter.end();
    return page;
}

// Prints one page with the printer as the caller has set it up. Every refusal both emits
// errorOccurred and returns false.
bool FilmPrintJob::executeLocalPrint(QPrinter* printer)
{
    if (!printer) {
        Q_EMIT errorOccurred(QStringLiteral("打印机无效"));
        return false;
    }
    if (images.isEmpty()) {
        Q_EMIT errorOccurred(QStringLiteral("没有要打印的图像"));
        return false;
    }
    QPainter painter(printer);
    if (!painter.isActive()) {
        Q_EMIT errorOccurred(QStringLiteral("无法初始化打印"));
        return false;
    }
    // The viewport is in device pixels, the unit renderToPainter works in.
    renderToPainter(&painter, painter.viewport());
    painter.end();
    return true;
}
