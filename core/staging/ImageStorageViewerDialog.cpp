/*
 * Shows staged images as pages of thumbnails and lets the user select, delete, reorder and convert
 * them. The dialog edits its own list, m_storedImages, and reports changes through signals. A
 * fixed set of labels is reused for every page; rendering stamps each label with the list position
 * it shows, and the event filter reads that stamp to turn mouse events into selection or dragging.
 * Selection, drag source and drop target are all list positions rather than image identities, so
 * code that changes the list has to bring them and the labels up to date.
 */
#include "ImageStorageViewerDialog.h"

#include "StagedImageRendering.h"
#include "foundation/GlobalStyles.h"

#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPerPage = 16;
constexpr int kColumns = 4;
const char* const kSlotProperty = "thumbnailIndex";
// Holds the list position a label currently shows, or -1 for an empty slot. Rendering rewrites it,
// and mouse handling, drag targeting and restyling depend on it.
const char* const kImageProperty = "imageIndex";

// Rounds to the nearest pixel: a size of 120 at a ratio of 1.25 gives 150.
int scaled(double size, double ratio)
{
    return int(std::lround(size * ratio));
}

// The centred edge x edge part of `picture`, when it is larger.
QImage cropCentre(const QImage& picture, int edge)
{
    if (picture.width() <= edge && picture.height() <= edge)
        return picture;
    // Each side is limited on its own, so a picture that is too large in one direction only loses
    // just that excess. With an edge of 120, a 200 x 120 picture is cut to 120 x 120 starting at x
    // = 40.
    const int w = std::min(picture.width(), edge);
    const int h = std::min(picture.height(), edge);
    return picture.copy((picture.width() - w) / 2, (picture.height() - h) / 2, w, h);
}

