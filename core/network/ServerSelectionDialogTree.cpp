// ServerSelectionDialog: the image tree (rows, order, check states, pre-selection, the count
// that gates "发送", the returned files) and its lazy thumbnails.
#include "ServerSelectionDialog.h"

#include "database/DataManager.h"
#include "database/IndependentThumbnailLoader.h"
#include "database/Series.h"
#include "foundation/LogManager.h"

#include <QBrush>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace {

// Item data roles of the tree's rows.
constexpr int kKindRole = Qt::UserRole;          // "series" or "image"
constexpr int kKeyRole = Qt::UserRole + 1;       // series UID (series row), file path (image row)
constexpr int kSeriesRole = Qt::UserRole + 2;    // image row: its series UID
// One role with two meanings, so check the row's kind before reading it: row number 3 of an image
// read with toBool would come out true.
constexpr int kNumberRole = Qt::UserRole + 3;    // series row: derived flag; image row: row number
constexpr int kNameRole = Qt::UserRole + 4;      // series row: display name

// Spreads the requests so that a large study does not block the window: 25 images are requested in
// ticks of 10, 10 and 5.
constexpr int kThumbnailsPerTick = 10;
constexpr int kThumbnailTickMs = 10;
constexpr int kThumbnailSide = 64;

const QString kSeriesKind = QStringLiteral("series");
const QString kImageKind = QStringLiteral("image");

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

// Accepts null, which lets callers pass a parent or lookup result unchecked. A row without a kind
// is neither series nor image.
bool isSeriesRow(const QTreeWidgetItem* item)
{
    return item && item->data(0, kKindRole).toString() == kSeriesKind;
}

bool isImageRow(const QTreeWidgetItem* item)
{
    return item && item->data(0, kKindRole).toString() == kImageKind;
}

} // namespace

