// FilmPrinterPage: printing the page shown. Local print through the platform's print preview
// (drawn by the page's own renderer), a preview drawn by a FilmPrintJob, and a DICOM print of
// print files sent by a FilmPrintSCU. All three lay the page out by its own layout format.
#include "FilmPrinterPage.h"

#include "FilmLayoutManager.h"
#include "FilmPrintConfigDialog.h"
#include "FilmPrintJob.h"
#include "FilmPrintSCU.h"
#include "FilmPrintToolbar.h"
#include "LayoutTemplate.h"

#include "data/DBDataset.h"
#include "foundation/GlobalConfig.h"
#include "foundation/GlobalStyles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPageLayout>
#include <QPainter>
#include <QPen>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QSet>

#include <algorithm>
#include <memory>

namespace {

// The cell rectangles of a layout inside `area`, in placement order.
QList<QRect> layoutCellRects(const QString& format, const QRect& area)
{
    // The template gives each cell as fractions of the page. Offset and size are scaled and
    // rounded down separately: in an area 1001 wide, a cell starting at one third and one third
    // wide gets offset 333 and width 333. Callers match cells to images by position in this list.
    QList<QRect> rects;
    for (const LayoutCell& cell : LayoutTemplateManager::getTemplate(format).computeCells()) {
        const QRectF& unit = cell.rect;
        rects.append(QRect(area.x() + int(unit.x() * area.width()), area.y() + int(unit.y() * area.height()),
                           int(unit.width() * area.width()), int(unit.height() * area.height())));
    }
    return rects;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Printer list

void FilmPrinterPage::loadPrinterConfig()
{
    if (!toolbar)
        return;
    QList<QString> names;
    // Only the names go to the toolbar. executeRemotePrint finds the full configuration again by
    // that name.
    for (const PrinterConfig& printer : GlobalConfig::instance()->getPrinterList())
        names.append(printer.name);
    toolbar->setPrinterList(names);
}

void FilmPrinterPage::setPrinterList(const QList<QString>& printers)
{
    if (toolbar)
        toolbar->setPrinterList(printers);
}

void FilmPrinterPage::onConfigPrinterRequested()
{
    // Made and connected once and then reused. Connecting on each request would set the toolbar's
    // list several times for one change.
    if (!printConfigDialog) {
        printConfigDialog = new FilmPrintConfigDialog(this);
        connect(printConfigDialog, &FilmPrintConfigDialog::printerListChanged, this,
                [this](const QStringList& printers) { setPrinterList(printers); });
    }
    printConfigDialog->exec();
}

// ---------------------------------------------------------------------------------------------
// Local print

void FilmPrinterPage::onLocalPrintRequested()
{
    executeLocalPrint();
}

void FilmPrinterPage::executeLocalPrint()
{
    if (!layoutManager)
        return;
    // The film is still growing during a load, so a print now could miss images of the page.
    if (loadingInProgress) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("图像正在加载中，请等待加载完成后再打印"));
        return;
    }
    const QList<PrintImageInfo> records = layoutManager->collectPrintImageInfos();
    if (records.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("没有可打印的图像"));
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    // The orientation the user chose on the toolbar.
    const bool landscape = toolbar && toolbar->isHorizontal();
    printer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    QPrintPreviewDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("filmLocalPrintPreview"));
    dialog.setStyleSheet(QStringLiteral("QDialog {    background-color: %1;    color: white;}")
                             .arg(GlobalStyles::COLOR_BG_DARK));
    // The preview asks for painting again whenever it has to be redrawn, and once more for the
    // print itself. The records are captured by reference, which holds because exec() below does
    // not return before the dialog is closed.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
            [this, &records](QPrinter* target) { renderLocalPrint(target, records); });
    dialog.exec();
}

