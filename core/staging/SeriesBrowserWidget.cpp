/*
 * Shows image series as rows in two collapsible groups and turns mouse actions on them into
 * signals carrying a series id. A rebuild first drops the old rows, then adds a header and the
 * items of each group, applies group visibility and loads thumbnails last. The id in an item's
 * data links rows, the id lookup and the signals; headers and the empty-list text have none, which
 * is how the handlers tell them apart. The layout flag is read while items are built, so existing
 * rows take on a new layout only through a rebuild.
 */
#include "SeriesBrowserWidget.h"

#include "database/DataManager.h"
#include "database/ThumbnailManager.h"
#include "foundation/GlobalStyles.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kAcquiredDefaultTitle = QStringLiteral("原始序列");
const QString kDerivedDefaultTitle = QStringLiteral("分析结果");
// Shared by the grey placeholder, the list's icon size, the thumbnail request and the row height,
// so that a loaded picture replaces the placeholder without moving the text.
constexpr int kThumbnailEdge = 60;

// The number of images of a series: database records, else temporary ones, else the series'
// own count.
int imageCountOf(const Series& series)
{
    // Stored and temporary records are not added up: with 0 stored and 12 temporary ones the
    // result is 12. With neither, the series' own number is used, and a negative one becomes 0.
    if (DataManager* data = DataManager::instance()) {
        int count = int(data->getImagesList(series.seriesId).size());
        if (count == 0)
            count = int(data->getTempImagesList(series.seriesId).size());
        if (count > 0)
            return count;
    }
    return series.numberOfSeriesRelatedInstances > 0 ? series.numberOfSeriesRelatedInstances : 0;
}

// The first image file of a series (database, else temporary records), in list order.
QString firstImageFile(const QString& seriesId)
{
    DataManager* data = DataManager::instance();
    if (!data)
        return {};
    QList<Images> images = data->getImagesList(seriesId);
    if (images.isEmpty())
        images = data->getTempImagesList(seriesId);
    return images.isEmpty() ? QString() : images.first().filePath;
}

} // namespace

QString SeriesBrowserWidget::seriesMimeType()
{
    return QStringLiteral("application/x-series-id");
}

QString SeriesBrowserWidget::compactTime(const QString& seriesTime)
{
    QString time = seriesTime;
    // Seconds and fractions are cut off, so "093015.25" also gives "09:30", while "930" is too
    // short to split and stays as it is.
    if (time.size() >= 4 && !time.contains(QLatin1Char(':')))
        time = time.left(2) + QLatin1Char(':') + time.mid(2, 2);
    return time.isEmpty() ? QStringLiteral("N/A") : time;
}

// The caller owns the returned object until it hands it on, as startDrag does to its QDrag.
QMimeData* SeriesBrowserWidget::createMimeData(const QString& seriesId)
{
    auto* data = new QMimeData;
    data->setData(seriesMimeType(), seriesId.toUtf8());
    return data;
}

SeriesBrowserWidget::SeriesBrowserWidget(QWidget* parent)
    : QWidget(parent), m_acquiredTitle(kAcquiredDefaultTitle), m_derivedTitle(kDerivedDefaultTitle)
{
    // The list and its viewport must exist before the rest of the class is used, since most
    // methods use m_listWidget without a null check.
    setupUI();
    m_thumbnailManager = new ThumbnailManager(this);
}

SeriesBrowserWidget::~SeriesBrowserWidget() = default;

