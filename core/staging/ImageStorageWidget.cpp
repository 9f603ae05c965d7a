/*
 * Keeps a list of staged pictures and raw slices, shows them as a grid of thumbnails and passes
 * requests about them on as signals. An add first goes through the limit and memory checks, then
 * the record is stamped and stored, and the grid and the header are rebuilt from the list. The
 * selection is a set of positions in that list, so code that changes the list must also adjust or
 * clear the selection before it rebuilds. Mouse events reach the widget through an event filter on
 * the labels, each of which carries its list position as a property. The large viewer edits a
 * copy, and its list replaces this one only when it is accepted or asks for a conversion.
 */
#include "ImageStorageWidget.h"

#include "ImageStorageViewerDialog.h"
#include "StagedImageRendering.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Ties a label to its list position: the grid rebuild writes this property and the event filter
// reads it back.
const char* const kIndexProperty = "thumbnailIndex";

QString buttonStyle()
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid %2;"
                          " border-radius: 4px; padding: 4px 10px; font-size: 12px; }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:disabled { background-color: %3; color: %4; }")
        .arg(GlobalStyles::COLOR_BG_INPUT, GlobalStyles::COLOR_BORDER_LIGHT, GlobalStyles::COLOR_BG_SIDEBAR,
             GlobalStyles::COLOR_TEXT_MUTED);
}

// Fits the whole picture inside a square of the given edge, so only the longer side reaches it:
// 512 x 256 at edge 120 becomes 120 x 60. A null picture gives a null thumbnail.
QImage scaledThumbnail(const QImage& picture, int edge)
{
    if (picture.isNull())
        return QImage();
    return picture.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Rounds down to whole units of 1048576 bytes, so 1572864 bytes show as 1 and anything smaller
// than one unit shows as 0.
int megabytes(qint64 bytes)
{
    return int(bytes / 1048576);
}

} // namespace

ImageStorageWidget::ImageStorageWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ImageStorageWidget"));
    // Registration lets these types travel through queued connections and be found by name at run
    // time.
    qRegisterMetaType<ImageStorageWidget::StoredImage>("ImageStorageWidget::StoredImage");
    qRegisterMetaType<QList<ImageStorageWidget::StoredImage>>("QList<ImageStorageWidget::StoredImage>");
    // Callers by name may spell the pixel list the Qt 5 way.
    qRegisterMetaType<QList<short>>("QVector<short>");
    qRegisterMetaType<QList<short>>("QList<short>");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    auto* header = new QHBoxLayout;
    m_infoLabel = new QLabel(QStringLiteral("📌 快速暂存 (0张)"), this);
    m_infoLabel->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-weight: bold; font-size: 13px; padding: 2px 5px; }"));
    header->addWidget(m_infoLabel);
    header->addStretch(1);
    layout->addLayout(header);

    m_gridLayout = new QGridLayout;
    m_gridLayout->setSpacing(5);
    m_gridLayout->setContentsMargins(5, 5, 5, 5);
    layout->addLayout(m_gridLayout);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    m_clearButton = new QPushButton(QStringLiteral("清空暂存"), this);
    m_convertButton = new QPushButton(QStringLiteral("转为序列"), this);
    for (QPushButton* button : {m_clearButton, m_convertButton}) {
        button->setStyleSheet(buttonStyle());
        // Both buttons stay disabled until a grid rebuild finds at least one stored image.
        button->setEnabled(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(m_clearButton, &QPushButton::clicked, this, &ImageStorageWidget::onClearStorageClicked);
    connect(m_convertButton, &QPushButton::clicked, this, &ImageStorageWidget::onConvertToSeriesClicked);

    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("ImageStorageWidget { background-color: %1; border-radius: 5px; }")
                      .arg(GlobalStyles::COLOR_BG_PANEL));
    // Must come after the grid layout and both buttons exist, because the rebuild uses all of
    // them. With the list still empty it puts up the placeholder.
    updateThumbnails();
    m_infoLabel->setText(QStringLiteral("📌 快速暂存 (0张)"));

    // The widget listens to its own signal, so a double click and the menu's view entry open the
    // viewer by the same route, and outside listeners hear of both.
    connect(this, &ImageStorageWidget::imageDoubleClicked, this, &ImageStorageWidget::onImageDoubleClicked);
}

ImageStorageWidget::~ImageStorageWidget() = default;

// ---------------------------------------------------------------------------------------------
// Adding

