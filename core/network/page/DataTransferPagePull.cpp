// DataTransferPage: pulling a series, the page lock, progress, the image table and thumbnails,
// double clicks.
#include "DataTransferPage.h"
#include "TableColumnFit.h"

#include "database/AsyncImageLoader.h"
#include "database/DataManager.h"
#include "database/DicomDisplayText.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "network/NetworkClientManager.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

} // namespace

// Sets the same enabled state on each listed control for the lock and its release, so the two stay
// mirror images; a control added here is covered by both. The image table is not in the list and
// stays usable during a pull. The casts give the braced list one element type, without which the
// loop would not compile.
void DataTransferPage::setPageControlsEnabled(bool enabled)
{
    for (QWidget* widget : {static_cast<QWidget*>(peerCombo), static_cast<QWidget*>(modalityCombo),
                            static_cast<QWidget*>(timeRangeCombo), static_cast<QWidget*>(queryButton),
                            static_cast<QWidget*>(testButton), static_cast<QWidget*>(exitButton),
                            static_cast<QWidget*>(filterEdit), static_cast<QWidget*>(studyTable),
                            static_cast<QWidget*>(seriesTable)})
        widget->setEnabled(enabled);
}

// Takes the page lock before a retrieval request is emitted. It must be paired with
// enablePageInteraction, which the completion and error handlers call; otherwise the controls stay
// disabled and pullLocked stays true.
void DataTransferPage::disablePageInteraction()
{
    setPageControlsEnabled(false);
    pullLocked = true;
    // The lock covers the whole page, so each series waiting as NotPulled reads as Pulling, not
    // just the requested one. With A Pulled, B and C NotPulled and B requested, A stays Pulled
    // while B and C become Pulling. Once B completes, it is Pulled and C goes back to NotPulled.
    for (auto it = pullStates.begin(); it != pullStates.end(); ++it) {
        if (it.value() == NotPulled)
            it.value() = Pulling;
    }
    // The range is fixed at 0 to 100 because the progress handlers set a percentage, not an image
    // count.
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
}

// Releases the lock and turns every remaining Pulling entry back into NotPulled, which lets a
// failed series be requested again. A series that has arrived must therefore be marked Pulled
// before this runs.
void DataTransferPage::enablePageInteraction()
{
    setPageControlsEnabled(true);
    pullLocked = false;
    for (auto it = pullStates.begin(); it != pullStates.end(); ++it) {
        if (it.value() == Pulling)
            it.value() = NotPulled;
    }
}

// Decides what a click on a series does: report a running pull, show images already held, or
// request a retrieval. Each check that can turn the click away comes before the image table is
// emptied and the page locked, so an early return leaves both as they were.
void DataTransferPage::onSeriesItemClicked(int row, int /*column*/)
{
    // While a pull runs the box also offers to cancel it: the retrieval sends a C-CANCEL, ends
    // with its failure and releases the page.
    const auto busy = [this] {
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("正在拉取序列数据，请稍候..."),
                        QMessageBox::Ok, this);
        QPushButton* cancelPull = box.addButton(QStringLiteral("取消拉取"), QMessageBox::ActionRole);
        box.exec();
        // exec() runs its own event loop, so the pull can finish or fail while the box is open.
        // Testing pullLocked again keeps a late click from cancelling when nothing is running.
        if (box.clickedButton() == cancelPull && pullLocked) {
            NetworkClientManager::instance()->cancelRequests();
            updateStatus(QStringLiteral("正在取消拉取..."));
        }
    };
    if (pullLocked) {
        busy();
        return;
    }
    if (row < 0 || row >= seriesTable->rowCount())
        return;
    const QString seriesUid =
        rowUid(seriesTable, row, QStringLiteral("无法获取序列信息"), QStringLiteral("无效的序列ID"));
    if (seriesUid.isEmpty())
        return;
    if (pullStates.contains(seriesUid)) {
        const SeriesPullState state = pullStates.value(seriesUid);
        if (state == Pulling) {
            busy();
            return;
        }
        // A Pulled series is shown again from the database without a network request, so the
        // question about pulling again is reached only for a series not marked Pulled.
        if (state == Pulled) {
            handleSeriesRetrieveCompleted(seriesUid);
            return;
        }
    }

    DataManager* data = DataManager::instance();
    // The database can hold a series this page has no Pulled entry for, so it is asked separately
    // from pullStates.
    if (data->seriesExists(seriesUid)) {
        QMessageBox box(this);
        box.setWindowTitle(QStringLiteral("序列已存在"));
        box.setIcon(QMessageBox::Question);
        box.setText(QStringLiteral("该序列在本地数据库中已存在。\n\n显示本地数据：直接查看本地序列数据\n"
                                   "重新拉取：从服务器再次拉取该序列，收到的图像逐张替换本地的同一图像；"
                                   "本地数据不会先被删除，拉取失败时保持不变\n\n"));
        QPushButton* showLocal = box.addButton(QStringLiteral("显示本地数据"), QMessageBox::AcceptRole);
        QPushButton* pullAgain = box.addButton(QStringLiteral("重新拉取"), QMessageBox::DestructiveRole);
        box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == showLocal) {
            pullStates.insert(seriesUid, Pulled);
            handleSeriesRetrieveCompleted(seriesUid);
            return;
        }
        // Cancelling or closing the box ends here; only an explicit choice to pull again goes on.
        if (box.clickedButton() != pullAgain)
            return;
        // The local copy stays until the new one has arrived: the retrieval replaces each
        // instance's file and row as it comes, and a failed pull leaves the local series as it
        // was (and its row in the filtered tables).
        log(LogManager::Info, QStringLiteral("用户选择重新拉取序列，本地数据在新数据到达时替换: %1").arg(seriesUid));
    }

    // The retrieval request carries the study UID as well as the series UID, so a study row must
    // be current.
    const int studyRow = studyTable->currentRow();
    if (studyRow < 0) {
        updateStatus(QStringLiteral("请先选择一个检查"));
        return;
    }
    const QString studyUid =
        rowUid(studyTable, studyRow, QStringLiteral("无法获取检查信息"), QStringLiteral("无效的检查ID"));
    if (studyUid.isEmpty())
        return;
    QString aeTitle;
    QString ip;
    int port = 0;
    if (!readPeer(&aeTitle, &ip, &port))
        return;
    const QString localAeTitle = GlobalConfig::instance()->getLocalAETitle();

    imageTable->setRowCount(0);
    // The lock comes before the signal: a directly connected receiver could report failure during
    // the emit, and locking afterwards would then leave the page locked with no pull to release
    // it.
    disablePageInteraction();
    // The lock only changes entries already in the map, so the requested series is entered here in
    // case it had none.
    pullStates.insert(seriesUid, Pulling);
    // Any setting other than RETRIEVE_C_GET takes the C-MOVE path.
    if (GlobalConfig::instance()->getRetrieveProtocol() == RETRIEVE_C_GET) {
        updateStatus(QStringLiteral("正在使用GET方式拉取序列数据..."));
        Q_EMIT getSeriesRequested(aeTitle, ip, port, seriesUid, studyUid, localAeTitle);
    } else {
        updateStatus(QStringLiteral("正在使用MOVE方式拉取序列数据..."));
        Q_EMIT moveSeriesRequested(aeTitle, ip, port, seriesUid, studyUid, localAeTitle);
    }
}

