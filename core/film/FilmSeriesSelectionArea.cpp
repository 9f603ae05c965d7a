/*
 * Shows the images of one series of a study as a grid of thumbnails and hands the chosen ones out
 * as datasets. loadStudy and data updates lead to loadSeriesList, which settles currentSeriesId
 * and calls loadThumbnailsForSeries; that empties the grid, creates placeholders and schedules
 * their rendering in the event loop. Position j means the same image in thumbnails, shownImages
 * and the selection, so the three are cleared together. The thumbnails' own flags decide the
 * selection, and rebuildSelection copies them into the list. Datasets are read from file on demand
 * and belong to whoever receives them.
 */
#include "FilmSeriesSelectionArea.h"

#include "FilmSelectableThumbnail.h"

#include "data/DBDataset.h"
#include "database/DataManager.h"
#include "foundation/GlobalStyles.h"
#include "staging/SeriesSelectorWidget.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <exception>

namespace {

// Thumbnails fill the grid row by row, this many to a row.
constexpr int kColumns = 3;
// Gap between two renderings, which leaves the event loop time for input and painting while a long
// series fills in.
constexpr int kRenderSpacingMs = 50;
constexpr int kSeriesIconSide = 60;
// Equals the side of the picture label in FilmSelectableThumbnail, so its own scaling finds
// nothing left to shrink.
constexpr int kThumbnailSide = 96;

// The image's own window (and the middle of its value range when it has none): a fixed CT window
// leaves MR and radiographs white or black.
QImage renderOwnWindow(const QString& path)
{
    return DBDataset::GenerateQImageFromDicom(path, 0.0, -1.0, false);
}

bool isExistingFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// A new dataset over the file's header; element values longer than 4096 bytes (the pixel data)
// stay in the file until they are read. Null when the file is missing or does not parse.
DBDataset* loadDatasetFromFile(const QString& path)
{
    if (!isExistingFile(path))
        return nullptr;
    try {
        DcmFileFormat fileFormat;
        const OFCondition status = fileFormat.loadFile(QFile::encodeName(path).constData(), EXS_Unknown,
                                                       EGL_noChange, 4096, ERM_autoDetect);
        if (status.bad()) {
            qWarning() << "Failed to load DICOM file:" << path;
            return nullptr;
        }
        DcmDataset* dataset = fileFormat.getDataset();
        if (!dataset) {
            qWarning() << "No dataset in file:" << path;
            return nullptr;
        }
        // fileFormat owns its dataset and deletes it on leaving this function, so the result gets
        // a copy. The caller owns the returned object.
        return new DBDataset(new DcmDataset(*dataset), path);
    } catch (const std::exception&) {
        qWarning() << "Exception while loading:" << path;
        return nullptr;
    }
}

// Stored series come before temporary ones; loadSeriesList keeps this order, so it also decides
// which series counts as the first.
QList<Series> allSeries(DataManager* manager)
{
    QList<Series> list = manager->getSeriesList();
    list += manager->getTempSeriesList();
    return list;
}

// The temporary list is asked only when the stored one has no images for the series; the two are
// never merged.
QList<Images> imagesOfSeries(DataManager* manager, const QString& seriesId)
{
    QList<Images> images = manager->getImagesList(seriesId);
    if (images.isEmpty())
        images = manager->getTempImagesList(seriesId);
    return images;
}

} // namespace

// The widgets have to exist before setupConnections can connect their signals.
FilmSeriesSelectionArea::FilmSeriesSelectionArea(QWidget* parent)
    : QWidget(parent)
{
    setupUI();
    setupConnections();
}

FilmSeriesSelectionArea::~FilmSeriesSelectionArea()
{
    // Only thumbnails still in the grid are in this list; those removed by clearThumbnails have
    // their own deferred deletion. Deleting a child also takes it out of its parent, so the base
    // destructor does not meet it again.
    qDeleteAll(thumbnails);
    thumbnails.clear();
}