void SeriesBrowserWidget::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Needs the vertical layout created above, because the bar is inserted into it at position 0.
    setupTitleBar();

    m_listWidget = new QListWidget(this);
    m_listWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    m_listWidget->setSpacing(0);
    m_listWidget->setWordWrap(true);
    m_listWidget->setUniformItemSizes(false);
    m_listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listWidget->setResizeMode(QListView::Adjust);
    m_listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listWidget->setStyleSheet(QStringLiteral("QListWidget { background-color: %1; border: none; }"
                                               "QListWidget::item { padding: 4px 5px; border-bottom: 1px solid %2;"
                                               " margin: 0px; }"
                                               "QListWidget::item:selected { background-color: %3; color: white; }"
                                               "QListWidget::item:hover { background-color: %4; }")
                                    .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK,
                                         GlobalStyles::COLOR_ACCENT_BLUE, GlobalStyles::COLOR_BG_INPUT));
    applyIconSize();
    // Mouse events go to the viewport and not to the list itself, so the drag detection in
    // eventFilter has to watch the viewport.
    m_listWidget->viewport()->installEventFilter(this);
    m_listWidget->setMouseTracking(true);
    layout->addWidget(m_listWidget, 1);

    // Headers and the placeholder are clicked too, but they hold no series id and so produce no
    // signal here.
    connect(m_listWidget, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QString id = item->data(kSeriesIdRole).toString();
        if (!id.isEmpty())
            Q_EMIT seriesClicked(id);
    });
    connect(m_listWidget, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QString id = item->data(kSeriesIdRole).toString();
        if (!id.isEmpty())
            Q_EMIT seriesDoubleClicked(id);
    });
    connect(m_listWidget, &QListWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QListWidgetItem* item = m_listWidget->itemAt(pos);
        const QString id = item ? item->data(kSeriesIdRole).toString() : QString();
        // The position is in viewport coordinates, which is why the viewport and not the list maps
        // it to the screen.
        if (!id.isEmpty())
            Q_EMIT contextMenuRequested(id, m_listWidget->viewport()->mapToGlobal(pos));
    });
    // A second handler of the same signal deals with headers only: it flips the flag of the
    // clicked group, and updateGroupVisibility then hides or shows the rows.
    connect(m_listWidget, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (!item->data(kHeaderRole).toBool())
            return;
        if (item == m_acquiredHeader)
            m_acquiredGroupVisible = !m_acquiredGroupVisible;
        else if (item == m_derivedHeader)
            m_derivedGroupVisible = !m_derivedGroupVisible;
        updateGroupVisibility();
    });
}

void SeriesBrowserWidget::setupTitleBar()
{
    auto* bar = new QWidget(this);
    bar->setFixedHeight(35);
    bar->setAttribute(Qt::WA_StyledBackground);
    // The QWidget selector also matches the buttons inside the bar, so each button sets its own
    // background and border.
    bar->setStyleSheet(QStringLiteral("QWidget { background-color: %1; border-bottom: 1px solid %2; }")
                           .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_DARK));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(5);

    m_sendButton = new QPushButton(QStringLiteral("发送数据"), bar);
    m_sendButton->setFixedHeight(24);
    m_sendButton->setFocusPolicy(Qt::NoFocus);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; font-size: 12px;"
                                               " border: 1px solid %2; border-radius: 3px; padding: 4px 10px; }"
                                               "QPushButton:hover { background-color: %2; }"
                                               "QPushButton:pressed { background-color: %3; }")
                                    .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_LIGHT,
                                         GlobalStyles::COLOR_BG_INPUT));
    connect(m_sendButton, &QPushButton::clicked, this, &SeriesBrowserWidget::onSendDataClicked);
    layout->addWidget(m_sendButton);
    layout->addStretch();

    m_viewModeButton = new QPushButton(bar);
    m_viewModeButton->setFlat(true);
    m_viewModeButton->setFixedSize(24, 24);
    m_viewModeButton->setFocusPolicy(Qt::NoFocus);
    m_viewModeButton->setCursor(Qt::PointingHandCursor);
    m_viewModeButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: white; padding: 2px; border-radius: 4px;"
                       " border: none; }"
                       "QPushButton:hover { background-color: rgba(255, 255, 255, 26); }"
                       "QPushButton:pressed { background-color: rgba(255, 255, 255, 51); }"));
    connect(m_viewModeButton, &QPushButton::clicked, this, &SeriesBrowserWidget::onThumbnailToggleClicked);
    layout->addWidget(m_viewModeButton);
    updateThumbnailButtonIcon();

    static_cast<QVBoxLayout*>(this->layout())->insertWidget(0, bar);
}

// Replaces the whole content. Rows and the id lookup must be complete before loadThumbnails, which
// finds its items by id, and both headers must be set before updateGroupVisibility writes their
// arrows. The collapsed state of the groups is kept from the previous list, the selection is not.
void SeriesBrowserWidget::setSeriesList(const QList<Series>& acquired, const QList<Series>& derived,
                                        const QString& acquiredTitle, const QString& derivedTitle)
{
    // Empties the member lists as well, so the arguments must not be references to
    // m_acquiredSeries or m_derivedSeries; they would be empty by the time they are read.
    clear();
    m_acquiredTitle = acquiredTitle;
    m_derivedTitle = derivedTitle;
    m_acquiredSeries = acquired;
    m_derivedSeries = derived;

    m_acquiredHeader = createGroupHeader(m_acquiredTitle);
    m_listWidget->addItem(m_acquiredHeader);
    for (const Series& series : acquired) {
        addSeriesItem(series, false);
        m_allSeries.append(series);
    }
    m_derivedHeader = createGroupHeader(m_derivedTitle);
    m_listWidget->addItem(m_derivedHeader);
    for (const Series& series : derived) {
        addSeriesItem(series, true);
        m_allSeries.append(series);
    }
    if (acquired.isEmpty() && derived.isEmpty()) {
        auto* placeholder = new QListWidgetItem(QStringLiteral("暂无序列数据"));
        // Enabled but not selectable, so it can't become the selected row. It belongs to neither
        // group and therefore stays visible when both are collapsed.
        placeholder->setFlags(Qt::ItemIsEnabled);
        placeholder->setForeground(QColor(QStringLiteral("#8899AA")));
        placeholder->setTextAlignment(Qt::AlignCenter);
        m_listWidget->addItem(placeholder);
    }
    updateGroupVisibility();
    loadThumbnails();
}