bool ImageStorageWidget::mayAdd()
{
    // A limit of 0 means no limit. The test runs before the new image is stored, so a limit of 20
    // lets the twentieth in and refuses the twenty-first.
    if (m_maxImages > 0 && imageCount() >= m_maxImages) {
        QMessageBox::warning(
            this, QStringLiteral("提示"),
            QStringLiteral("暂存区已满（最多%1张），请先清理或导出部分图像").arg(m_maxImages),
            QMessageBox::Ok);
        return false;
    }
    // Measures only what is already held, not the incoming image. Once the threshold is reached,
    // the question comes back on every further add.
    if (getTotalMemoryUsage() >= kMemoryWarningBytes) {
        const auto answer = QMessageBox::warning(
            this, QStringLiteral("内存使用较高"),
            QStringLiteral("暂存区内存使用已超过%1MB，建议及时清理或导出。\n是否继续添加？").arg(100),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
    }
    return true;
}

// Last step of both add methods. It sets the capture time in milliseconds since the epoch,
// overwriting whatever the record carried, and stores before rebuilding because grid and header
// are both derived from the list.
void ImageStorageWidget::append(StoredImage record)
{
    record.captureTime = QDateTime::currentMSecsSinceEpoch();
    m_storedImages.append(std::move(record));
    updateThumbnails();
    updateInfoLabel();
}

void ImageStorageWidget::addImage(const QImage& image, const QString& sourceSeries,
                                  const QString& description)
{
    // Asked before the thumbnail is scaled, so a refused image costs no work. The call can open a
    // modal box and wait for the user.
    if (!mayAdd())
        return;
    StoredImage record;
    record.type = 0;
    record.thumbnail = scaledThumbnail(image, m_thumbnailSize);
    record.image = image;
    record.sourceSeries = sourceSeries;
    // The number is the current count plus one, so the fourth image becomes Image_4. It is a label
    // and not a key: after a removal the same number can be given again.
    record.description =
        description.isEmpty() ? QStringLiteral("Image_%1").arg(imageCount() + 1) : description;
    append(std::move(record));
}

// Takes one slice as a flat list of 16-bit values, so 512 x 512 needs exactly 262144 of them. The
// size check multiplies in 64 bits because 65535 x 65535 does not fit in an int. Bad input is
// logged and dropped without a message box.
void ImageStorageWidget::addRawImage(const QList<short>& pixelData, int width, int height, double windowWidth,
                                     double windowCenter, const QString& imagePosition,
                                     const QString& imageOrientation, const QString& pixelSpacing,
                                     double sliceThickness, const QString& modality,
                                     const QString& studyInstanceUID, const QString& sourceSeries,
                                     const QString& description)
{
    // Other pages pass raw slices by name: a list that is not exactly one slice (which the DICOM
    // writer would refuse when the image is filed) is refused before anything reads it.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        qint64(pixelData.size()) != qint64(width) * qint64(height)) {
        LogManager::instance()->log(
            LogManager::Warning,
            QStringLiteral("[ImageStorageWidget] 原始数据无效，未暂存: %1x%2, 实际%3个像素")
                .arg(width)
                .arg(height)
                .arg(pixelData.size()),
            false);
        return;
    }
    if (!mayAdd())
        return;
    StoredImage record;
    // The type decides which member holds the picture: 1 means pixelData with its width and
    // height, 0 means image. The memory count relies on this.
    record.type = 1;
    // The window is applied once, for the thumbnail only. The record keeps the unwindowed values
    // and the window settings beside it.
    record.thumbnail = scaledThumbnail(
        StagedImageRendering::renderWindowed(pixelData, width, height, windowWidth, windowCenter),
        m_thumbnailSize);
    record.pixelData = pixelData;
    record.width = width;
    record.height = height;
    record.windowWidth = windowWidth;
    record.windowCenter = windowCenter;
    record.imagePosition = imagePosition;
    record.imageOrientation = imageOrientation;
    record.pixelSpacing = pixelSpacing;
    record.sliceThickness = sliceThickness;
    record.modality = modality;
    record.studyInstanceUID = studyInstanceUID;
    record.sourceSeries = sourceSeries;
    record.description =
        description.isEmpty() ? QStringLiteral("RawImage_%1").arg(imageCount() + 1) : description;
    append(std::move(record));
}

// ---------------------------------------------------------------------------------------------
// Reading

QList<ImageStorageWidget::StoredImage> ImageStorageWidget::getSelectedImages() const
{
    // Walks a QSet, whose order is unspecified, so the images need not come out in list order.
    QList<StoredImage> images;
    for (int index : m_selectedIndices)
        if (index >= 0 && index < imageCount())
            images.append(m_storedImages.at(index));
    return images;
}