void FilmSeriesSelectionArea::setupUI()
{
    // Without this attribute a QWidget subclass does not paint the background given in its style
    // sheet.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);

    auto* topArea = new QWidget(this);
    topArea->setFixedHeight(80);
    topArea->setStyleSheet(QStringLiteral("QWidget { background-color: %1; border-bottom: 1px solid %2; }")
                               .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK));
    auto* topLayout = new QVBoxLayout(topArea);
    topLayout->setContentsMargins(8, 8, 8, 8);
    topLayout->setSpacing(4);
    seriesSelector = new SeriesSelectorWidget(topArea);
    topLayout->addWidget(seriesSelector);
    mainLayout->addWidget(topArea);

    auto* middleArea = new QWidget(this);
    middleArea->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    auto* middleLayout = new QVBoxLayout(middleArea);
    middleLayout->setContentsMargins(4, 4, 0, 4);
    middleLayout->setSpacing(4);
    seriesLabel = new QLabel(QStringLiteral("请选择序列"), middleArea);
    seriesLabel->setObjectName(QStringLiteral("seriesLabel"));
    seriesLabel->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 12px; font-weight: bold; }"));
    scrollArea = new QScrollArea(middleArea);
    // Lets the container follow the size of the viewport and grow with the grid; scroll bars
    // appear once the rows no longer fit.
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setStyleSheet(
        QStringLiteral("QScrollArea { border: none; background-color: %1; }QScrollBar:vertical {    width: 15px;    "
                       "background: rgba(10,10,10,255);    margin: 0px;    padding-top: 9px;    padding-bottom: 9px;}"
                       "QScrollBar::handle:vertical {    width: 15px;    background: rgba(255,255,255,25%);    "
                       "border-radius: 4px;    min-height: 20px;}QScrollBar::handle:vertical:hover {    background: "
                       "rgba(50,50,50,50%);}QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {    "
                       "background: rgba(0,0,0,10%);    border-radius: 4px;}QScrollBar::add-line:vertical, "
                       "QScrollBar::sub-line:vertical {    border: 0px;}")
            .arg(GlobalStyles::COLOR_BG_SIDEBAR));
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it. Its layout is installed before that call, as QScrollArea requires.
    gridContainer = new QWidget;
    gridContainer->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    gridLayout = new QGridLayout(gridContainer);
    gridLayout->setContentsMargins(2, 2, 0, 2);
    gridLayout->setSpacing(2);
    // Keeps a few thumbnails packed in the top left corner instead of spread over the free space.
    gridLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scrollArea->setWidget(gridContainer);
    middleLayout->addWidget(seriesLabel);
    middleLayout->addWidget(scrollArea, 1);
    mainLayout->addWidget(middleArea, 1);

    bottomBar = new QWidget(this);
    bottomBar->setFixedHeight(100);
    bottomBar->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_PANEL));
    auto* bottomLayout = new QVBoxLayout(bottomBar);
    bottomLayout->setContentsMargins(6, 4, 6, 20);
    bottomLayout->setSpacing(4);
    selectionLabel = new QLabel(QStringLiteral("已选择: 0 张"), bottomBar);
    selectionLabel->setObjectName(QStringLiteral("selectionLabel"));
    selectionLabel->setStyleSheet(QStringLiteral("QLabel { color: #aaa; font-size: 10px; }"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(6);
    selectAllButton = new QPushButton(QStringLiteral("全选"), bottomBar);
    clearButton = new QPushButton(QStringLiteral("清空"), bottomBar);
    addButton = new QPushButton(QStringLiteral("添加 ▼"), bottomBar);
    for (QPushButton* b : {selectAllButton, clearButton, addButton}) {
        b->setStyleSheet(GlobalStyles::smallDarkButtonStyle());
        b->setCheckable(false);
        buttonRow->addWidget(b);
    }
    bottomLayout->addWidget(selectionLabel);
    bottomLayout->addLayout(buttonRow);
    mainLayout->addWidget(bottomBar);

    addMenu = new QMenu(addButton);
    addMenu->setStyleSheet(QStringLiteral("QMenu {  background-color: %1;  color: white;  border: 1px solid %2;}"
                                          "QMenu::item {  padding: 6px 16px;}QMenu::item:selected {  "
                                          "background-color: %3;}")
                               .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_LIGHT,
                                    GlobalStyles::COLOR_ACCENT_BLUE));
    // This entry loads the datasets itself and sends them along, while the entries below the
    // separator only emit a request.
    connect(addMenu->addAction(QStringLiteral("添加已选")), &QAction::triggered, this,
            &FilmSeriesSelectionArea::onAddSelectedToLayout);
    addMenu->addSeparator();
    connect(addMenu->addAction(QStringLiteral("添加全部")), &QAction::triggered, this,
            &FilmSeriesSelectionArea::onAddAllToLayout);
    // The argument is the number of images left out after each one taken, so 1 gives every second
    // image.
    connect(addMenu->addAction(QStringLiteral("每隔1张 (1/2)")), &QAction::triggered, this, [this] { onAddWithSkip(1); });
    connect(addMenu->addAction(QStringLiteral("每隔2张 (1/3)")), &QAction::triggered, this, [this] { onAddWithSkip(2); });
    connect(addMenu->addAction(QStringLiteral("每隔3张 (1/4)")), &QAction::triggered, this, [this] { onAddWithSkip(3); });
}