// Scales until the shorter side reaches the edge, so the longer one may overshoot: 200 x 100 with
// an edge of 120 becomes 240 x 120. Crop afterwards to get a square.
QImage cover(const QImage& picture, int edge)
{
    return picture.scaled(edge, edge, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

// Row and column spacing of a Pixel Spacing text; 1 for what is missing, not a number, or 0 or less.
void spacings(const QString& pixelSpacing, double& row, double& column)
{
    row = column = 1.0;
    const QStringList parts = pixelSpacing.split(QLatin1Char('\\'));
    if (pixelSpacing.isEmpty() || parts.size() < 2)
        return;
    // The row value comes first, as in DICOM Pixel Spacing. The two values are judged separately,
    // so an unusable one keeps its default of 1 without affecting the other.
    bool ok = false;
    const double r = parts.at(0).trimmed().toDouble(&ok);
    if (ok && std::isfinite(r) && r > 0.0)
        row = r;
    const double c = parts.at(1).trimmed().toDouble(&ok);
    if (ok && std::isfinite(c) && c > 0.0)
        column = c;
}

} // namespace

ImageStorageViewerDialog::ImageStorageViewerDialog(const QList<ImageStorageWidget::StoredImage>& images,
                                                   QWidget* parent)
    : QDialog(parent), m_storedImages(images)
{
    // The sizes have to be known before setupUI, which gives the labels their fixed size and the
    // grid its spacing.
    const double ratio = devicePixelRatioF();
    m_thumbnailEdge = scaled(120, ratio);
    m_gridSpacing = scaled(8, ratio);

    setWindowTitle(QStringLiteral("暂存图像查看 (%1张)").arg(m_storedImages.size()));
    setMinimumSize(scaled(450, ratio), scaled(350, ratio));
    const int count = int(m_storedImages.size());
    // Adding 3 before dividing rounds up to whole rows of four: 5 images need 2 rows and 9 need 3.
    // The clamp keeps room for two rows even when the list is empty. At a ratio of 1, three rows
    // give a window of 544 x 476.
    const int rows = std::clamp((std::min(count, kPerPage) + 3) / 4, 2, 4);
    const int width = 4 * m_thumbnailEdge + 3 * m_gridSpacing + 2 * scaled(20, ratio);
    const int height = rows * m_thumbnailEdge + (rows - 1) * m_gridSpacing + scaled(100, ratio);
    resize(std::min(width, scaled(1100, ratio)), std::min(height, scaled(850, ratio)));

    // The order matters: rendering needs the labels that setupUI creates, and the page information
    // needs its buttons and page label.
    setupUI();
    createContextMenu();
    applyStyles();
    updateThumbnails();
    updatePageInfo();
}

ImageStorageViewerDialog::~ImageStorageViewerDialog()
{
    if (m_dragPreview)
        m_dragPreview->deleteLater();
}

// ---------------------------------------------------------------------------------------------
// Construction

void ImageStorageViewerDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);

    auto* gridRow = new QHBoxLayout;
    auto* gridHost = new QWidget(this);
    // Passing the host to the layout makes it the layout's parent widget, which setupThumbnailGrid
    // then uses as the parent of the labels.
    m_gridLayout = new QGridLayout(gridHost);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    gridRow->addStretch(1);
    gridRow->addWidget(gridHost);
    gridRow->addStretch(1);
    layout->addLayout(gridRow, 1);
    setupThumbnailGrid();

    auto* pages = new QHBoxLayout;
    m_prevPageButton = new QPushButton(QStringLiteral("← 上一页"), this);
    m_pageLabel = new QLabel(QStringLiteral("第1页/共1页"), this);
    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_nextPageButton = new QPushButton(QStringLiteral("下一页 →"), this);
    pages->addStretch(1);
    pages->addWidget(m_prevPageButton);
    pages->addWidget(m_pageLabel);
    pages->addWidget(m_nextPageButton);
    pages->addStretch(1);
    layout->addLayout(pages);

    auto* actions = new QHBoxLayout;
    m_deleteButton = new QPushButton(QStringLiteral("删除选中"), this);
    // Nothing is selected at the start; updateSelectionInfo enables the button once something is.
    m_deleteButton->setEnabled(false);
    m_convertButton = new QPushButton(QStringLiteral("转为序列"), this);
    m_adjustOrderButton = new QPushButton(QStringLiteral("调整顺序"), this);
    m_doneButton = new QPushButton(QStringLiteral("完成"), this);
    m_doneButton->setDefault(true);
    actions->addWidget(m_deleteButton);
    actions->addWidget(m_convertButton);
    actions->addWidget(m_adjustOrderButton);
    actions->addStretch(1);
    actions->addWidget(m_doneButton);
    layout->addLayout(actions);

    connect(m_prevPageButton, &QPushButton::clicked, this, &ImageStorageViewerDialog::onPagePrevious);
    connect(m_nextPageButton, &QPushButton::clicked, this, &ImageStorageViewerDialog::onPageNext);
    connect(m_deleteButton, &QPushButton::clicked, this, &ImageStorageViewerDialog::onDeleteSelected);
    connect(m_convertButton, &QPushButton::clicked, this, &ImageStorageViewerDialog::onConvertToSeries);
    connect(m_adjustOrderButton, &QPushButton::clicked, this, &ImageStorageViewerDialog::onAdjustOrder);
    connect(m_doneButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Creates the labels once; later page changes only swap their contents. A label starts with -1, so
// the event filter ignores it until renderPage assigns an image. Slot 6 lands in row 1, column 2.
void ImageStorageViewerDialog::setupThumbnailGrid()
{
    m_gridLayout->setSpacing(m_gridSpacing);
    for (int i = 0; i < kPerPage; ++i) {
        auto* label = new QLabel(m_gridLayout->parentWidget());
        label->setFixedSize(m_thumbnailEdge, m_thumbnailEdge);
        label->setAlignment(Qt::AlignCenter);
        // The label stretches its pixmap to its own size. thumbnailPicture returns squares, so
        // this does not distort them.
        label->setScaledContents(true);
        label->setProperty(kSlotProperty, i);
        label->setProperty(kImageProperty, -1);
        label->installEventFilter(this);
        m_gridLayout->addWidget(label, i / kColumns, i % kColumns);
        m_thumbnailLabels.append(label);
    }
}

// The actions carry no image of their own and work on m_selectedIndices when triggered. That is
// why a right click has to settle the selection before the menu opens.
void ImageStorageViewerDialog::createContextMenu()
{
    m_contextMenu = new QMenu(this);
    connect(m_contextMenu->addAction(QStringLiteral("删除")), &QAction::triggered, this,
            &ImageStorageViewerDialog::onDeleteSelected);
    m_contextMenu->addSeparator();
    connect(m_contextMenu->addAction(QStringLiteral("上移一位")), &QAction::triggered, this,
            &ImageStorageViewerDialog::onMoveUp);
    connect(m_contextMenu->addAction(QStringLiteral("下移一位")), &QAction::triggered, this,
            &ImageStorageViewerDialog::onMoveDown);
    m_contextMenu->addSeparator();
    connect(m_contextMenu->addAction(QStringLiteral("移到最前")), &QAction::triggered, this,
            &ImageStorageViewerDialog::onMoveToFirst);
    connect(m_contextMenu->addAction(QStringLiteral("移到最后")), &QAction::triggered, this,
            &ImageStorageViewerDialog::onMoveToLast);
}

void ImageStorageViewerDialog::applyStyles()
{
    // Set on the dialog, the sheet reaches its child widgets, while a style sheet set on a
    // thumbnail label itself takes precedence there. The %3 colour serves both as button border
    // and as hover background.
    setStyleSheet(
        QStringLiteral("QDialog {    background-color: %1;}QLabel {    color: white;    font-size: 13px;}"
                       "QPushButton {    background-color: %2;    color: white;    border: 1px solid %3;"
                       "    border-radius: 4px;    padding: 8px 16px;    font-size: 12px;}"
                       "QPushButton:hover {    background-color: %3;}"
                       "QPushButton:disabled {    background-color: %4;    color: %5;}")
            .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BG_INPUT, GlobalStyles::COLOR_BORDER_LIGHT,
                 GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_TEXT_MUTED));
}