// The positions come in no particular order; a caller that depends on order must sort them, as
// removeSelectedImages does.
QList<int> ImageStorageWidget::getSelectedIndices() const
{
    return QList<int>(m_selectedIndices.cbegin(), m_selectedIndices.cend());
}

// Adds each thumbnail to its picture, counting two bytes per raw value: a 512 x 512 slice adds
// 524288 bytes. Text fields are left out, and image data shared with other holders is still
// counted in full.
qint64 ImageStorageWidget::getTotalMemoryUsage() const
{
    qint64 total = 0;
    for (const StoredImage& record : m_storedImages) {
        total += record.thumbnail.sizeInBytes();
        total += record.type == 0 ? record.image.sizeInBytes() : qint64(record.pixelData.size()) * 2;
    }
    return total;
}

// ---------------------------------------------------------------------------------------------
// Removing and emptying

void ImageStorageWidget::removeImage(int index)
{
    if (index < 0 || index >= imageCount())
        return;
    m_storedImages.removeAt(index);
    // Positions after the removed one move down by one, and the removed one drops out. Removing 2
    // from a selection of {1, 2, 4} leaves {1, 3}, which still names the same images.
    QSet<int> selection;
    for (int selected : std::as_const(m_selectedIndices)) {
        if (selected < index)
            selection.insert(selected);
        else if (selected > index)
            selection.insert(selected - 1);
    }
    m_selectedIndices = selection;
    updateThumbnails();
    updateInfoLabel();
}

void ImageStorageWidget::removeSelectedImages()
{
    if (m_selectedIndices.isEmpty())
        return;
    QList<int> positions = getSelectedIndices();
    // Highest first, so a removal never shifts a position still to come. With 1 and 3 selected,
    // taking out 1 first would move the image at 3 to 2 and the wrong one would go next.
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    for (int position : positions)
        if (position >= 0 && position < imageCount())
            m_storedImages.removeAt(position);
    m_selectedIndices.clear();
    updateThumbnails();
    updateInfoLabel();
}

// Shared end of the clearing methods; it asks nothing itself. The signal goes out last, so
// listeners already find the storage empty. The callers return early on an empty list, so they
// announce no clearing when there was nothing to clear.
void ImageStorageWidget::emptyStorage()
{
    m_storedImages.clear();
    m_selectedIndices.clear();
    updateThumbnails();
    updateInfoLabel();
    Q_EMIT storageCleared();
}

// Silent only towards the user: no question is asked, but storageCleared is still emitted.
void ImageStorageWidget::clearAllSilently()
{
    if (m_storedImages.isEmpty())
        return;
    emptyStorage();
}

void ImageStorageWidget::clearAll()
{
    if (m_storedImages.isEmpty())
        return;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("确认清空"),
        QStringLiteral("确定要清空暂存区的所有图像吗？\n共 %1 张图像将被删除。").arg(imageCount()),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        emptyStorage();
}

void ImageStorageWidget::onClearAllClicked()
{
    clearAll();
}

void ImageStorageWidget::onClearStorageClicked()
{
    if (m_storedImages.isEmpty())
        return;
    // Taken before the emptying because the log line written afterwards needs the old number.
    const int count = imageCount();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("清空暂存区"),
                    QStringLiteral("确定要清空暂存区吗？\n\n将删除 %1 张图像 (占用约 %2MB 内存)")
                        .arg(count)
                        .arg(megabytes(getTotalMemoryUsage())),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(QStringLiteral("此操作不可撤销。"));
    // Makes No the answer to a bare Enter key, so the images are kept unless Yes is chosen on
    // purpose.
    box.setDefaultButton(QMessageBox::No);
    box.setStyleSheet(QStringLiteral("QMessageBox { background-color: %1; } QLabel { color: white; }"
                                     "QPushButton { background-color: %2; color: white; border: 1px solid %3;"
                                     " border-radius: 4px; padding: 5px 15px; min-width: 60px; }"
                                     "QPushButton:hover { background-color: %3; }")
                          .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BG_INPUT,
                               GlobalStyles::COLOR_BORDER_LIGHT));
    if (box.exec() != QMessageBox::Yes)
        return;
    emptyStorage();
    LogManager::instance()->log(
        LogManager::Info, QStringLiteral("[ImageStorageWidget] 用户清空暂存区，删除了 %1 张图像").arg(count),
        false);
}

void ImageStorageWidget::onSelectAllClicked() {}

// ---------------------------------------------------------------------------------------------
// Settings

void ImageStorageWidget::setMaxImages(int max)
{
    // 0 switches the limit off, while a negative value becomes 1. Lowering the limit below the
    // current count removes nothing; it only blocks further adds.
    m_maxImages = max == 0 ? 0 : std::max(max, 1);
}