void FilmSeriesSelectionArea::setupConnections()
{
    connect(seriesSelector, &SeriesSelectorWidget::seriesSelected, this, &FilmSeriesSelectionArea::onSeriesSelected);
    connect(selectAllButton, &QPushButton::clicked, this, &FilmSeriesSelectionArea::onSelectAllInCurrentSeries);
    connect(clearButton, &QPushButton::clicked, this, &FilmSeriesSelectionArea::onClearSelection);
    // The menu opens at the button's lower left corner. exec runs its own event loop until the
    // menu closes, so timers and data updates are still handled meanwhile.
    connect(addButton, &QPushButton::clicked, this,
            [this] { addMenu->exec(addButton->mapToGlobal(addButton->rect().bottomLeft())); });
    // With no manager at this point, the area does not follow later data updates.
    if (DataManager* manager = DataManager::instance())
        connect(manager, &DataManager::dataUpdated, this, &FilmSeriesSelectionArea::onDataUpdated);
}

// ---- study and series ------------------------------------------------------------------------

void FilmSeriesSelectionArea::loadStudy(const QString& newStudyId, const QString& seriesId)
{
    // The study is already loaded, so at most the series changes. An empty seriesId means keeping
    // the current one: with series A shown, both an empty id and A return without reloading, while
    // B switches the grid.
    if (!newStudyId.isEmpty() && newStudyId == studyId) {
        const QString target = seriesId.isEmpty() ? currentSeriesId : seriesId;
        if (target == currentSeriesId) {
            qDebug() << "FilmSeriesSelectionArea::loadStudy - same study and series, skip reload";
            return;
        }
        // Set before the selector is told, so that a seriesSelected signal sent in reply finds the
        // same id in onSeriesSelected and does not load the grid twice.
        currentSeriesId = target;
        seriesSelector->setCurrentSeries(target);
        loadThumbnailsForSeries(target);
        return;
    }
    studyId = newStudyId;
    // Has to be stored before loadSeriesList, which reads the wish and clears it again, so it
    // counts for one load only.
    pendingSeriesId = seriesId;
    clearThumbnails();
    // The grid is already empty here; the call brings the label to 0 and tells listeners.
    clearSelection();
    loadSeriesList();
}