void DataTransferPage::onMoveProgressUpdated(int processed, int total)
{
    // A total of zero would divide by zero below; such a report leaves the bar and status as they
    // are.
    if (total <= 0)
        return;
    // Integer division rounds down: 37 of 120 gives 3700 / 120 = 30.
    progressBar->setValue(processed * 100 / total);
    updateStatus(QStringLiteral("正在拉取序列数据... (%1/%2)").arg(processed).arg(total));
}

void DataTransferPage::onGetProgressUpdated(int processed, int total)
{
    onMoveProgressUpdated(processed, total);
}

// The client's reason (with the peer's counts where it gave any) goes on the status line: an
// archive that holds nothing of the series is no network failure.
void DataTransferPage::handleMoveError(QString error)
{
    // Besides unlocking, this resets the failed series to NotPulled, so the next click can request
    // it again.
    enablePageInteraction();
    progressBar->setValue(0);
    updateStatus(QStringLiteral("序列拉取失败: ") + error);
}

void DataTransferPage::handleGetError(QString error)
{
    enablePageInteraction();
    progressBar->setValue(0);
    updateStatus(QStringLiteral("序列获取失败: ") + error);
}

// Ends a successful pull and also serves onSeriesItemClicked for a series already held locally. It
// rebuilds the image table from the database; a series without images gives an empty table and a
// count of 0.
void DataTransferPage::handleSeriesRetrieveCompleted(const QString& seriesInstanceUID)
{
    // Must precede enablePageInteraction, which would otherwise reset this series from Pulling to
    // NotPulled and make the double-click handlers refuse to open it.
    pullStates.insert(seriesInstanceUID, Pulled);
    enablePageInteraction();
    imageGroup->show();
    imageTable->setRowCount(0);

    QList<Images> images = DataManager::instance()->getImagesList(seriesInstanceUID);
    // Sorting has to be finished before the rows are filled, because each thumbnail request
    // carries its row number as the place where the picture will land.
    std::sort(images.begin(), images.end(), lessByInstanceNumber);

    // Requests of an earlier filling are dropped; one already being made still arrives, under
    // the old tag, and is ignored.
    imageLoader->clearTasks();
    if (thumbnailTag)
        thumbnailTag->deleteLater();
    // The old tag is only deleted later, so it still exists while this one is allocated and the
    // two addresses differ. onThumbnailLoaded relies on that to tell the fillings apart.
    thumbnailTag = new QObject(this);

    imageTable->setUpdatesEnabled(false);
    imageTable->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    imageTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    imageTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    imageTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    imageTable->setIconSize(QSize(100, 100));
    imageTable->setColumnCount(7);
    imageTable->setHorizontalHeaderLabels({QStringLiteral("图像"), QStringLiteral("序列号"), QStringLiteral("图像号"),
                                           QStringLiteral("类别"), QStringLiteral("拍摄日期"),
                                           QStringLiteral("拍摄时间"), QStringLiteral("图片途径")});
    imageTable->setRowCount(int(images.size()));
    const bool useStoredThumbnails = GlobalConfig::instance()->isThumbnailGenerationEnabled();
    for (int row = 0; row < images.size(); ++row) {
        const Images& image = images[row];
        auto* picture = new QTableWidgetItem(QStringLiteral("加载中..."));
        picture->setTextAlignment(Qt::AlignCenter);
        picture->setData(Qt::UserRole, image.filePath);
        imageTable->setItem(row, 0, picture);
        // The series number, with the series UID kept for double clicks and shown as tool tip.
        auto* series = new QTableWidgetItem(image.seriesNumber);
        series->setData(Qt::UserRole, image.seriesId);
        series->setToolTip(QStringLiteral("序列UID: %1").arg(image.seriesId));
        imageTable->setItem(row, 1, series);
        imageTable->setItem(row, 2, new QTableWidgetItem(image.instanceNumber));
        imageTable->setItem(row, 3, new QTableWidgetItem(image.modality));
        // Acquisition date and time, else the content's, as the data page shows them.
        imageTable->setItem(row, 4, new QTableWidgetItem(DicomDisplayText::dateText(
                                        image.acquisitionDate.trimmed().isEmpty() ? image.contentDate
                                                                                  : image.acquisitionDate)));
        imageTable->setItem(row, 5, new QTableWidgetItem(DicomDisplayText::timeText(
                                        image.acquisitionTime.trimmed().isEmpty() ? image.contentTime
                                                                                  : image.acquisitionTime)));
        auto* path = new QTableWidgetItem(image.filePath);
        path->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        path->setToolTip(image.filePath);
        imageTable->setItem(row, 6, path);
        imageLoader->addTask(image.filePath, QSize(100, 100), row, 0, thumbnailTag, useStoredThumbnails);
    }
    imageTable->setUpdatesEnabled(true);
    // Pictures are requested at 100 by 100, so 104 leaves 4 pixels to spare in the column width
    // and row height.
    imageTable->setColumnWidth(0, 104);
    imageTable->horizontalHeader()->setMinimumSectionSize(104);
    for (int row = 0; row < imageTable->rowCount(); ++row)
        imageTable->setRowHeight(row, 104);
    imageColumns->fit();

    const QString text = QStringLiteral("序列拉取完成，共加载 %1 张图像").arg(images.size());
    updateStatus(text);
    progressBar->setValue(100);
    log(LogManager::Info, text);
    // This runs each time a series is shown; without the unique connection, every showing would
    // add another call of the slot per update.
    connect(DataManager::instance(), &DataManager::dataUpdated, this, &DataTransferPage::onImageDataUpdated,
            Qt::UniqueConnection);
}