void ImageStorageWidget::setThumbnailSize(int size)
{
    // Edges below 40 are raised to 40. Stored thumbnails are not made again: the rebuilt labels
    // take the new size and scale the old pictures to it.
    m_thumbnailSize = std::max(size, 40);
    updateThumbnails();
}

// ---------------------------------------------------------------------------------------------
// Grid, header, selection

void ImageStorageWidget::updateThumbnails()
{
    // Labels go later: the rebuild may run inside the event handling of one of them.
    while (QLayoutItem* item = m_gridLayout->takeAt(0)) {
        // Taking an item from the layout leaves its widget alive as a child of this one. It is
        // therefore cut off from the filter and hidden at once, or it would stay visible until the
        // event loop deletes it.
        if (QWidget* widget = item->widget()) {
            widget->removeEventFilter(this);
            widget->setProperty(kIndexProperty, QVariant());
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over ownership of the layout item, which does not own the widget, so the
        // item is deleted separately.
        delete item;
    }
    // Drops the pointers to labels awaiting deletion; the event filter accepts only labels in this
    // list.
    m_thumbnailLabels.clear();

    if (m_storedImages.isEmpty()) {
        auto* placeholder = new QLabel(QStringLiteral("图像暂存区域"), this);
        placeholder->setAlignment(Qt::AlignCenter);
        placeholder->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 12px; padding: 20px; }")
                                       .arg(GlobalStyles::COLOR_TEXT_MUTED));
        // Spans all columns so the text is centred over the whole grid. It gets no event filter
        // and is not in the label list, so clicks on it select nothing.
        m_gridLayout->addWidget(placeholder, 0, 0, 1, m_columns);
    } else {
        for (int i = 0; i < imageCount(); ++i) {
            auto* label = new QLabel(this);
            label->setFixedSize(m_thumbnailSize, m_thumbnailSize);
            label->setScaledContents(true);
            label->setFrameStyle(QFrame::Box | QFrame::Plain);
            label->setPixmap(QPixmap::fromImage(m_storedImages.at(i).thumbnail));
            label->setProperty(kIndexProperty, i);
            label->installEventFilter(this);
            // Fills row by row: with 3 columns, position 5 lands in row 1, column 2, both counted
            // from 0.
            m_gridLayout->addWidget(label, i / m_columns, i % m_columns);
            m_thumbnailLabels.append(label);
            // Must follow the append, since styling looks the label up by position and ignores
            // positions beyond the end of the list.
            styleThumbnail(i, m_selectedIndices.contains(i));
        }
    }
    const bool any = !m_storedImages.isEmpty();
    m_clearButton->setEnabled(any);
    m_convertButton->setEnabled(any);
}

void ImageStorageWidget::updateInfoLabel()
{
    const qint64 total = getTotalMemoryUsage();
    const int selected = int(m_selectedIndices.size());
    if (selected == 0)
        m_infoLabel->setText(
            QStringLiteral("📌 快速暂存 (%1张, %2MB)").arg(imageCount()).arg(megabytes(total)));
    else
        m_infoLabel->setText(QStringLiteral("📌 快速暂存 (已选%1/%2张, %3MB)")
                                 .arg(selected)
                                 .arg(imageCount())
                                 .arg(megabytes(total)));
    // Turns red at the same threshold at which adding starts to ask for confirmation.
    const QString colour = total >= kMemoryWarningBytes ? QStringLiteral("#FF6B6B") : QStringLiteral("white");
    m_infoLabel->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-weight: bold; font-size: 13px; padding: 2px 5px; }")
            .arg(colour));
}

void ImageStorageWidget::styleThumbnail(int index, bool selected)
{
    if (index < 0 || index >= m_thumbnailLabels.size())
        return;
    m_thumbnailLabels.at(index)->setStyleSheet(
        selected ? QStringLiteral("QLabel { border: 2px solid %1; background-color: %2; }")
                       .arg(GlobalStyles::COLOR_ACCENT_BLUE, GlobalStyles::COLOR_BG_SIDEBAR)
                 : QStringLiteral("QLabel { border: 1px solid %1; background-color: %2; }")
                       .arg(GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_BG_INPUT));
}

// Clicks keep a single selection: with 0 selected, clicking 2 leaves only 2, and clicking 2 again
// leaves none. Just the labels concerned are restyled, with no grid rebuild, so the clicked label
// survives its own event.
void ImageStorageWidget::toggleThumbnailSelection(int index)
{
    if (m_selectedIndices.contains(index)) {
        m_selectedIndices.clear();
        styleThumbnail(index, false);
    } else {
        // The old marks are taken off while the set still names them; the next step overwrites it.
        for (int selected : std::as_const(m_selectedIndices))
            styleThumbnail(selected, false);
        m_selectedIndices = {index};
        styleThumbnail(index, true);
    }
    updateInfoLabel();
}