// Draws one page onto any paint device. Record i goes into cell i, and a record that cannot be
// drawn leaves its cell blank without shifting the ones after it. Pixels are read from the image
// files with each record's window, inversion and flips, not taken from the screen.
void FilmPrinterPage::renderLocalPrint(QPaintDevice* device, const QList<PrintImageInfo>& records) const
{
    QPainter painter(device);
    const QRect viewport = painter.viewport();
    // The cells of the page shown, whatever its kind (grid, rows or columns).
    const QString format = layoutManager ? layoutManager->getCurrentLayoutFormat() : QStringLiteral("STANDARD\\2,2");
    const QList<QRect> cells = layoutCellRects(format, QRect(0, 0, viewport.width(), viewport.height()));

    // Sizes that look alike on a screen preview and on a 1200 dpi printer.
    const double unit = std::max(1.0, device->logicalDpiY() / 96.0);
    const int margin = int(10 * unit);
    QFont font = painter.font();
    font.setPointSize(8);
    painter.setFont(font);
    // The metrics are made for the target device. Those of the screen would give line heights far
    // too small for a high-resolution printer.
    const QFontMetrics metrics(font, device);
    const int textIndent = int(5 * unit);

    // Records beyond the number of cells are not drawn, and cells beyond the number of records
    // stay empty.
    const int n = std::min(int(records.size()), int(cells.size()));
    for (int i = 0; i < n; ++i) {
        const PrintImageInfo& record = records.at(i);
        const QRect& cell = cells.at(i);
        if (!record.dataset)
            continue;
        QImage image = DBDataset::GenerateQImageFromDicom(record.dataset->filePath, record.windowWidth,
                                                          record.windowCenter, record.inversion);
        if (image.isNull())
            continue;
        if (record.flipH || record.flipV)
            image = image.mirrored(record.flipH, record.flipV);
        // The image is fitted into the cell less the margin, with its proportions kept. In a cell
        // of 2000 by 1500 with margin 125, a square image becomes 1375 by 1375 and starts 312
        // pixels from the left edge and 62 from the top. The lower limit of 1 keeps a tiny cell
        // from giving a zero or negative size.
        const QSize size = image.size().scaled(std::max(1, cell.width() - margin), std::max(1, cell.height() - margin),
                                               Qt::KeepAspectRatio);
        painter.drawImage(QRect(cell.x() + (cell.width() - size.width()) / 2,
                                cell.y() + (cell.height() - size.height()) / 2, size.width(), size.height()),
                          image);
        painter.setPen(QPen(QBrush(Qt::gray), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // With a one-pixel pen, drawRect covers one pixel more than the given width and height, so
        // both are reduced by one to keep the frame inside the cell.
        painter.drawRect(cell.x(), cell.y(), cell.width() - 1, cell.height() - 1);
        // Three lines by the device's own font metrics, so they neither overlap nor leave the cell.
        painter.setPen(Qt::black);
        const QStringList lines = {record.dataset->GetPatientName(), record.dataset->GetPatientID(),
                                   record.dataset->GetStudyDate()};
        // drawText places text by its baseline, so the ascent is added to bring the top of the
        // first line down to the indent.
        int baseline = cell.y() + textIndent + metrics.ascent();
        for (const QString& line : lines) {
            painter.drawText(cell.x() + textIndent, baseline, line);
            baseline += metrics.lineSpacing();
        }
    }
    painter.end();
}

// ---------------------------------------------------------------------------------------------
// Preview

void FilmPrinterPage::onPreviewRequested()
{
    QPrinter printer(QPrinter::HighResolution);
    // The page as the film is laid out: landscape when the user chose it.
    printer.setPageOrientation(toolbar && toolbar->isHorizontal() ? QPageLayout::Landscape : QPageLayout::Portrait);
    QPrintPreviewDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("filmPrintPreview"));
    // The records are collected anew for each paint, unlike executeLocalPrint, which collects them
    // once before the dialog opens.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &FilmPrinterPage::onPrintPreviewPaintRequested);
    dialog.exec();
}

void FilmPrinterPage::onPrintPreviewPaintRequested(QPrinter* printer)
{
    if (!printer)
        return;
    QPainter painter(printer);
    const QList<PrintImageInfo> records = layoutManager ? layoutManager->collectPrintImageInfos()
                                                        : QList<PrintImageInfo>();
    // The list is also empty when there is no layout manager, so the lines below can use it
    // without another test.
    if (records.isEmpty())
        return;
    FilmPrintJob job;
    job.setLayoutFormat(layoutManager->getCurrentLayoutFormat());
    // The job gets film size and orientation only if there is a toolbar to ask; otherwise it keeps
    // its own settings.
    if (toolbar)
        job.setFilmSize(toolbar->getFilmSize(), toolbar->isHorizontal());
    job.addImages(records);
    // The printable area is converted to pixels at the printer's own resolution, the unit in which
    // the painter draws.
    job.renderToPainter(&painter, printer->pageLayout().paintRectPixels(printer->resolution()));
}

// ---------------------------------------------------------------------------------------------
// Remote print

void FilmPrinterPage::onRemotePrintRequested(QString printerName)
{
    executeRemotePrint(printerName);
}

// Writes the page shown into print files, checks that they are complete, and only then contacts
// the printer. Once files have been created, each way out of the method has to remove them.
void FilmPrinterPage::executeRemotePrint(const QString& printerName)
{
    if (!layoutManager || printerName.isEmpty())
        return;
    if (loadingInProgress) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("图像正在加载中，请等待加载完成后再打印"));
        return;
    }
    GlobalConfig* config = GlobalConfig::instance();
    const QList<PrinterConfig> printers = config->getPrinterList();
    // The name is the only link between the toolbar's choice and the configuration. If two
    // printers share a name, the first one is used.
    const auto found = std::find_if(printers.begin(), printers.end(),
                                    [&](const PrinterConfig& p) { return p.name == printerName; });
    if (found == printers.end()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("找不到所选打印机配置: ") + printerName);
        return;
    }
    const PrinterConfig printer = *found;
    FilmPrintConfig settings = config->getDefaultPrintConfig();
    // Only the number of copies comes from the toolbar, and at least one is always printed. The
    // other settings are the configured defaults.
    if (toolbar)
        settings.numberOfCopies = std::max(1, toolbar->getCopies());

    const QList<PrintImageInfo> records = layoutManager->collectPrintImageInfos();
    if (records.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("没有可打印的图像"));
        return;
    }
    // The page's own layout, for the files as for the printer's film box.
    const QString format = layoutManager->getCurrentLayoutFormat();
    const FilmSize filmSize = toolbar ? toolbar->getFilmSize() : FilmSize::Size14x17In;
    const bool horizontal = toolbar && toolbar->isHorizontal();

    // The job has both a parent and a unique_ptr. That does not delete it twice: the pointer
    // destroys it at the end of the method, and a QObject removes itself from its parent on
    // destruction. The same holds for the client below.
    std::unique_ptr<FilmPrintJob> job(new FilmPrintJob(this));
    job->setLayoutFormat(format);
    job->setFilmSize(filmSize, horizontal);
    job->setPrintConfig(settings);
    job->addImages(records);
    const QList<QString> files = job->createTempDicomFiles();
    if (files.isEmpty()) {
        job->cleanupTempFiles();
        QMessageBox::critical(this, QStringLiteral("错误"), QStringLiteral("无法生成打印数据"));
        return;
    }
    // Every image of the page needs its file: a film with gaps is not what the user sees.
    const int expected = std::min(int(records.size()), LayoutTemplateManager::getTemplate(format).totalCells);
    if (files.size() < expected) {
        // The file name carries the record's index, which makes it possible to name the images
        // that failed. With three expected and only print_0.dcm and print_2.dcm written, record 1
        // is listed. A record without a dataset has no path to show but still counts in the total.
        QSet<QString> written;
        for (const QString& file : files)
            written.insert(QFileInfo(file).fileName());
        QStringList missing;
        for (int i = 0; i < expected; ++i)
            if (!written.contains(QStringLiteral("print_%1.dcm").arg(i)) && records.at(i).dataset)
                missing << records.at(i).dataset->filePath;
        // Nothing has been sent yet, so the files can go before the message waits for the user.
        job->cleanupTempFiles();
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("无法生成打印数据：%1 张图像无法转换，未发送打印。\n\n%2")
                                  .arg(expected - files.size())
                                  .arg(missing.join(QLatin1Char('\n'))));
        return;
    }

    std::unique_ptr<FilmPrintSCU> client(new FilmPrintSCU(this));
    client->setPrintConfig(settings);
    // The range of 5 is only a start value; the first progress report replaces it with the
    // client's own total.
    QProgressDialog progress(QStringLiteral("正在远程打印..."), QString(), 0, 5, this);
    progress.setObjectName(QStringLiteral("filmRemotePrintProgress"));
    // The exchange cannot be interrupted half-way: no cancel button that does nothing.
    progress.setCancelButton(nullptr);
    progress.setWindowModality(Qt::WindowModal);
    // Shows the dialog at once. By default Qt waits a few seconds before it decides whether a
    // progress dialog is needed.
    progress.setMinimumDuration(0);
    connect(client.get(), &FilmPrintSCU::progressChanged, &progress,
            [&progress](int current, int total, const QString& message) {
                // The maximum is set before the value, so that the value is measured against the
                // right total and does not count as finished too early.
                progress.setMaximum(total);
                progress.setLabelText(message);
                progress.setValue(current);
                // The calls below run inside this method, without a return to the event loop, so
                // the dialog is repainted only if events are processed here. Its window modality
                // keeps the page from taking input meanwhile.
                QCoreApplication::processEvents();
            });
    progress.show();

    const bool initialised = client->initialize(printer);
    bool sent = false;
    if (initialised) {
        client->setLayoutFormat(format);
        client->setFilmSize(filmSize, horizontal);
        // Sending is tried only if the print job was created. Either failure leaves sent false and
        // is reported below.
        sent = client->createPrintJob(files) && client->sendPrintJob();
    }
    progress.close();
    // The print files go before any box waits for the user.
    job->cleanupTempFiles();
    // A connection that could not be set up and a failed print have different titles. The text
    // comes from the client in both cases, so it has to live until here.
    if (!initialised)
        QMessageBox::warning(this, QStringLiteral("初始化失败"), client->getLastError());
    else if (sent)
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("远程打印任务发送成功"));
    else
        QMessageBox::warning(this, QStringLiteral("打印失败"), client->getLastError());
}