// Rebuilds the tree from scratch: it picks the study's images, groups them by series, sorts each
// group and then creates the rows. Rows start unchecked; selectDefaultItems sets the checks
// afterwards.
void ServerSelectionDialog::populateImageList()
{
    m_updatingChecks = true; // building rows is no user check
    m_imageTree->clear();
    // The maps hold plain pointers to items that clear has just deleted, so they must be emptied
    // along with the tree.
    m_seriesItems.clear();
    m_imageItems.clear();
    m_updatingChecks = false;
    // Tested after the clearing, so a missing study leaves an empty tree instead of old rows.
    if (m_studyId.isEmpty() || !m_dataManager) {
        log(LogManager::Warning, QStringLiteral("ServerSelectionDialog: populateImageList - studyId为空或dataManager无效"));
        return;
    }
    // Queued tasks carry row numbers of the old tree, and their pictures could land on the wrong
    // rows of the new one.
    m_thumbnailLoader->clearTasks();
    m_lazyLoadTimer->stop();
    m_nextThumbnailIndex = 0;

    const QList<Images> all = m_dataManager->getImagesList();
    log(LogManager::Info, QStringLiteral("ServerSelectionDialog: populateImageList - 获取到%1个图像").arg(all.size()));
    m_studyImages.clear();
    for (const Images& image : all) {
        if (image.studyId == m_studyId)
            m_studyImages.append(image);
    }
    // A study that is only in the temporary data (loaded, not imported) is offered from there.
    if (m_studyImages.isEmpty()) {
        for (const Images& image : m_dataManager->getTempImagesList()) {
            if (image.studyId == m_studyId)
                m_studyImages.append(image);
        }
    }
    log(LogManager::Info, QStringLiteral("ServerSelectionDialog: populateImageList - 过滤后得到%1个属于studyId=%2的图像")
                              .arg(m_studyImages.size())
                              .arg(m_studyId));

    // A QMap iterates by key, which gives the series order. Keys compare as text, so "1.10" comes
    // before "1.9".
    QMap<QString, QList<Images>> groups;
    for (const Images& image : std::as_const(m_studyImages))
        groups[image.seriesId].append(image);
    QHash<QString, bool> derived;
    for (const Series& series : m_dataManager->getSeriesList())
        derived.insert(series.seriesId, series.isDerived);
    // Runs second, and insert overwrites, so for a series found in both lists the flag from the
    // temporary data counts.
    for (const Series& series : m_dataManager->getTempSeriesList())
        derived.insert(series.seriesId, series.isDerived);

    // Creating rows and setting their checks raises itemChanged; the flag keeps onTreeItemChanged
    // from working on half-built series.
    m_updatingChecks = true;
    // Runs on across series: with 3 and 2 images the rows are 0 to 2 and 3 to 4. The number is the
    // key in m_imageItems and the row sent with each thumbnail request.
    int row = 0;
    const QBrush seriesBackground(QColor(230, 235, 245));
    for (auto group = groups.begin(); group != groups.end(); ++group) {
        QList<Images>& images = group.value();
        std::sort(images.begin(), images.end(), lessByInstanceNumber);
        // A group is created only by appending an image to it, so it is never empty here. The
        // reference is taken after the sort, so it is the first image in display order.
        const Images& first = images.first();
        // Falls back to the series UID so that a row without a description can still be told
        // apart.
        const QString name = first.seriesDescription.isEmpty() ? group.key() : first.seriesDescription;

        auto* seriesItem = new QTreeWidgetItem(m_imageTree);
        // No auto-tristate flag, so Qt does not pass checks between parent and children;
        // updateChildCheckState and updateParentCheckState do that.
        seriesItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        seriesItem->setCheckState(0, Qt::Unchecked);
        seriesItem->setData(0, kKindRole, kSeriesKind);
        seriesItem->setData(0, kKeyRole, group.key());
        // A series in neither list counts as not derived.
        seriesItem->setData(0, kNumberRole, derived.value(group.key(), false));
        seriesItem->setData(0, kNameRole, name);
        seriesItem->setText(3, first.modality);
        QFont bold = seriesItem->font(2);
        bold.setWeight(QFont::Bold);
        seriesItem->setFont(2, bold);
        for (int column = 0; column < 4; ++column)
            seriesItem->setBackground(column, seriesBackground);
        seriesItem->setSizeHint(0, QSize(80, 32));
        m_seriesItems.insert(group.key(), seriesItem);

        for (const Images& image : std::as_const(images)) {
            auto* imageItem = new QTreeWidgetItem(seriesItem);
            imageItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            imageItem->setCheckState(0, Qt::Unchecked);
            imageItem->setData(0, kKindRole, kImageKind);
            imageItem->setData(0, kKeyRole, image.filePath);
            imageItem->setData(0, kSeriesRole, image.seriesId);
            imageItem->setData(0, kNumberRole, row);
            imageItem->setText(2, QStringLiteral("    图像 #%1").arg(image.instanceNumber));
            // Also serves as data: selectDefaultItems compares this text with the target for
            // SendImages, so it must stay the bare UID.
            imageItem->setText(3, image.sopInstanceUid);
            imageItem->setSizeHint(0, QSize(80, 70));
            m_imageItems.insert(row, imageItem);
            ++row;
        }
        // Expanded once its images exist, so the text counts them.
        seriesItem->setExpanded(true);
        updateSeriesRowText(seriesItem);
    }
    m_updatingChecks = false;

    if (!m_imageItems.isEmpty()) {
        m_nextThumbnailIndex = 0;
        // The constructor checks the default images before the first tick can arrive, so
        // thumbnails never delay the pre-selection.
        m_lazyLoadTimer->start(kThumbnailTickMs);
    }
    log(LogManager::Info, QStringLiteral("ServerSelectionDialog: 创建了%1个序列节点，共%2个图像")
                              .arg(m_seriesItems.size())
                              .arg(m_studyImages.size()));
}

// Also the slot for itemExpanded and itemCollapsed. An open series named CT with 3 images reads "▼
// CT (3张图像)".
void ServerSelectionDialog::updateSeriesRowText(QTreeWidgetItem* item)
{
    if (!isSeriesRow(item))
        return;
    const QString arrow = item->isExpanded() ? QStringLiteral("▼") : QStringLiteral("▶");
    item->setText(2, QStringLiteral("%1 %2 (%3张图像)")
                         .arg(arrow, item->data(0, kNameRole).toString())
                         .arg(item->childCount()));
}