void SeriesBrowserWidget::setSeriesList(const QList<Series>& acquired, const QList<Series>& derived)
{
    setSeriesList(acquired, derived, kAcquiredDefaultTitle, kDerivedDefaultTitle);
}

// QListWidget::clear() deletes the items, so every stored item pointer is dropped along with it;
// one left behind would dangle. Titles, group visibility and the layout flag survive.
void SeriesBrowserWidget::clear()
{
    m_listWidget->clear();
    m_itemsById.clear();
    m_allSeries.clear();
    m_acquiredSeries.clear();
    m_derivedSeries.clear();
    m_acquiredItems.clear();
    m_derivedItems.clear();
    m_acquiredHeader = nullptr;
    m_derivedHeader = nullptr;
}

// The thumbnail layout prints description and modality as they are, even when empty; only the
// compact layout puts in substitutes. A compact row reads, for example, "T1 | MR | 24张" above
// "系列号: 3 | 时间: 09:30".
QString SeriesBrowserWidget::itemText(const Series& series, int imageCount) const
{
    if (m_thumbnailEnabled)
        return QStringLiteral("%1\n%2 - %3张图像").arg(series.seriesDescription, series.modality).arg(imageCount);
    const QString description =
        series.seriesDescription.isEmpty() ? QStringLiteral("未命名序列") : series.seriesDescription;
    const QString modality = series.modality.isEmpty() ? QStringLiteral("Unknown") : series.modality;
    const QString number = series.seriesNumber.isEmpty() ? QStringLiteral("N/A") : series.seriesNumber;
    return QStringLiteral("%1 | %2 | %3张\n系列号: %4 | 时间: %5")
        .arg(description, modality)
        .arg(imageCount)
        .arg(number, compactTime(series.seriesTime));
}

// Appends one row at the end of the list, so the caller's order of calls decides the group a row
// appears under; the derived flag sets only its colour, its data and the item list that collapsing
// works on.
void SeriesBrowserWidget::addSeriesItem(const Series& series, bool derived)
{
    auto* item = new QListWidgetItem;
    item->setData(kSeriesIdRole, series.seriesId);
    item->setData(kDerivedRole, derived);
    const QString text = itemText(series, imageCountOf(series));
    item->setText(text);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
    item->setForeground(QColor(derived ? QStringLiteral("#4FC3F7") : QStringLiteral("#FFFFFF")));

    const QFontMetrics metrics(item->font());
    // Texts wrap in the room the list really has when that is less than the usual box.
    const int room = m_listWidget->viewport()->width();
    // Gives the width used to measure wrapped text, where "taken" is the part lost to icon and
    // padding. In the thumbnail layout (200 usual, 80 taken) a room of 250 gives 170, and 300
    // gives the usual 200. A room of 130 or less, as before the widget is laid out, also falls
    // back to 200.
    const auto boxWidth = [room](int usual, int taken) { return room > taken + 50 ? qMin(usual, room - taken) : usual; };
    if (m_thumbnailEnabled) {
        QPixmap placeholder(kThumbnailEdge, kThumbnailEdge);
        placeholder.fill(QColor(QStringLiteral("#3D4159")));
        item->setIcon(QIcon(placeholder));
        const int h = metrics.boundingRect(QRect(0, 0, boxWidth(200, kThumbnailEdge + 20), 1000), Qt::AlignLeft | Qt::TextWordWrap, text).height();
        // The row is as high as the taller of text and picture plus 8 pixels, so never below 68
        // here; a two-line text of 34 pixels still gets 68.
        item->setSizeHint(QSize(0, qMax(h, kThumbnailEdge) + 8));
    } else {
        const int h = metrics.boundingRect(QRect(0, 0, boxWidth(300, 20), 1000), Qt::AlignLeft | Qt::TextWordWrap, text).height();
        item->setSizeHint(QSize(0, h + 8));
    }
    m_listWidget->addItem(item);
    // An id that occurs twice keeps both rows, but the lookup then leads to the one added last.
    m_itemsById.insert(series.seriesId, item);
    (derived ? m_derivedItems : m_acquiredItems).append(item);
}

