/*
 * Shows a list of series in a combo box whose closed face and drop-down rows are both painted by
 * hand. m_seriesList is the single source for the painting: the model holds just a description and
 * an id per row, and the row number links the two. Model and list must therefore have the same
 * order and be replaced together, which setSeriesList does. A picked row travels from the combo
 * box through onComboBoxActivated, which looks up its id in the list and emits it.
 */
#include "SeriesSelectorWidget.h"

#include "foundation/GlobalStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace {

// The thumbnail starts 5 pixels in and ends at 65, so text at 70 leaves a gap of 5. Text widths
// are the full width less 80, which keeps 10 pixels free on the right.
constexpr int kThumb = 60;
constexpr int kTextLeft = 70;
constexpr int kLineHeight = 20;

QString countLine(const SeriesInfo& info)
{
    return QStringLiteral("%1 - %2张图像").arg(info.modality).arg(info.imageCount);
}

// The thumbnail scaled into the box, aspect kept, centred.
void drawThumbnail(QPainter& painter, const QPixmap& thumbnail, const QRect& box)
{
    if (thumbnail.isNull())
        return;
    // A 512 x 256 thumbnail in the 60 x 60 box becomes 60 x 30 and is drawn 15 pixels below the
    // top of the box.
    const QPixmap scaled = thumbnail.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawPixmap(box.x() + (box.width() - scaled.width()) / 2, box.y() + (box.height() - scaled.height()) / 2,
                       scaled);
}

// Text wider than `width` is cut off at the edge, without an ellipsis.
void drawLine(QPainter& painter, int left, int top, int width, const QString& text)
{
    painter.drawText(QRect(left, top, width, kLineHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
}

} // namespace

// ---------------------------------------------------------------------------------------------

SeriesComboBox::SeriesComboBox(QWidget* parent) : QComboBox(parent) {}

// Changes the painting alone; the items and the current index stay as they are.
void SeriesComboBox::setEmptyState(bool empty)
{
    m_emptyState = empty;
    update();
}

// The style draws the frame and arrow with text and icon removed; the content is then painted into
// the edit field's area. The lines lie 20 pixels apart, at 3, 23 and 43, to match kLineHeight.
void SeriesComboBox::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);

    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).adjusted(2, 2, -2, -2);
    const int left = field.left();
    const int top = field.top();
    const int textWidth = field.width() - 80;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect box(left + 5, top, kThumb, kThumb);

    // Comes before any look at the list, so the empty look appears even when a series is current.
    if (m_emptyState) {
        painter.fillRect(box, QColor(30, 30, 30));
        QFont font = painter.font();
        font.setBold(true);
        font.setItalic(true);
        painter.setFont(font);
        painter.setPen(QColor(QStringLiteral("#888888")));
        drawLine(painter, left + kTextLeft, top + 3, textWidth, QStringLiteral("无显示数据"));
        font.setBold(false);
        painter.setFont(font);
        painter.setPen(QColor(QStringLiteral("#666666")));
        drawLine(painter, left + kTextLeft, top + 23, textWidth, QStringLiteral("选择序列到此窗口显示"));
        return;
    }
    const int row = currentIndex();
    // Without a source, as while the list is being replaced, or without a current row, just the
    // frame is left.
    if (!m_dataSource || row < 0 || row >= m_dataSource->size())
        return;
    const SeriesInfo& info = m_dataSource->at(row);
    drawThumbnail(painter, info.thumbnail, box);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Text));
    drawLine(painter, left + kTextLeft, top + 3, textWidth, info.seriesDescription);
    font.setBold(false);
    painter.setFont(font);
    drawLine(painter, left + kTextLeft, top + 23, textWidth, countLine(info));
    if (!info.detailText.isEmpty()) {
        // A font sized in pixels reports a point size of -1 and keeps its size; a 9 point font
        // becomes 8 point.
        if (font.pointSizeF() > 1)
            font.setPointSizeF(font.pointSizeF() - 1);
        painter.setFont(font);
        drawLine(painter, left + kTextLeft, top + 43, textWidth, info.detailText);
    }
}

// ---------------------------------------------------------------------------------------------

SeriesItemDelegate::SeriesItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void SeriesItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view uses one painter for its rows, so the font and pen set here must not carry over to
    // the next row.
    painter->save();
    SeriesInfo info;
    // The rows depend on this source: the selector's own model keeps only the id string under
    // Qt::UserRole, from which no SeriesInfo can be made.
    if (m_dataSource && index.row() >= 0 && index.row() < m_dataSource->size())
        info = m_dataSource->at(index.row());
    else
        info = index.data(Qt::UserRole).value<SeriesInfo>();

    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    // Selection wins over hover, and the text colour below follows the same test so that it stays
    // readable on the highlight.
    if (selected)
        painter->fillRect(r, option.palette.brush(group, QPalette::Highlight));
    else if (option.state & QStyle::State_MouseOver)
        painter->fillRect(r, option.palette.brush(group, QPalette::Midlight));
    else
        painter->fillRect(r, option.palette.brush(group, QPalette::Base));

    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    drawThumbnail(*painter, info.thumbnail, QRect(r.left() + 5, r.top() + 5, kThumb, kThumb));
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    QFont font = option.font;
    font.setBold(true);
    painter->setFont(font);
    const int width = r.width() - 80;
    drawLine(*painter, r.left() + kTextLeft, r.top() + 10, width, info.seriesDescription);
    font.setBold(false);
    painter->setFont(font);
    drawLine(*painter, r.left() + kTextLeft, r.top() + 30, width, countLine(info));
    if (!info.detailText.isEmpty())
        drawLine(*painter, r.left() + kTextLeft, r.top() + 50, width, info.detailText);
    painter->restore();
}

