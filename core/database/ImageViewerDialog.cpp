/*
 * Builds a dialog around a label and a zoomable view and fills it with one picture during
 * construction. The widgets come first, then loadImage takes a Qt or a DCMTK path by the file
 * name's ending. Both paths end in showPixmap, while a failure leaves the scene empty and puts its
 * reason in the label. The state they share is fittedItem: showPixmap sets it for a large picture,
 * and eventFilter refits or forgets it as the viewport gets events.
 */
#include "ImageViewerDialog.h"

#include "ImageViewerDialogGraphicsView.h"

#include "data/DicomCodecs.h"
#include "data/FirstFrameImage.h"
#include "foundation/GlobalStyles.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

ImageViewerDialog::ImageViewerDialog(const QString& filePath, QWidget* parent)
    : QDialog(parent)
    , filePath(filePath)
{
    // The widgets must exist first: loadImage writes to infoLabel, scene and graphicsView without
    // checking them.
    setupUI();
    loadImage();
    setWindowTitle(tr("图像查看器"));
    resize(GlobalStyles::getScaledSize(800, 700), GlobalStyles::getScaledSize(600, 500));
}

ImageViewerDialog::~ImageViewerDialog() = default;

void ImageViewerDialog::setupUI()
{
    setStyleSheet(GlobalStyles::dialogStyle());
    mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(5);
    mainLayout->setContentsMargins(5, 5, 5, 5);

    infoLabel = new QLabel(this);
    infoLabel->setStyleSheet(GlobalStyles::labelStyle() + QStringLiteral("font-weight: bold; padding: 5px;"));

    scene = new QGraphicsScene(this);
    graphicsView = new GraphicsView(scene, this);
    graphicsView->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    graphicsView->setDragMode(QGraphicsView::ScrollHandDrag);
    graphicsView->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);

    closeButton = new QPushButton(tr("关闭"), this);
    closeButton->setStyleSheet(GlobalStyles::blueButtonStyle());
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    mainLayout->addWidget(infoLabel);
    mainLayout->addWidget(graphicsView);
    mainLayout->addWidget(closeButton);
    // Installed on the viewport, since eventFilter compares the watched object with it, and before
    // loadImage runs, so the first real layout already refits a large picture.
    graphicsView->viewport()->installEventFilter(this);
}

bool ImageViewerDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (fittedItem && graphicsView && watched == graphicsView->viewport()) {
        if (event->type() == QEvent::Resize)
            graphicsView->fitInView(fittedItem, Qt::KeepAspectRatio);
        else if (event->type() == QEvent::Wheel)
            fittedItem = nullptr; // the user sets the scale from now on
    }
    // The event is passed on, so the wheel step that ends the fitting still reaches GraphicsView
    // and zooms from the fitted scale.
    return QDialog::eventFilter(watched, event);
}

void ImageViewerDialog::showPixmap(const QPixmap& pixmap)
{
    // Reset before the scene is emptied: clear() deletes the old item, and a later resize must not
    // fit to it.
    fittedItem = nullptr;
    scene->clear();
    QGraphicsPixmapItem* item = scene->addPixmap(pixmap);
    item->setTransformationMode(Qt::SmoothTransformation);
    item->setVisible(true);
    const QRectF bounds = item->boundingRect();
    // Both sides must be within the limit: 800 x 600 stays at scale 1, but 512 x 700 is fitted
    // because of its height.
    if (bounds.width() <= 800 && bounds.height() <= 600) {
        graphicsView->setSceneRect(bounds);
    } else {
        // Fitted now and again once the view has its real size: the dialog is not laid out
        // yet, so this first fit is to a view of a few dozen pixels.
        graphicsView->fitInView(item, Qt::KeepAspectRatio);
        fittedItem = item;
    }
}

void ImageViewerDialog::loadImage()
{
    if (!QFileInfo::exists(filePath)) {
        infoLabel->setText(tr("错误: 文件不存在 %1").arg(filePath));
        return;
    }
    const QString fileName = QFileInfo(filePath).fileName();
    const QString lower = filePath.toLower();
    if (!lower.endsWith(QLatin1String(".dcm")) && !lower.endsWith(QLatin1String(".dicom"))) {
        QPixmap pixmap(filePath);
        if (pixmap.isNull()) {
            infoLabel->setText(tr("错误: 无法加载图像文件 %1").arg(filePath));
            return;
        }
        showPixmap(pixmap);
        infoLabel->setText(tr("图像: %1 (%2x%3)").arg(fileName).arg(pixmap.width()).arg(pixmap.height()));
        return;
    }

    DicomCodecs::registerDecoders();
    const QByteArray localPath = QFile::encodeName(filePath);
    DcmFileFormat file;
    // Element values longer than 4096 bytes, normally the pixel data, stay in the file until they
    // are asked for. ERM_autoDetect also takes a bare dataset without a file header.
    if (file.loadFile(localPath.constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).bad()) {
        infoLabel->setText(tr("错误: 无法加载DICOM文件 %1").arg(filePath));
        return;
    }
    // Only the first frame is shown, so only the first frame is read and decoded.
    DcmDataset* dataset = file.getDataset();
    const std::unique_ptr<DicomImage> image =
        std::move(FirstFrameImage::open(dataset, dataset ? dataset->getOriginalXfer() : EXS_Unknown).image);
    if (!image) {
        infoLabel->setText(tr("错误: 无法创建DICOM图像对象 %1").arg(filePath));
        return;
    }
    // Frame 0 at 8 bits a sample; the buffer stays the DicomImage's, so nothing here frees it.
    const void* data = image->getOutputData(8, 0);
    if (!data) {
        infoLabel->setText(tr("错误: 无法获取DICOM图像数据 %1").arg(filePath));
        return;
    }
    const int columns = int(image->getWidth());
    const int rows = int(image->getHeight());
    // Monochrome output holds one byte a pixel; colour output three (interleaved RGB). Rows are
    // packed, so the bytes per row are given explicitly.
    const bool monochrome = image->isMonochrome();
    // The QImage only wraps the buffer. Without a row length Qt would assume rows padded to 4
    // bytes: a grey picture 513 pixels wide has rows of 513 bytes but would be read in steps of
    // 516.
    const QImage picture(static_cast<const uchar*>(data), columns, rows, monochrome ? columns : columns * 3,
                         monochrome ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (picture.isNull()) {
        infoLabel->setText(tr("错误: 无法从DICOM数据创建图像 %1").arg(filePath));
        return;
    }
    // The pixmap copies the pixels while the DicomImage still holds them.
    showPixmap(QPixmap::fromImage(picture));
    infoLabel->setText(tr("DICOM图像: %1 (%2x%3)").arg(fileName).arg(columns).arg(rows));
}