// Leaves out the selectable flag, so a header can be clicked to fold its group but is never
// selected, and scrollToBottomAndSelect passes over it. The caller adds it to the list, which then
// owns it.
QListWidgetItem* SeriesBrowserWidget::createGroupHeader(const QString& title)
{
    auto* header = new QListWidgetItem(title);
    header->setFlags(Qt::ItemIsEnabled);
    header->setData(kHeaderRole, true);
    header->setBackground(QColor(GlobalStyles::COLOR_BG_INPUT));
    header->setForeground(QColor(QStringLiteral("#FFFFFF")));
    QFont font = header->font();
    font.setWeight(QFont::Bold);
    font.setPointSize(12);
    header->setFont(font);
    return header;
}

// Applies both visibility flags to the rows. The header text is rebuilt from the plain title each
// time, so arrows don't pile up, and the header itself stays visible so that the group can be
// opened again.
void SeriesBrowserWidget::updateGroupVisibility()
{
    const auto apply = [](const QList<QListWidgetItem*>& items, QListWidgetItem* header, bool visible,
                          const QString& title) {
        for (QListWidgetItem* item : items)
            item->setHidden(!visible);
        if (header)
            header->setText(QStringLiteral("%1 %2").arg(visible ? QStringLiteral("▼") : QStringLiteral("▶"), title));
    };
    apply(m_acquiredItems, m_acquiredHeader, m_acquiredGroupVisible, m_acquiredTitle);
    apply(m_derivedItems, m_derivedHeader, m_derivedGroupVisible, m_derivedTitle);
}

// Runs through acquired and then derived series on the calling thread. A series without a file, or
// whose picture comes back null, keeps the grey placeholder from addSeriesItem.
void SeriesBrowserWidget::loadThumbnails()
{
    if (!m_thumbnailManager || !m_thumbnailEnabled)
        return;
    for (const Series& series : std::as_const(m_allSeries)) {
        const QString file = firstImageFile(series.seriesId);
        if (file.isEmpty())
            continue;
        const QPixmap pixmap = m_thumbnailManager->getTempThumbnail(file, QSize(kThumbnailEdge, kThumbnailEdge));
        if (QListWidgetItem* item = m_itemsById.value(series.seriesId); item && !pixmap.isNull())
            item->setIcon(QIcon(pixmap));
    }
}

void SeriesBrowserWidget::applyIconSize()
{
    m_listWidget->setIconSize(m_thumbnailEnabled ? QSize(kThumbnailEdge, kThumbnailEdge) : QSize(0, 0));
}

void SeriesBrowserWidget::onThumbnailToggleClicked()
{
    m_thumbnailEnabled = !m_thumbnailEnabled;
    applyIconSize();
    updateThumbnailButtonIcon();
    // Text, height and icon of a row are fixed when it is built, so the rows are made anew. With
    // no series there is only the placeholder text, which looks the same in both layouts.
    if (!m_acquiredSeries.isEmpty() || !m_derivedSeries.isEmpty()) {
        // Copies are needed because setSeriesList clears these members before it reads its
        // arguments.
        const QList<Series> acquired = m_acquiredSeries;
        const QList<Series> derived = m_derivedSeries;
        setSeriesList(acquired, derived, m_acquiredTitle, m_derivedTitle);
    }
    Q_EMIT thumbnailEnabledChanged(m_thumbnailEnabled);
}

void SeriesBrowserWidget::onSendDataClicked()
{
    Q_EMIT sendDataRequested();
}

// Unlike the button, this neither rebuilds the rows nor emits thumbnailEnabledChanged; texts and
// heights follow at the next setSeriesList.
void SeriesBrowserWidget::setThumbnailEnabled(bool enabled)
{
    m_thumbnailEnabled = enabled;
    applyIconSize();
    updateThumbnailButtonIcon();
}

void SeriesBrowserWidget::updateThumbnailButtonIcon()
{
    if (!m_viewModeButton)
        return;
    // The symbol shows the current layout, the tooltip names the one a click leads to.
    m_viewModeButton->setText(m_thumbnailEnabled ? QStringLiteral("⊞") : QStringLiteral("≡"));
    m_viewModeButton->setToolTip(m_thumbnailEnabled ? tr("切换到紧凑列表模式") : tr("切换到缩略图模式"));
    QFont font = m_viewModeButton->font();
    font.setPointSize(16);
    font.setWeight(QFont::Bold);
    m_viewModeButton->setFont(font);
}