// ---------------------------------------------------------------------------------------------
// Mouse, menu, viewer, requests

bool ImageStorageWidget::eventFilter(QObject* watched, QEvent* event)
{
    auto* label = qobject_cast<QLabel*>(watched);
    // Lets through events of labels that an earlier rebuild has already replaced, whose position
    // no longer means anything.
    if (!label || !m_thumbnailLabels.contains(label))
        return QWidget::eventFilter(watched, event);
    const int index = label->property(kIndexProperty).toInt();
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            toggleThumbnailSelection(index);
            // Sent after the toggle, so a listener that asks for the selection gets the new state.
            Q_EMIT imageClicked(index);
            return true;
        }
        if (mouse->button() == Qt::RightButton) {
            showContextMenu(index, mouse->globalPosition().toPoint());
            // The menu may have removed the image and rebuilt the grid by now, so the label must
            // not be used after it returns.
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        // Qt delivers the first press of a double click as an ordinary press, so the selection has
        // already been toggled once when this arrives.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            Q_EMIT imageDoubleClicked(index);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ImageStorageWidget::showContextMenu(int index, const QPoint& globalPos)
{
    QMenu menu(this);
    menu.setStyleSheet(QStringLiteral("QMenu { background-color: %1; color: white; border: 1px solid %2; }"
                                      "QMenu::item { padding: 5px 20px; }"
                                      "QMenu::item:selected { background-color: %3; }"
                                      "QMenu::separator { height: 1px; background: %2; margin: 3px 5px; }")
                           .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_LIGHT,
                                GlobalStyles::COLOR_ACCENT_BLUE));
    QAction* view = menu.addAction(QStringLiteral("查看大图"));
    QAction* exportPng = menu.addAction(QStringLiteral("导出为PNG"));
    menu.addSeparator();
    // Acts on the whole list, whichever thumbnail was clicked, which is why the entry shows the
    // total.
    QAction* convert = menu.addAction(QStringLiteral("转为序列 (全部%1张)").arg(imageCount()));
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("删除"));
    // Blocks in its own event loop, during which the list can change, so the position is checked
    // again afterwards. Closing the menu without a choice gives null.
    QAction* chosen = menu.exec(globalPos);
    if (!chosen || index < 0 || index >= imageCount())
        return;
    if (chosen == view)
        Q_EMIT imageDoubleClicked(index);
    else if (chosen == exportPng)
        Q_EMIT exportRequested({m_storedImages.at(index)});
    else if (chosen == convert)
        Q_EMIT convertToSeriesRequested(m_storedImages);
    else if (chosen == remove)
        removeImage(index);
}

// Opens the viewer on the full list whichever image was double-clicked, and blocks until it
// closes. Leaving it without accepting or converting keeps the list and the selection as they
// were.
void ImageStorageWidget::onImageDoubleClicked(int /*index*/)
{
    if (m_storedImages.isEmpty())
        return;
    ImageStorageViewerDialog dialog(m_storedImages, this);
    // The viewer also accepts after asking for a conversion. Without this flag the accepted branch
    // below would store its list a second time and bring back images the receiver had just
    // removed.
    bool converted = false;
    // A conversion asked in the viewer hands on the viewer's list. The area takes that list first
    // (as on "完成"), so a cancelled or failed conversion loses nothing; images leave only when
    // the receiver removes what it converted.
    connect(&dialog, &ImageStorageViewerDialog::convertToSeriesRequested, this,
            [this, &converted](const QList<ImageStorageWidget::StoredImage>& images) {
                converted = true;
                m_storedImages = images;
                // The viewer may have reordered or deleted images, so the old positions could now
                // name different ones.
                m_selectedIndices.clear();
                updateThumbnails();
                updateInfoLabel();
                // Emitted after the storage, grid and header are up to date, so a receiver that
                // removes images right away works on the same list it was handed.
                Q_EMIT convertToSeriesRequested(images);
            });
    if (dialog.exec() == QDialog::Accepted && !converted) {
        m_storedImages = dialog.getReorderedImages();
        m_selectedIndices.clear();
        updateThumbnails();
        updateInfoLabel();
    }
}

// Hands over the whole list, whatever is selected, and leaves the storage untouched.
void ImageStorageWidget::onConvertToSeriesClicked()
{
    if (!m_storedImages.isEmpty())
        Q_EMIT convertToSeriesRequested(m_storedImages);
}