// One timer tick: requests the next slice of rows and moves m_nextThumbnailIndex past it. With 25
// rows the slices are 0 to 9, 10 to 19 and 20 to 24, and the third also stops the timer.
void ServerSelectionDialog::loadNextBatch()
{
    if (m_hidden || m_closing) {
        m_lazyLoadTimer->stop();
        return;
    }
    const int count = int(m_imageItems.size());
    if (m_nextThumbnailIndex >= count) {
        m_lazyLoadTimer->stop();
        return;
    }
    const int end = std::min(m_nextThumbnailIndex + kThumbnailsPerTick, count);
    // QMap keys come in ascending order, so previews are requested from the top of the tree
    // downwards.
    const QList<int> rows = m_imageItems.keys();
    for (int i = m_nextThumbnailIndex; i < end; ++i) {
        if (m_closing) {
            m_lazyLoadTimer->stop();
            return;
        }
        // An image without a file path gets no request, so its preview cell stays empty.
        const QString filePath = m_imageItems.value(rows[i])->data(0, kKeyRole).toString();
        if (!filePath.isEmpty())
            m_thumbnailLoader->addTask(filePath, QSize(kThumbnailSide, kThumbnailSide), rows[i], 1, this, true);
    }
    m_nextThumbnailIndex = end;
    if (end >= count)
        m_lazyLoadTimer->stop();
}