QSize SeriesItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Q_UNUSED(option);
    Q_UNUSED(index);
    // 70 is the thumbnail with 5 pixels above and below, and also the end of the third text line,
    // 50 + 20. Change it together with the offsets in paint.
    return QSize(-1, 70);
}

// ---------------------------------------------------------------------------------------------

SeriesSelectorWidget::SeriesSelectorWidget(QWidget* parent) : QWidget(parent)
{
    registerSeriesInfoMetaTypes();
    m_comboBox = new SeriesComboBox(this);
    m_listView = new QListView();
    m_delegate = new SeriesItemDelegate(this);
    setCursor(Qt::ArrowCursor);
    m_comboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_comboBox->setMinimumHeight(GlobalStyles::getScaledSize(70, 60));
    m_comboBox->setMaxVisibleItems(4);
    m_comboBox->setItemDelegate(m_delegate);
    // Needed as well as the call above, which reaches only the view the combo box has at that
    // moment, not the one set below.
    m_listView->setItemDelegate(m_delegate);
    m_listView->setSpacing(0);
    // The combo box takes ownership of the view, which was created without a parent.
    m_comboBox->setView(m_listView);
    connect(m_comboBox, &QComboBox::activated, this, &SeriesSelectorWidget::onComboBoxActivated);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(new QLabel(QStringLiteral("序列:"), this), 0);
    layout->addWidget(m_comboBox, 1);
}

// The combo box and the delegate are child objects that Qt deletes after m_seriesList is gone, so
// their pointers to it are cleared first.
SeriesSelectorWidget::~SeriesSelectorWidget()
{
    m_delegate->setDataSource(nullptr);
    m_comboBox->setDataSource(nullptr);
}

void SeriesSelectorWidget::setSeriesList(const QList<SeriesInfo>& list)
{
    m_delegate->setDataSource(nullptr);
    m_comboBox->setDataSource(nullptr);
    m_seriesList = list;
    {
        // Clearing and swapping the model change the current index; listeners on the combo box
        // must not take that for a choice.
        const QSignalBlocker blocker(m_comboBox);
        m_comboBox->clear();
        auto* model = new QStandardItemModel(this);
        // Row i of the model must be entry i of the list, since painting and activation look up
        // the series by row number.
        for (const SeriesInfo& info : std::as_const(m_seriesList)) {
            auto* item = new QStandardItem(info.seriesDescription);
            item->setData(info.seriesId, Qt::UserRole);
            model->appendRow(item);
        }
        // Setting a filled model makes its first row current, so the owner has to call
        // setCurrentSeries afterwards if another series is shown.
        m_comboBox->setModel(model);
        // The old model belongs to this widget, so the combo box does not delete it. It is
        // released only after the combo box has moved to the new one.
        if (m_model)
            m_model->deleteLater();
        m_model = model;
    }
    m_comboBox->setDataSource(&m_seriesList);
    m_delegate->setDataSource(&m_seriesList);
    m_comboBox->update();
}

void SeriesSelectorWidget::setSeriesThumbnail(const QString& seriesId, const QPixmap& thumbnail)
{
    bool changed = false;
    // Does not stop at the first match, so duplicate ids are all updated. The model needs no
    // change because it holds no thumbnails.
    for (SeriesInfo& info : m_seriesList) {
        if (info.seriesId == seriesId) {
            info.thumbnail = thumbnail;
            changed = true;
        }
    }
    if (!changed)
        return;
    m_comboBox->update();
    // A closed drop-down needs no repaint, as it reads the list afresh when it opens.
    if (m_listView && m_listView->isVisible())
        m_listView->viewport()->update();
}

void SeriesSelectorWidget::setCurrentSeries(const QString& seriesId)
{
    for (int i = 0; i < m_seriesList.size(); ++i) {
        if (m_seriesList.at(i).seriesId == seriesId) {
            const QSignalBlocker blocker(m_comboBox);
            m_comboBox->setCurrentIndex(i);
            m_comboBox->update();
            return;
        }
    }
}

void SeriesSelectorWidget::setEmptyState(bool empty)
{
    m_comboBox->setEmptyState(empty);
}

void SeriesSelectorWidget::onComboBoxActivated(int index)
{
    // The id comes from the list, so an index outside it emits nothing.
    if (index >= 0 && index < m_seriesList.size())
        Q_EMIT seriesSelected(m_seriesList.at(index).seriesId);
}