// Rebuilds the selector's list for studyId, then picks a series and reloads its grid, even when
// the choice stays the same. The icons are rendered in this call, one image per series, so it
// takes longer with more series.
void FilmSeriesSelectionArea::loadSeriesList()
{
    DataManager* manager = DataManager::instance();
    if (!manager || studyId.isEmpty()) {
        qDebug() << "FilmSeriesSelectionArea::loadSeriesList - no dataManager or studyId";
        pendingSeriesId.clear();
        return;
    }
    const QList<Series> series = allSeries(manager);
    qDebug() << "FilmSeriesSelectionArea::loadSeriesList - studyId:" << studyId << "total series:" << series.size();

    QList<SeriesInfo> infos;
    for (const Series& s : series) {
        if (s.studyId != studyId)
            continue;
        SeriesInfo info;
        info.seriesId = s.seriesId;
        // Numbered by place in this study's list, not in the whole database: an unnamed series
        // that follows two listed ones becomes 序列3.
        info.seriesDescription = s.seriesDescription.isEmpty()
                                     ? QStringLiteral("序列%1").arg(infos.size() + 1)
                                     : s.seriesDescription;
        info.modality = s.modality;
        const QList<Images> images = imagesOfSeries(manager, s.seriesId);
        info.imageCount = qint32(images.size());
        // The first image stands for the series. If its file is missing or cannot be rendered, the
        // series is still listed, just without an icon.
        if (!images.isEmpty() && isExistingFile(images.first().filePath)) {
            const QImage image = renderOwnWindow(images.first().filePath);
            if (!image.isNull())
                info.thumbnail = QPixmap::fromImage(image).scaled(kSeriesIconSide, kSeriesIconSide,
                                                                  Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        qDebug() << "  Added series:" << info.seriesDescription << "count:" << info.imageCount;
        infos.append(info);
    }
    qDebug() << "FilmSeriesSelectionArea::loadSeriesList - filtered series count:" << infos.size();
    seriesSelector->setSeriesList(infos);

    auto listed = [&infos](const QString& id) {
        return !id.isEmpty()
               && std::any_of(infos.begin(), infos.end(), [&id](const SeriesInfo& i) { return i.seriesId == id; });
    };
    // The order is the requested series, then the one shown before, then the first in the list. If
    // B is requested but not listed and A was current and is still listed, A stays.
    QString chosen;
    if (listed(pendingSeriesId)) {
        chosen = pendingSeriesId;
    } else if (listed(currentSeriesId)) {
        chosen = currentSeriesId;
    } else if (!infos.isEmpty()) {
        chosen = infos.first().seriesId;
        qDebug() << "FilmSeriesSelectionArea::loadSeriesList - current series not found, selecting first:" << chosen;
    }
    if (!chosen.isEmpty()) {
        // Compared before currentSeriesId is overwritten; afterwards the two would always be
        // equal.
        const bool changed = chosen != currentSeriesId;
        currentSeriesId = chosen;
        seriesSelector->setCurrentSeries(chosen);
        loadThumbnailsForSeries(chosen);
        // loadThumbnailsForSeries has already reported 0, but before the new thumbnails existed;
        // this signal comes once the new grid is in place.
        if (changed)
            Q_EMIT selectionCountChanged(0);
    }
    pendingSeriesId.clear();
}

// Empties the grid and all that is indexed by it. The label and the count signal are left to the
// callers, which follow up with updateSelectionLabel or clearSelection.
void FilmSeriesSelectionArea::clearThumbnails()
{
    ++showingNumber; // renderings still scheduled belong to the earlier showing
    // A thumbnail may be the one whose mouse handler is still running further up the stack (a
    // data update arriving while a question asked on its behalf is open): it leaves the grid and
    // the picker's signals now and is deleted once control is back in the event loop.
    while (QLayoutItem* item = gridLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->disconnect(this);
            widget->deleteLater();
        }
        // takeAt passes the layout item to the caller, and deleting the item does not delete the
        // widget in it.
        delete item;
    }
    thumbnails.clear();
    shownImages.clear();
    selection.clear();
    // Forgets a drag begun in the old grid, whose index could point to a different image in the
    // new one.
    dragSourceIndex = -1;
}

// Callers set currentSeriesId to this series first, because rebuildSelection and
// currentSeriesImages rely on it.
void FilmSeriesSelectionArea::loadThumbnailsForSeries(const QString& seriesId)
{
    clearThumbnails();
    updateSelectionLabel();
    DataManager* manager = DataManager::instance();
    if (!manager)
        return;
    const QList<Images> images = imagesOfSeries(manager, seriesId);
    const QList<Series> series = allSeries(manager);
    for (const Series& s : series) {
        if (s.seriesId == seriesId) {
            const QString name = s.seriesDescription.isEmpty() ? QStringLiteral("未命名序列") : s.seriesDescription;
            // Counts all images recorded for the series. Those whose file is missing get no
            // thumbnail, so the grid may show fewer.
            seriesLabel->setText(QStringLiteral("%1 (%2张)").arg(name).arg(images.size()));
            break;
        }
    }
    if (images.isEmpty()) {
        qDebug() << "FilmSeriesSelectionArea::loadThumbnailsForSeries - no images for series:" << seriesId;
        return;
    }
    // Only images with a file are kept, and thumbnails are numbered by this shorter list: with A,
    // B and C recorded and B missing, thumbnail 1 is C.
    for (const Images& image : images)
        if (isExistingFile(image.filePath))
            shownImages.append(image);
    if (shownImages.isEmpty()) {
        qDebug() << "FilmSeriesSelectionArea::loadThumbnailsForSeries - no valid images for series:" << seriesId;
        return;
    }
    reserveThumbnailWidgets(int(shownImages.size()));
    loadThumbnailsAsync();
}

// Creates empty cells at once, so the grid has its final shape and can be clicked before any
// picture is ready. The list has just been cleared, so j is both the thumbnail's index and its
// position in the list.
void FilmSeriesSelectionArea::reserveThumbnailWidgets(int count)
{
    for (int j = 0; j < count; ++j) {
        auto* thumbnail = new FilmSelectableThumbnail(j, gridContainer);
        // With three columns, index 7 goes to row 7 / 3 = 2, column 7 % 3 = 1.
        gridLayout->addWidget(thumbnail, j / kColumns, j % kColumns);
        connect(thumbnail, &FilmSelectableThumbnail::clicked, this, &FilmSeriesSelectionArea::onThumbnailClicked);
        connect(thumbnail, &FilmSelectableThumbnail::doubleClicked, this,
                &FilmSeriesSelectionArea::onThumbnailDoubleClicked);
        connect(thumbnail, &FilmSelectableThumbnail::dragStarted, this, &FilmSeriesSelectionArea::onThumbnailDragStarted);
        connect(thumbnail, &FilmSelectableThumbnail::dragMoved, this, &FilmSeriesSelectionArea::onThumbnailDragMoved);
        connect(thumbnail, &FilmSelectableThumbnail::dragDropped, this, &FilmSeriesSelectionArea::onThumbnailDragDropped);
        thumbnails.append(thumbnail);
    }
}

// Rendering stays on the GUI thread, split into one timer call per image: image 0 is due at once,
// image 20 after 20 * 50 = 1000 ms. With this object as context, outstanding calls are dropped
// when it is destroyed.
void FilmSeriesSelectionArea::loadThumbnailsAsync()
{
    // Each timer keeps the number valid at scheduling. clearThumbnails raises showingNumber, so a
    // late timer cannot put an old picture into a new cell with the same index.
    const quint64 showing = showingNumber;
    for (int j = 0; j < shownImages.size(); ++j) {
        const QString path = shownImages.at(j).filePath;
        QTimer::singleShot(j * kRenderSpacingMs, this, [this, j, path, showing] {
            if (showing != showingNumber)
                return; // a later showing replaced the grid
            const QImage image = renderOwnWindow(path);
            onThumbnailLoaded(j, image.isNull() ? QPixmap() : QPixmap::fromImage(image));
        });
    }
}

void FilmSeriesSelectionArea::onThumbnailLoaded(int index, QPixmap pixmap)
{
    // An image that could not be rendered keeps its black cell and number, and can still be
    // selected.
    if (index < 0 || index >= thumbnails.size() || pixmap.isNull())
        return;
    thumbnails.at(index)->setThumbnail(
        pixmap.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// A repeated choice of the current series is ignored, which keeps its selection and the pictures
// rendered so far.
void FilmSeriesSelectionArea::onSeriesSelected(QString seriesId)
{
    if (seriesId.isEmpty() || seriesId == currentSeriesId)
        return;
    currentSeriesId = seriesId;
    loadThumbnailsForSeries(seriesId);
}

void FilmSeriesSelectionArea::onDataUpdated()
{
    if (studyId.isEmpty())
        return;
    qDebug() << "FilmSeriesSelectionArea::onDataUpdated - refreshing series list for study:" << studyId;
    // The grid is rebuilt even if the same series stays chosen, so the selection starts again from
    // empty.
    loadSeriesList();
}

// ---- selection -------------------------------------------------------------------------------

void FilmSeriesSelectionArea::updateSelectionLabel()
{
    // Sends the count even when it has not changed. A plain click reports 0 from clearSelection
    // and then 1 from rebuildSelection.
    selectionLabel->setText(QStringLiteral("已选择: %1 张").arg(selection.size()));
    Q_EMIT selectionCountChanged(int(selection.size()));
}

// The result is in grid order, not in click order: clicking 5 and then Ctrl-clicking 2 gives 2, 5.
// Code that calls setSelected on thumbnails has to call this afterwards to bring the list, label
// and count into line.
void FilmSeriesSelectionArea::rebuildSelection()
{
    selection.clear();
    for (int i = 0; i < thumbnails.size(); ++i)
        if (thumbnails.at(i)->isSelected())
            selection.append({currentSeriesId, i});
    updateSelectionLabel();
}

void FilmSeriesSelectionArea::clearSelection()
{
    for (FilmSelectableThumbnail* thumbnail : std::as_const(thumbnails))
        thumbnail->setSelected(false);
    selection.clear();
    updateSelectionLabel();
}

void FilmSeriesSelectionArea::clearAll()
{
    clearThumbnails();
    clearSelection();
    // With no study id, onDataUpdated does nothing, and the next loadStudy takes the full path
    // even for the same study.
    studyId.clear();
    currentSeriesId.clear();
    seriesLabel->setText(QStringLiteral("请选择序列"));
}

void FilmSeriesSelectionArea::onClearSelection()
{
    clearSelection();
}

void FilmSeriesSelectionArea::onSelectAllInCurrentSeries()
{
    for (FilmSelectableThumbnail* thumbnail : std::as_const(thumbnails))
        thumbnail->setSelected(true);
    // Covers every thumbnail, including those still waiting for their picture.
    rebuildSelection();
}

// Ctrl toggles one image and is tested first, so it wins when Shift is held too. Shift only adds
// the clicked image, not a range. With 0 and 2 selected, Ctrl on 2 leaves 0, Shift on 4 gives 0,
// 2, 4, and a plain click on 4 leaves 4 alone.
void FilmSeriesSelectionArea::onThumbnailClicked(int index, Qt::KeyboardModifiers modifiers)
{
    if (index < 0 || index >= thumbnails.size())
        return;
    FilmSelectableThumbnail* thumbnail = thumbnails.at(index);
    if (modifiers & Qt::ControlModifier) {
        thumbnail->setSelected(!thumbnail->isSelected());
    } else if (modifiers & Qt::ShiftModifier) {
        thumbnail->setSelected(true);
    } else {
        clearSelection();
        thumbnail->setSelected(true);
    }
    rebuildSelection();
}

// Zero-based grid positions in ascending order, one below the numbers shown on the thumbnails.
QList<int> FilmSeriesSelectionArea::getSelectedIndices() const
{
    QList<int> indices;
    for (const auto& entry : selection)
        indices.append(entry.second);
    return indices;
}

// The pointer is good only until the grid is next rebuilt; the area keeps ownership. Null for an
// index outside the grid.
FilmSelectableThumbnail* FilmSeriesSelectionArea::getThumbnailWidget(int index) const
{
    if (index < 0 || index >= thumbnails.size())
        return nullptr;
    return thumbnails.at(index);
}

// ---- handing out images ----------------------------------------------------------------------

QList<Images> FilmSeriesSelectionArea::currentSeriesImages() const
{
    DataManager* manager = DataManager::instance();
    if (!manager || currentSeriesId.isEmpty())
        return {};
    // Asks the manager afresh and keeps images without a file, so positions here can differ from
    // the thumbnail indices.
    return imagesOfSeries(manager, currentSeriesId);
}

// The caller owns the datasets. A file that is gone or does not parse by now is left out, so the
// list can be shorter than the selection.
QList<DBDataset*> FilmSeriesSelectionArea::getSelectedImages()
{
    QList<DBDataset*> result;
    if (!DataManager::instance() || currentSeriesId.isEmpty())
        return result;
    for (const auto& entry : std::as_const(selection)) {
        if (entry.second < 0 || entry.second >= shownImages.size())
            continue;
        if (DBDataset* dataset = loadDatasetFromFile(shownImages.at(entry.second).filePath))
            result.append(dataset);
    }
    return result;
}

// Works on the recorded images rather than the grid; loadDatasetFromFile returns null for missing
// files, which are skipped. The caller owns the result.
QList<DBDataset*> FilmSeriesSelectionArea::getAllImagesInCurrentSeries()
{
    QList<DBDataset*> result;
    for (const Images& image : currentSeriesImages())
        if (DBDataset* dataset = loadDatasetFromFile(image.filePath))
            result.append(dataset);
    return result;
}

QList<DBDataset*> FilmSeriesSelectionArea::getImagesWithSkip(int skipCount)
{
    QList<DBDataset*> result;
    if (skipCount <= 0)
        return result;
    const QList<Images> images = currentSeriesImages();
    // With skipCount 2 and seven images, positions 0, 3 and 6 are taken. Steps count recorded
    // images, so one that fails to load is left out and no neighbour takes its place.
    for (qsizetype i = 0; i < images.size(); i += skipCount + 1)
        if (DBDataset* dataset = loadDatasetFromFile(images.at(i).filePath))
            result.append(dataset);
    return result;
}

void FilmSeriesSelectionArea::onAddSelectedToLayout()
{
    const QList<DBDataset*> datasets = getSelectedImages();
    // Nothing selected, or nothing loadable: the selection stays as it was.
    if (datasets.isEmpty())
        return;
    // The receiver owns what is handed out; with nobody listening the datasets would be lost.
    if (isSignalConnected(QMetaMethod::fromSignal(&FilmSeriesSelectionArea::batchAddRequested)))
        Q_EMIT batchAddRequested(datasets);
    else
        qDeleteAll(datasets);
    // Runs after the receiver has returned. The grid may have been replaced in between, so it
    // works on the members as they are now.
    clearSelection();
}

// The index is not needed: the first press of the double click has already gone through
// onThumbnailClicked. Without a modifier that left just this image selected; with Shift, the whole
// selection goes out.
void FilmSeriesSelectionArea::onThumbnailDoubleClicked(int)
{
    // Handed out from the event loop, not from inside the thumbnail's mouse handler: the
    // receiver may ask a question ("确认重复添加"), and a data update during that question
    // replaces the thumbnails.
    QTimer::singleShot(0, this, &FilmSeriesSelectionArea::onAddSelectedToLayout);
}

// Announces the wish only; no dataset is loaded or handed over here, and the selection stays.
void FilmSeriesSelectionArea::onAddAllToLayout()
{
    Q_EMIT addAllRequested();
}

void FilmSeriesSelectionArea::onAddWithSkip(int skipCount)
{
    Q_EMIT addWithSkipRequested(skipCount);
}

// ---- dragging one image ----------------------------------------------------------------------

void FilmSeriesSelectionArea::onThumbnailDragStarted(int index)
{
    // Kept for the drop, whose signal carries a position but no index.
    dragSourceIndex = index;
    if (FilmSelectableThumbnail* thumbnail = getThumbnailWidget(index))
        dragPreview = thumbnail->grab();
    Q_EMIT imageDragStarted(index, dragPreview);
    qDebug() << "FilmSeriesSelectionArea: Drag started from index" << index;
}

void FilmSeriesSelectionArea::onThumbnailDragMoved(QPoint globalPos)
{
    Q_EMIT imageDragMoved(globalPos);
}

void FilmSeriesSelectionArea::onThumbnailDragDropped(QPoint globalPos)
{
    // Negative when no drag is under way or when the grid was replaced during it; the drop is then
    // ignored.
    if (dragSourceIndex < 0)
        return;
    const int source = dragSourceIndex;
    // Reset before the checks below, so a drag that ends in an early return leaves nothing behind
    // for the next one.
    dragSourceIndex = -1;
    if (!DataManager::instance() || currentSeriesId.isEmpty() || source >= shownImages.size())
        return;
    if (!isSignalConnected(QMetaMethod::fromSignal(&FilmSeriesSelectionArea::imageDragDropped)))
        return; // nobody would own the dataset
    // The drop is handed over from the event loop, once the thumbnail's release handler has
    // returned: the receiver may ask a question, during which the thumbnails can be replaced.
    const QString path = shownImages.at(source).filePath;
    // The path is captured instead of looked up later, because shownImages may describe another
    // series by the time this runs.
    QTimer::singleShot(0, this, [this, globalPos, path, source] {
        // Checked again because the receiver may have disconnected since the release. Once the
        // signal is sent, the dataset belongs to the receiver; if the file fails to load, no
        // signal is sent.
        if (!isSignalConnected(QMetaMethod::fromSignal(&FilmSeriesSelectionArea::imageDragDropped)))
            return;
        if (DBDataset* dataset = loadDatasetFromFile(path)) {
            Q_EMIT imageDragDropped(globalPos, dataset);
            qDebug() << "FilmSeriesSelectionArea: Drag dropped at" << globalPos << "source index:" << source;
        }
    });
}