QString ImageStorageViewerDialog::getThumbnailStyle(bool selected) const
{
    if (selected)
        return QStringLiteral(
                   "QLabel {    border: 2px solid #4CAF50;    background-color: %1;    border-radius: 2px;"
                   "    padding: 0px;}")
            .arg(GlobalStyles::COLOR_BG_INPUT);
    return QStringLiteral("QLabel {    border: 1px solid %1;    background-color: %2;    border-radius: 2px;"
                          "    padding: 0px;}")
        .arg(GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_BG_INPUT);
}

// ---------------------------------------------------------------------------------------------
// Pictures and pages

QPixmap ImageStorageViewerDialog::thumbnailPicture(const ImageStorageWidget::StoredImage& image, int edge)
{
    QImage picture;
    if (image.type == 0 && !image.thumbnail.isNull()) {
        picture = cropCentre(cover(image.thumbnail, edge), edge);
    } else if (image.type == 1 && !image.pixelData.isEmpty()) {
        const QImage windowed = StagedImageRendering::renderWindowed(
            image.pixelData, image.width, image.height, image.windowWidth, image.windowCenter);
        if (!windowed.isNull()) {
            double row = 1.0;
            double column = 1.0;
            spacings(image.pixelSpacing, row, column);
            // The physical aspect ratio counts, not the pixel count: 100 x 100 pixels with a row
            // spacing of 2 and a column spacing of 1 give 0.5, hence 60 x 120 for an edge of 120.
            // The lower bound of 1 keeps very narrow images from vanishing.
            const double aspect = (image.width * column) / (image.height * row);
            const QSize size = aspect > 1.0 ? QSize(edge, std::max(1, int(std::lround(edge / aspect))))
                                            : QSize(std::max(1, int(std::lround(edge * aspect))), edge);
            // The aspect ratio is already built into the target size, so keeping that of the
            // pixels here would undo the spacing correction.
            picture = windowed.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    } else if (!image.image.isNull()) {
        picture = cover(image.image, edge);
    }
    if (picture.isNull())
        return QPixmap();
    picture = cropCentre(picture, edge);
    // A picture fitted inside the square still leaves one side short. It is enlarged to cover the
    // square and cropped again: 120 x 60 becomes 240 x 120, and then its middle 120 x 120.
    if (picture.width() < edge || picture.height() < edge)
        picture = cropCentre(cover(picture, edge), edge);
    return QPixmap::fromImage(picture);
}

// Brings every label in line with the current page and list. Slot 3 of the second page shows
// position 16 + 3 = 19. Slots past the end are cleared, marked -1 and hidden, so they take no part
// in clicks or drags. With restyle false, the borders of occupied slots are left alone, which
// keeps the drag colours visible while images change places.
void ImageStorageViewerDialog::renderPage(bool restyle)
{
    for (int i = 0; i < m_thumbnailLabels.size(); ++i) {
        QLabel* label = m_thumbnailLabels.at(i);
        const int position = m_currentPage * kPerPage + i;
        if (position < m_storedImages.size()) {
            label->setPixmap(thumbnailPicture(m_storedImages.at(position), edge()));
            label->setProperty(kImageProperty, position);
            label->show();
            if (restyle)
                label->setStyleSheet(getThumbnailStyle(m_selectedIndices.contains(position)));
        } else {
            label->clear();
            label->setProperty(kImageProperty, -1);
            label->hide();
            label->setStyleSheet(QString());
        }
    }
}

void ImageStorageViewerDialog::updateThumbnails()
{
    renderPage(true);
}

void ImageStorageViewerDialog::updateThumbnailAfterMove(int, int)
{
    renderPage(false);
}

void ImageStorageViewerDialog::updatePageInfo()
{
    // Rounds up to whole pages, so 17 images need 2. An empty list still counts as one page, which
    // keeps the label at 1 of 1 and both buttons disabled.
    m_totalPages = std::max(1, int((m_storedImages.size() + kPerPage - 1) / kPerPage));
    m_pageLabel->setText(QStringLiteral("第%1页/共%2页").arg(m_currentPage + 1).arg(m_totalPages));
    m_prevPageButton->setEnabled(m_currentPage > 0);
    m_nextPageButton->setEnabled(m_currentPage < m_totalPages - 1);
}

void ImageStorageViewerDialog::updateSelectionInfo()
{
    m_deleteButton->setText(QStringLiteral("删除选中(%1)").arg(m_selectedIndices.size()));
    m_deleteButton->setEnabled(!m_selectedIndices.isEmpty());
}

void ImageStorageViewerDialog::onPageNext()
{
    if (m_currentPage >= m_totalPages - 1)
        return;
    ++m_currentPage;
    // clearSelection also redraws the thumbnails, so the page number has to change before this
    // call.
    clearSelection();
    updatePageInfo();
}

void ImageStorageViewerDialog::onPagePrevious()
{
    if (m_currentPage <= 0)
        return;
    --m_currentPage;
    clearSelection();
    updatePageInfo();
}

// ---------------------------------------------------------------------------------------------
// Selection, deletion, conversion

void ImageStorageViewerDialog::selectThumbnail(int index, bool selected)
{
    if (selected)
        m_selectedIndices.insert(index);
    else
        m_selectedIndices.remove(index);
    updateThumbnails();
    updateSelectionInfo();
}

void ImageStorageViewerDialog::clearSelection()
{
    m_selectedIndices.clear();
    updateThumbnails();
    updateSelectionInfo();
}

void ImageStorageViewerDialog::onThumbnailClicked(int index)
{
    if (m_isAdjustingOrder || index < 0 || index >= m_storedImages.size())
        return;
    selectThumbnail(index, !m_selectedIndices.contains(index));
}

void ImageStorageViewerDialog::onThumbnailRightClicked(int index, QPoint globalPos)
{
    if (index < 0 || index >= m_storedImages.size())
        return;
    // A right click on an image outside the selection replaces the selection with that image.
    // Inside the selection nothing changes, so the menu's delete action can still apply to several
    // images.
    if (!m_selectedIndices.contains(index)) {
        m_selectedIndices = {index};
        updateThumbnails();
        updateSelectionInfo();
    }
    m_contextMenu->popup(globalPos);
}

void ImageStorageViewerDialog::onDeleteSelected()
{
    if (m_selectedIndices.isEmpty())
        return;
    const auto answer =
        QMessageBox::question(this, QStringLiteral("确认删除"),
                              QStringLiteral("确定删除选中的 %1 张图像？").arg(m_selectedIndices.size()),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QList<int> positions(m_selectedIndices.cbegin(), m_selectedIndices.cend());
    // Removing from the back keeps the remaining positions valid: with 2 and 5 selected, taking
    // out 2 first would shift the other image to 4.
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    for (int position : positions) {
        if (position < 0 || position >= m_storedImages.size())
            continue;
        m_deletedIndices.append(position);
        m_storedImages.removeAt(position);
    }
    clearSelection();
    // The page count has to be recomputed before the current page can be checked. If the only
    // image of the second page is deleted, the count drops to 1 and the page steps back to the
    // first. The redraw and second update below are then needed, because clearSelection had drawn
    // the old page.
    updatePageInfo();
    if (m_currentPage >= m_totalPages && m_currentPage > 0)
        --m_currentPage;
    updateThumbnails();
    updatePageInfo();
    Q_EMIT imagesDeleted(m_deletedIndices);
}

void ImageStorageViewerDialog::onConvertToSeries()
{
    if (m_storedImages.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("暂存区没有图像"));
        return;
    }
    const auto answer =
        QMessageBox::question(this, QStringLiteral("确认转为序列"),
                              QStringLiteral("确定将 %1 张图像转为序列？").arg(m_storedImages.size()),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The whole list is handed over in its present order, whatever is selected.
    Q_EMIT convertToSeriesRequested(m_storedImages);
    accept();
}

// ---------------------------------------------------------------------------------------------
// Moves

void ImageStorageViewerDialog::emitOrderChanged()
{
    QList<int> order;
    order.reserve(m_storedImages.size());
    for (int i = 0; i < m_storedImages.size(); ++i)
        order.append(i);
    Q_EMIT orderChanged(order);
}

// Moves one image and shifts those between: from 4 to 1, the images at 1 to 3 become 2 to 4.
// Positions out of range or equal are ignored without a signal. The selection follows the image,
// so repeated moves act on the same one. The page does not change, so an image moved to another
// page leaves the view while staying selected.
void ImageStorageViewerDialog::moveImage(int from, int to)
{
    const int count = int(m_storedImages.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    m_storedImages.move(from, to);
    m_selectedIndices = {to};
    updateThumbnails();
    updateSelectionInfo();
    emitOrderChanged();
}

// Returns the single selected position, or -1 after telling the user that exactly one image is
// needed. The callers' range checks also cover this -1, so a refused move needs no handling of its
// own.
int ImageStorageViewerDialog::singleSelectionForMove()
{
    if (m_selectedIndices.size() != 1) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请选择单张图像进行移动"),
                                 QMessageBox::Ok);
        return -1;
    }
    return *m_selectedIndices.cbegin();
}

void ImageStorageViewerDialog::onMoveUp()
{
    const int p = singleSelectionForMove();
    // Excludes both the first image, which has nowhere to go, and the -1 of a refused selection.
    if (p > 0)
        moveImage(p, p - 1);
}

void ImageStorageViewerDialog::onMoveDown()
{
    const int p = singleSelectionForMove();
    if (p >= 0 && p < m_storedImages.size() - 1)
        moveImage(p, p + 1);
}

void ImageStorageViewerDialog::onMoveToFirst()
{
    const int p = singleSelectionForMove();
    if (p > 0)
        moveImage(p, 0);
}

void ImageStorageViewerDialog::onMoveToLast()
{
    const int p = singleSelectionForMove();
    // The last valid position is the size minus one; an image already there is left alone.
    if (p >= 0 && p < m_storedImages.size() - 1)
        moveImage(p, int(m_storedImages.size()) - 1);
}

// ---------------------------------------------------------------------------------------------
// Order-adjusting mode and dragging

void ImageStorageViewerDialog::onAdjustOrder()
{
    m_isAdjustingOrder = !m_isAdjustingOrder;
    if (m_isAdjustingOrder) {
        m_adjustOrderButton->setText(QStringLiteral("完成调整"));
        clearSelection();
        for (QLabel* label : std::as_const(m_thumbnailLabels)) {
            if (label->property(kImageProperty).toInt() < 0)
                continue;
            label->setCursor(Qt::OpenHandCursor);
            label->setStyleSheet(getThumbnailStyle(false));
        }
    } else {
        m_adjustOrderButton->setText(QStringLiteral("调整顺序"));
        for (QLabel* label : std::as_const(m_thumbnailLabels))
            label->setCursor(Qt::ArrowCursor);
        updateThumbnails();
    }
}

// Resets borders from the selection without rendering the pictures again, which is enough to
// remove the drag colours.
void ImageStorageViewerDialog::restyleLabels()
{
    for (QLabel* label : std::as_const(m_thumbnailLabels)) {
        const int position = label->property(kImageProperty).toInt();
        if (position >= 0)
            label->setStyleSheet(getThumbnailStyle(m_selectedIndices.contains(position)));
    }
}

void ImageStorageViewerDialog::startDrag(int index)
{
    m_dragSourceIndex = index;
    m_isDragging = true;
}

void ImageStorageViewerDialog::updateDragPreview(const QPoint& globalPos)
{
    if (!m_dragPreview)
        return;
    const QPoint q = mapFromGlobal(globalPos);
    // The preview is a child of the dialog, so the global position is mapped into dialog
    // coordinates. It is centred on the cursor and then shifted by 15 pixels both ways.
    m_dragPreview->move(q - QPoint(m_dragPreview->width() / 2, m_dragPreview->height() / 2) + QPoint(15, 15));
}

QLabel* ImageStorageViewerDialog::findThumbnailAt(const QPoint& globalPos)
{
    for (QLabel* label : std::as_const(m_thumbnailLabels)) {
        // Labels of empty slots are hidden and must not become targets. A point in the gap between
        // thumbnails gives null.
        if (!label->isVisible())
            continue;
        const QRect rect(label->mapToGlobal(QPoint(0, 0)), label->size());
        if (rect.contains(globalPos))
            return label;
    }
    return nullptr;
}

// Runs during the mouse move, each time a new thumbnail is reached, not on release. The image
// changes place at once, and its new position becomes the drag source, so the next step carries
// the same image on.
void ImageStorageViewerDialog::handleDrop(int index)
{
    m_storedImages.move(m_dragSourceIndex, index);
    m_dragSourceIndex = index;
    updateThumbnailAfterMove(m_dragSourceIndex, index);
    emitOrderChanged();
}

// The list is already in its final order when the button is released, so only the drag state,
// preview and colours are cleared.
void ImageStorageViewerDialog::endDrag()
{
    m_isDragging = false;
    m_dropTargetIndex = -1;
    if (m_dragPreview)
        m_dragPreview->hide();
    restyleLabels();
}

// Handles the mouse for all thumbnails. Events of other objects and of empty slots go to the base
// class, while true means the event was used up here. Outside the adjusting mode a left press
// toggles the selection; inside it, press, move and release form one drag.
bool ImageStorageViewerDialog::eventFilter(QObject* watched, QEvent* event)
{
    auto* label = qobject_cast<QLabel*>(watched);
    if (!label || !m_thumbnailLabels.contains(label))
        return QDialog::eventFilter(watched, event);
    const int position = label->property(kImageProperty).toInt();
    if (position < 0)
        return QDialog::eventFilter(watched, event);

    const QString selectedStyle = getThumbnailStyle(true);
    // Both rules have the same selector, so the later border wins over the one from the selected
    // style while background and padding stay.
    const QString sourceStyle = selectedStyle + QStringLiteral(" QLabel { border: 3px solid #FF5722; }");
    const QString targetStyle = selectedStyle + QStringLiteral(" QLabel { border: 3px solid #2196F3; }");

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        if (mouse->button() == Qt::RightButton) {
            onThumbnailRightClicked(position, global);
            return true;
        }
        if (mouse->button() != Qt::LeftButton)
            break;
        if (!m_isAdjustingOrder) {
            selectThumbnail(position, !m_selectedIndices.contains(position));
            return true;
        }
        m_dragStartPos = global;
        // Without a picture there is nothing to drag, so the press is consumed and no drag begins.
        if (label->pixmap().isNull()) {
            m_dragSourceIndex = -1;
            return true;
        }
        startDrag(position);
        m_dragPixmap = label->pixmap();
        if (!m_dragPreview) {
            m_dragPreview = new QLabel(this);
            // The preview lies over the thumbnails and must let mouse events through to them. It
            // is created on the first drag and reused afterwards.
            m_dragPreview->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_dragPreview->setScaledContents(true);
        }
        m_dragPreview->setPixmap(m_dragPixmap);
        m_dragPreview->resize(label->size());
        m_dragPreview->setStyleSheet(QStringLiteral(
            "QLabel { border: 3px solid #4CAF50; background-color: rgba(76, 175, 80, 0.5); }"));
        m_dragPreview->show();
        m_dragPreview->raise();
        updateDragPreview(global);
        label->setStyleSheet(sourceStyle);
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_isDragging || m_dragSourceIndex < 0)
            break;
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        updateDragPreview(global);
        // While the button is held, Qt keeps sending moves to the label that was pressed, so the
        // thumbnail under the cursor has to be looked up by position.
        QLabel* over = findThumbnailAt(global);
        if (!over) {
            m_dropTargetIndex = -1;
            return true;
        }
        const int target = over->property(kImageProperty).toInt();
        // Small movements over the same thumbnail end here, so an image is moved once per
        // thumbnail reached and not on every mouse event.
        if (target < 0 || target == m_dragSourceIndex || target == m_dropTargetIndex)
            return true;
        m_dropTargetIndex = target;
        for (QLabel* each : std::as_const(m_thumbnailLabels)) {
            const int shown = each->property(kImageProperty).toInt();
            if (shown < 0)
                continue;
            if (shown == m_dragSourceIndex)
                each->setStyleSheet(sourceStyle);
            else if (shown == target)
                each->setStyleSheet(targetStyle);
            else
                each->setStyleSheet(getThumbnailStyle(m_selectedIndices.contains(shown)));
        }
        // The colours are set before the move because the redraw it triggers leaves styles
        // untouched. The source colour thus marks the slot just left, and the target colour the
        // slot where the image now sits.
        handleDrop(target);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_isDragging && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            endDrag();
            return true;
        }
        break;
    default: break;
    }
    return QDialog::eventFilter(watched, event);
}