void DataTransferPage::onThumbnailLoaded(QPixmap pixmap, int row, int col, QObject* receiver)
{
    // The tag is compared by address and never dereferenced. The null test matters because
    // thumbnailTag is itself null before the first filling, and two nulls would match.
    if (!receiver || receiver != thumbnailTag.data())
        return;
    if (row < 0 || row >= imageTable->rowCount())
        return;
    QTableWidgetItem* item = imageTable->item(row, col);
    if (!item)
        return;
    item->setData(Qt::DecorationRole, pixmap);
    item->setText(QString());
}

void DataTransferPage::onSeriesTableDoubleClicked(QTableWidgetItem* item)
{
    if (!item || item->row() < 0 || item->row() >= seriesTable->rowCount())
        return;
    const QTableWidgetItem* header = seriesTable->verticalHeaderItem(item->row());
    const QString uid = header ? header->data(Qt::UserRole).toString() : QString();
    if (pullStates.contains(uid) && pullStates.value(uid) == Pulled)
        Q_EMIT open2DViewerRequested(uid);
    else
        log(LogManager::Info, QStringLiteral("双击未拉取完成的序列: %1").arg(uid));
}

void DataTransferPage::onImagesTableDoubleClicked(QTableWidgetItem* item)
{
    if (!item || item->row() < 0 || item->row() >= imageTable->rowCount())
        return;
    // Column 1 holds the series UID under UserRole; in column 0 the same role holds the file path,
    // so the clicked cell itself cannot be used.
    const QTableWidgetItem* cell = imageTable->item(item->row(), 1);
    const QString uid = cell ? cell->data(Qt::UserRole).toString() : QString();
    if (pullStates.contains(uid) && pullStates.value(uid) == Pulled)
        Q_EMIT open2DViewerRequested(uid);
    else
        log(LogManager::Info, QStringLiteral("双击未拉取完成的图像所属序列: %1").arg(uid));
}

void DataTransferPage::onDataUpdated()
{
    if (imageGroup->isVisible())
        log(LogManager::Info, QStringLiteral("数据已更新，网络数据页面收到通知"));
}

// Only logs the update; the image table keeps its rows until a series is shown again or a new pull
// empties it.
void DataTransferPage::onImageDataUpdated()
{
    log(LogManager::Info, QStringLiteral("图像数据已更新"));
}