void SeriesBrowserWidget::setMultiSelectionMode(bool enabled)
{
    if (enabled == m_multiSelectionMode)
        return;
    m_multiSelectionMode = enabled;
    m_listWidget->setSelectionMode(enabled ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
    // Rows picked together must not carry over into single selection, so leaving the mode starts
    // with nothing selected.
    if (!enabled)
        m_listWidget->clearSelection();
}

QStringList SeriesBrowserWidget::getSelectedSeriesIds() const
{
    QStringList ids;
    for (const QListWidgetItem* item : m_listWidget->selectedItems()) {
        const QString id = item->data(kSeriesIdRole).toString();
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}

// An empty or unknown id leaves the selection alone. Otherwise the row replaces the whole
// selection, even in multi-selection mode, and no seriesClicked follows because that comes from
// mouse clicks.
void SeriesBrowserWidget::setCurrentSeriesId(const QString& seriesId)
{
    QListWidgetItem* item = seriesId.isEmpty() ? nullptr : m_itemsById.value(seriesId);
    if (!item)
        return;
    m_listWidget->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
}

void SeriesBrowserWidget::scrollToBottomAndSelect(const QString& seriesId)
{
    QListWidgetItem* item = seriesId.isEmpty() ? nullptr : m_itemsById.value(seriesId);
    // Without a known id the search goes upwards from the last row and takes the first selectable
    // one, which skips headers and the placeholder.
    for (int row = m_listWidget->count() - 1; !item && row >= 0; --row) {
        QListWidgetItem* candidate = m_listWidget->item(row);
        if (candidate->flags() & Qt::ItemIsSelectable)
            item = candidate;
    }
    if (!item)
        return;
    // In multi-selection mode the row is added to what the user has already picked.
    m_listWidget->setCurrentItem(item, m_multiSelectionMode ? QItemSelectionModel::Select
                                                            : QItemSelectionModel::ClearAndSelect);
    m_listWidget->scrollToItem(item, QAbstractItemView::PositionAtBottom);
}

void SeriesBrowserWidget::clearSelection()
{
    m_listWidget->clearSelection();
}

void SeriesBrowserWidget::setOriginalGroupVisible(bool visible)
{
    if (visible == m_acquiredGroupVisible)
        return;
    m_acquiredGroupVisible = visible;
    updateGroupVisibility();
}

void SeriesBrowserWidget::setDerivedGroupVisible(bool visible)
{
    if (visible == m_derivedGroupVisible)
        return;
    m_derivedGroupVisible = visible;
    updateGroupVisibility();
}

// Watches the list's viewport to start drags. Presses and releases are only noted and passed on,
// so clicking and selecting work as usual.
bool SeriesBrowserWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (m_listWidget && watched == m_listWidget->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton) {
                m_dragStartPos = press->position().toPoint();
                m_dragging = false;
                const QListWidgetItem* item = m_listWidget->itemAt(m_dragStartPos);
                // Pressing on a header or on empty space leaves the id empty, which rules out a
                // drag until the next press.
                m_dragSeriesId = item ? item->data(kSeriesIdRole).toString() : QString();
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            m_dragSeriesId.clear();
            break;
        case QEvent::MouseMove: {
            auto* move = static_cast<QMouseEvent*>(event);
            // The distance is horizontal plus vertical movement: with a threshold of 10, going 6
            // right and 5 down (11) starts a drag, 6 and 3 (9) does not.
            if ((move->buttons() & Qt::LeftButton) && !m_dragSeriesId.isEmpty() && !m_dragging
                && (move->position().toPoint() - m_dragStartPos).manhattanLength()
                       >= QApplication::startDragDistance()) {
                // Set before startDrag, which blocks while the drag runs, so that one press starts
                // no more than one drag. Returning true keeps this move from the list, which could
                // otherwise change the selection.
                m_dragging = true;
                startDrag(m_dragSeriesId);
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SeriesBrowserWidget::startDrag(const QString& seriesId)
{
    if (seriesId.isEmpty())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(createMimeData(seriesId));
    // Sent before exec(), which returns only once the drag has ended. The id may be a reference to
    // m_dragSeriesId, which a release clears, so it is not read after exec().
    Q_EMIT seriesDragStarted(seriesId);
    drag->exec(Qt::CopyAction);
}