void ServerSelectionDialog::onThumbnailLoaded(const QPixmap& pixmap, int row, int /*col*/, QObject* /*receiver*/)
{
    // Results can still arrive after the dialog was closed, when there is nothing left to show
    // them in.
    if (m_hidden || m_closing)
        return;
    // The row number is looked up in the current map, and one that no longer exists is ignored.
    QTreeWidgetItem* item = m_imageItems.value(row, nullptr);
    if (!item)
        return;
    // A null pixmap means there is no picture, and the row says so in words. Otherwise the picture
    // is fitted into the square with its proportions kept: 512 x 256 becomes 64 x 32.
    if (pixmap.isNull())
        item->setText(1, tr("无预览"));
    else
        item->setIcon(1, QIcon(pixmap.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Keeps series and image checks in step after a user click: a series passes its state down, an
// image has its series worked out again.
void ServerSelectionDialog::onTreeItemChanged(QTreeWidgetItem* item, int column)
{
    // Icons in column 1 and texts in column 2 raise the same signal, and only column 0 holds check
    // boxes.
    if (column != 0 || m_updatingChecks)
        return;
    // The setCheckState calls below raise itemChanged again. Without the flag each changed child
    // would re-enter this slot and recompute its series and the count.
    m_updatingChecks = true;
    if (isSeriesRow(item))
        updateChildCheckState(item, item->checkState(0));
    else if (isImageRow(item))
        updateParentCheckState(item->parent());
    m_updatingChecks = false;
    updateSelectionCount();
}

// A click on a partly checked series turns it fully checked, as the rows have no user-tristate
// flag, so the children receive either Checked or Unchecked.
void ServerSelectionDialog::updateChildCheckState(QTreeWidgetItem* item, Qt::CheckState state)
{
    if (!item)
        return;
    for (int i = 0; i < item->childCount(); ++i)
        item->child(i)->setCheckState(0, state);
}

// Derives the series state from its images: with 3 images of which 2 are checked, neither total
// reaches 3 and the row becomes partly checked.
void ServerSelectionDialog::updateParentCheckState(QTreeWidgetItem* item)
{
    if (!item || item->childCount() == 0)
        return;
    int checked = 0;
    int unchecked = 0;
    for (int i = 0; i < item->childCount(); ++i) {
        const Qt::CheckState state = item->child(i)->checkState(0);
        checked += state == Qt::Checked ? 1 : 0;
        unchecked += state == Qt::Unchecked ? 1 : 0;
    }
    if (checked == item->childCount())
        item->setCheckState(0, Qt::Checked);
    else if (unchecked == item->childCount())
        item->setCheckState(0, Qt::Unchecked);
    else
        item->setCheckState(0, Qt::PartiallyChecked);
}

void ServerSelectionDialog::setAllCheckStates(Qt::CheckState state)
{
    m_updatingChecks = true;
    // Visits series rows as well as images, so they all end in the same state and no parent has to
    // be worked out.
    for (QTreeWidgetItemIterator it(m_imageTree); *it; ++it)
        (*it)->setCheckState(0, state);
    m_updatingChecks = false;
    // Called once after the loop, because the handler that normally does it was held off.
    updateSelectionCount();
}

void ServerSelectionDialog::onSelectAllClicked()
{
    setAllCheckStates(Qt::Checked);
}

void ServerSelectionDialog::onDeselectAllClicked()
{
    setAllCheckStates(Qt::Unchecked);
}

void ServerSelectionDialog::onExpandAllClicked()
{
    m_imageTree->expandAll();
}

void ServerSelectionDialog::onCollapseAllClicked()
{
    m_imageTree->collapseAll();
}

// Checks only image rows and derives the series rows from them. A target that matches nothing
// leaves everything unchecked, and the send button stays disabled.
void ServerSelectionDialog::selectDefaultItems()
{
    log(LogManager::Info, QStringLiteral("ServerSelectionDialog: selectDefaultItems - sendType=%1, targetId=%2")
                              .arg(int(m_sendType))
                              .arg(m_targetId));
    m_updatingChecks = true;
    for (QTreeWidgetItemIterator it(m_imageTree); *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (!isImageRow(item))
            continue;
        bool check = false;
        switch (m_sendType) {
        case SendStudy:
            check = true;
            break;
        case SendSeries:
            check = item->data(0, kSeriesRole).toString() == m_targetId;
            break;
        case SendImages:
            check = item->text(3) == m_targetId;
            break;
        case SendDerivedSeries:
            // Reads the flag stored on the series row. The target id plays no part in this case.
            check = item->parent() && item->parent()->data(0, kNumberRole).toBool();
            break;
        }
        if (check)
            item->setCheckState(0, Qt::Checked);
    }
    // Done once per series after all images are set, since the change handler is held off during
    // the loop.
    for (QTreeWidgetItem* series : std::as_const(m_seriesItems))
        updateParentCheckState(series);
    m_updatingChecks = false;
    updateSelectionCount();
}

int ServerSelectionDialog::getSelectedImageCount() const
{
    int count = 0;
    // Goes through the image map, so checked series rows do not add to the number.
    for (const QTreeWidgetItem* item : m_imageItems)
        count += item->checkState(0) == Qt::Checked ? 1 : 0;
    return count;
}

// Called after check changes and when a peer is chosen, so either order of choosing works: 5
// checked images without a peer still leave sending disabled.
void ServerSelectionDialog::updateSelectionCount()
{
    const int count = getSelectedImageCount();
    m_countLabel->setText(tr("已选择 %1 个图像").arg(count));
    log(LogManager::Debug, QStringLiteral("ServerSelectionDialog: updateSelectionCount - 当前选中%1个图像").arg(count));
    m_sendButton->setEnabled(count > 0 && m_serverSelected);
}

QList<QString> ServerSelectionDialog::getSelectedImageFiles() const
{
    QList<QString> files;
    // The iterator visits a series and then its children, so the files come out in the order
    // shown. The checks are read from the live tree, so the dialog object must still exist when
    // the opener asks.
    for (QTreeWidgetItemIterator it(m_imageTree); *it; ++it) {
        const QTreeWidgetItem* item = *it;
        if (!isImageRow(item) || item->checkState(0) != Qt::Checked)
            continue;
        const QString path = item->data(0, kKeyRole).toString();
        if (!path.isEmpty())
            files.append(path);
    }
    return files;
}
