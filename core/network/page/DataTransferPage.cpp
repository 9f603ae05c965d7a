// DataTransferPage: widgets, peers, details, leaving the page and the status area.
#include "DataTransferPage.h"
#include "TableColumnFit.h"

#include "network/NetworkClientManager.h"

#include "database/AsyncImageLoader.h"
#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/GlobalStyles.h"
#include "foundation/PeerConfig.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QEvent>
#include <QDate>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace GlobalStyles;

namespace {

// Draws the arrow of the details button in code, on a transparent 16 by 16 pixmap. Pointing down,
// the corners are (4,4), (12,4) and (8,12), for the opened state; pointing right they are (4,4),
// (12,8) and (4,12), for the closed one.
QIcon triangleIcon(bool down)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.5, Qt::SolidLine));
    painter.setBrush(Qt::black);
    QPainterPath path;
    if (down) {
        path.moveTo(4, 4);
        path.lineTo(12, 4);
        path.lineTo(8, 12);
    } else {
        path.moveTo(4, 4);
        path.lineTo(12, 8);
        path.lineTo(4, 12);
    }
    path.closeSubpath();
    painter.drawPath(path);
    return QIcon(pixmap);
}

QString exitButtonStyle()
{
    // The five colours fill %1 to %5 in a single call, and the height goes into %6 by the second
    // one, because arg() takes the lowest placeholder still left. A further colour would therefore
    // need the height's number moved up. %5 serves twice, as the border of the checked state and
    // as its hover background.
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 8px;"
                          " padding: 6px 15px; font-size: 14px; min-height: %6px; min-width: 40px; }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:pressed { background-color: %3; }"
                          "QPushButton:checked { background-color: %4; border: 2px solid %5; }"
                          "QPushButton:checked:hover { background-color: %5; }"
                          "QPushButton:disabled { color: rgb(120, 120, 120); }")
        .arg(COLOR_BG_INPUT, COLOR_BORDER_LIGHT, COLOR_BG_SIDEBAR, COLOR_ACCENT_BLUE, COLOR_ACCENT_HOVER)
        .arg(getScaledSize(36, 32));
}

QString actionButtonStyle()
{
    // Works as the style above with two colours, so the height is %3 here.
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 6px;"
                          " padding: 4px 12px; font-size: 13px; min-height: %3px; min-width: 60px; }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:disabled { color: rgb(120, 120, 120); }")
        .arg(COLOR_ACCENT_BLUE, COLOR_ACCENT_HOVER)
        .arg(getScaledSize(30, 26));
}

// The argument is used as the selector of the rules, so it has to be the class name of the widget
// styled, such as QLineEdit. A name that does not match leaves the widget without these rules and
// raises no error.
QString fieldStyle(const QString& widget)
{
    return QStringLiteral("%1 { background-color: %2; color: white; border: 1px solid %3; border-radius: 6px;"
                          " padding: 8px 12px; font-size: 13px; }"
                          "%1:focus { border: 1px solid %4; }")
        .arg(widget, COLOR_BG_PANEL, COLOR_BORDER_DARK, COLOR_ACCENT_BLUE);
}

QString comboStyle(const QString& widget)
{
    // Adds the drop-down parts to the field's look. Each piece has its placeholders filled before
    // the two are joined, so %2 here is the accent colour although it is the background in
    // fieldStyle(). The rule for QAbstractItemView reaches the pop-up list, which the combo box's
    // own rules do not style.
    return fieldStyle(widget) +
           QStringLiteral("%1:hover { border: 1px solid %2; }"
                          "%1::drop-down { border: none; width: 20px; }"
                          "%1 QAbstractItemView { background-color: %3; color: white; selection-background-color: %2;"
                          " border: 1px solid %4; }")
               .arg(widget, COLOR_ACCENT_BLUE, COLOR_BG_PANEL, COLOR_BORDER_DARK);
}

QString lightLabelStyle()
{
    return QStringLiteral("color: %1; font-size: 13px;").arg(COLOR_TEXT_LIGHT);
}

QLabel* lightLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(lightLabelStyle());
    return label;
}

QLineEdit* peerField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    // These fields only show the selected peer; their text is set by loadPeerList() and
    // onPeerSelectionChanged(). Being disabled as well as read-only, they also take no focus.
    field->setReadOnly(true);
    field->setEnabled(false);
    field->setStyleSheet(fieldStyle(QStringLiteral("QLineEdit")));
    return field;
}

QTableWidget* makeTable(const QStringList& headers, QWidget* parent)
{
    // Starts with no rows and takes the number of columns from the headers, so adding a header
    // adds a column. Column indexes used elsewhere on this page have to follow such a change.
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setStyleSheet(tableStyle());
    table->horizontalHeader()->setStretchLastSection(true);
    // A click anywhere in a line selects the whole row, one row at a time, and cells cannot be
    // edited in place: the tables show data and do not change it.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    return table;
}

// A cleared date field holds its minimum; its calendar then opens on the current month rather
// than on the minimum's.
class ClearedDateCalendar : public QObject
{
public:
    // The date field becomes the parent, so the filter is deleted with it and the pointer kept
    // here does not outlive the field.
    ClearedDateCalendar(QDateEdit* edit) : QObject(edit), m_edit(edit) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Acts each time the calendar is shown, as the field may have been cleared or filled since
        // the last time. Only the page shown is changed, not the date, so closing the calendar
        // without a choice leaves the field cleared.
        if (event->type() == QEvent::Show && m_edit->date() == m_edit->minimumDate()) {
            const QDate today = QDate::currentDate();
            m_edit->calendarWidget()->setCurrentPage(today.year(), today.month());
        }
        // The event is passed on in either case; returning true here would keep it from the
        // calendar.
        return QObject::eventFilter(watched, event);
    }

private:
    QDateEdit* m_edit;
};

QString peerToolTip(const PeerConfig& peer)
{
    // The two strings fill %1 and %2 in one call, and the port then takes the remaining %3.
    return QStringLiteral("AE Title: %1\nIP地址: %2\n端口号: %3").arg(peer.aeTitle, peer.host).arg(peer.port);
}

} // namespace

// The order counts: the image loader must exist before its signal is connected, setupUI() creates
// the widgets that loadPeerList() fills, and the details button is connected last because it too
// comes from setupUI(). The loader is given the page as parent and goes with it.
DataTransferPage::DataTransferPage(QWidget* parent) : QWidget(parent)
{
    imageLoader = new AsyncImageLoader(DataManager::instance()->getThumbnailManager(), this);
    setupUI();
    loadPeerList();
    connect(DataManager::instance(), &DataManager::dataUpdated, this, &DataTransferPage::onDataUpdated);
    connect(imageLoader, &AsyncImageLoader::thumbnailLoaded, this, &DataTransferPage::onThumbnailLoaded);
    NetworkClientManager* client = NetworkClientManager::instance();
    connect(client, &NetworkClientManager::moveError, this, &DataTransferPage::handleMoveError);
    connect(client, &NetworkClientManager::getError, this, &DataTransferPage::handleGetError);
    connect(client, &NetworkClientManager::moveProgressUpdated, this, &DataTransferPage::onMoveProgressUpdated);
    connect(client, &NetworkClientManager::getProgressUpdated, this, &DataTransferPage::onGetProgressUpdated);
    connect(detailsButton, &QToolButton::toggled, this, &DataTransferPage::onShowDetailsButtonToggled);
}

DataTransferPage::~DataTransferPage() = default;

// Builds both halves first and connects afterwards, since the connections and the object names
// below need the finished widgets. Values set during the build, such as the initial time range,
// therefore do not reach the page's slots.
void DataTransferPage::setupUI()
{
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }QLabel { background-color: "
                                 "transparent; }QGroupBox { background-color: %2; }QTabWidget::pane { "
                                 "background-color: %2; }")
                      .arg(COLOR_BG_DARK, COLOR_BG_PANEL));
    mainLayout = new QHBoxLayout(this);
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    buildLeftPanel();
    QWidget* right = buildRightSide();
    // The stretch factors divide the width 1 to 4: of 1500 pixels the left panel gets about 300
    // and the tables about 1200, as far as the minimum sizes of the widgets allow.
    mainLayout->addWidget(leftPanel, 1);
    mainLayout->addWidget(right, 4);

    connect(exitButton, &QPushButton::clicked, this, &DataTransferPage::onExitButtonClicked);
    connect(testButton, &QPushButton::clicked, this, &DataTransferPage::onTestConnectionClicked);
    connect(queryButton, &QPushButton::clicked, this, &DataTransferPage::onQueryStudiesClicked);
    // Connected before loadPeerList() runs, so the first peer added there, which becomes the
    // current one, already passes through this slot.
    connect(peerCombo, &QComboBox::currentIndexChanged, this, &DataTransferPage::onPeerSelectionChanged);
    connect(clearDatesButton, &QPushButton::clicked, this, &DataTransferPage::clearDates);
    connect(timeRangeCombo, &QComboBox::currentIndexChanged, this, &DataTransferPage::onTimeRangeChanged);
    connect(searchButton, &QPushButton::clicked, this, &DataTransferPage::onLocalFilterChanged);
    // Return in the filter field and the search button lead to the same slot, so the filter is
    // applied on request and not at each key stroke.
    connect(filterEdit, &QLineEdit::returnPressed, this, &DataTransferPage::onLocalFilterChanged);
    connect(clearFilterButton, &QPushButton::clicked, this, &DataTransferPage::onClearLocalFilter);
    // Names for style sheets, accessibility and tests.
    const QList<QPair<QObject*, const char*>> names = {
        {exitButton, "exitButton"},         {testButton, "testButton"},       {queryButton, "queryButton"},
        {detailsButton, "detailsButton"},   {peerCombo, "peerCombo"},         {aeTitleEdit, "aeTitleEdit"},
        {ipEdit, "ipEdit"},                 {portEdit, "portEdit"},           {modalityCombo, "modalityCombo"},
        {timeRangeCombo, "timeRangeCombo"}, {startDateEdit, "startDateEdit"}, {endDateEdit, "endDateEdit"},
        {clearDatesButton, "clearDatesButton"}, {filterEdit, "filterEdit"},   {searchButton, "searchButton"},
        {clearFilterButton, "clearFilterButton"}, {studyTable, "studyTable"}, {seriesTable, "seriesTable"},
        {imageTable, "imageTable"},         {imageGroup, "imageGroup"},       {seriesGroup, "seriesGroup"},
        {statusLabel, "statusLabel"},       {progressBar, "progressBar"}};
    // Runs once both panels are built, as the list holds the pointers' values at this moment; a
    // widget created later would enter it unset.
    for (const auto& [object, name] : names)
        object->setObjectName(QString::fromLatin1(name));
    // A double click starts with an ordinary click, so for a series onSeriesItemClicked() runs
    // before the double-click slot. The item signals need an item in the cell, while cellClicked
    // also comes from an empty one.
    connect(seriesTable, &QTableWidget::itemDoubleClicked, this, &DataTransferPage::onSeriesTableDoubleClicked);
    connect(imageTable, &QTableWidget::itemDoubleClicked, this, &DataTransferPage::onImagesTableDoubleClicked);
    connect(studyTable, &QTableWidget::cellClicked, this, &DataTransferPage::onStudyItemClicked);
    connect(seriesTable, &QTableWidget::cellClicked, this, &DataTransferPage::onSeriesItemClicked);
}

// Works in two passes: the widgets are created and styled first, then added to the layout from top
// to bottom in the order seen on screen. Those hidden at the start still go into the layout, where
// they take no room until they are shown.
void DataTransferPage::buildLeftPanel()
{
    leftPanel = new QGroupBox(this);
    leftPanel->setStyleSheet(
        QStringLiteral("QGroupBox {    background-color: #2C2F43;    border: none;    padding: 15px;}"));
    leftLayout = new QVBoxLayout(leftPanel);

    exitButton = new QPushButton(QStringLiteral("退出"), leftPanel);
    testButton = new QPushButton(QStringLiteral("测试连接"), leftPanel);
    exitButton->setStyleSheet(exitButtonStyle());
    testButton->setStyleSheet(exitButtonStyle());
    // Hidden but fully set up: it has its place at the top of the layout, its style and its
    // connection, so showing it is enough to make it work.
    testButton->hide();
    queryButton = new QPushButton(QStringLiteral("查询数据"), leftPanel);
    queryButton->setStyleSheet(actionButtonStyle());

    detailsButton = new QToolButton(leftPanel);
    detailsButton->setText(QStringLiteral(" 详细信息"));
    detailsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsButton->setCheckable(true);
    // Unchecked, with the arrow to the right and the six peer fields hidden below: the three have
    // to agree at the start, because onShowDetailsButtonToggled() runs only on a change.
    detailsButton->setChecked(false);
    detailsButton->setIcon(triangleIcon(false));
    detailsButton->setIconSize(QSize(16, 16));
    detailsButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; text-align: left; padding: 4px 0px; }"
                       "QToolButton:checked { border: none; background: transparent; text-align: left; padding: "
                       "4px 0px; }"));

    peerCombo = new QComboBox(leftPanel);
    peerCombo->setEditable(false);
    peerCombo->setStyleSheet(comboStyle(QStringLiteral("QComboBox")));
    aeTitleLabel = lightLabel(QStringLiteral("对端AE标题:"), leftPanel);
    aeTitleEdit = peerField(QStringLiteral("对端AE标题"), leftPanel);
    ipLabel = lightLabel(QStringLiteral("对端IP地址:"), leftPanel);
    ipEdit = peerField(QStringLiteral("对端IP地址"), leftPanel);
    portLabel = lightLabel(QStringLiteral("对端端口号:"), leftPanel);
    portEdit = peerField(QStringLiteral("对端端口号"), leftPanel);
    for (QWidget* widget : {static_cast<QWidget*>(aeTitleLabel), static_cast<QWidget*>(aeTitleEdit),
                            static_cast<QWidget*>(ipLabel), static_cast<QWidget*>(ipEdit),
                            static_cast<QWidget*>(portLabel), static_cast<QWidget*>(portEdit)})
        widget->hide();

    modalityCombo = new QComboBox(leftPanel);
    modalityCombo->setEditable(false);
    modalityCombo->setPlaceholderText(QStringLiteral("模态"));
    modalityCombo->addItems({QStringLiteral("所有模态"), QStringLiteral("CT"), QStringLiteral("MR"),
                             QStringLiteral("PT"), QStringLiteral("US"), QStringLiteral("XA"), QStringLiteral("RF"),
                             QStringLiteral("RTIMAGE"), QStringLiteral("RTDOSE"), QStringLiteral("REG"),
                             QStringLiteral("MG"), QStringLiteral("OT"), QStringLiteral("CR"), QStringLiteral("DX"),
                             QStringLiteral("NM"), QStringLiteral("PR"), QStringLiteral("IO"), QStringLiteral("SR"),
                             QStringLiteral("SM"), QStringLiteral("XC")});
    // Selects the entry for all modalities explicitly, so the placeholder text is not what the
    // user sees first.
    modalityCombo->setCurrentIndex(0);
    modalityCombo->setStyleSheet(comboStyle(QStringLiteral("QComboBox")));

    timeRangeCombo = new QComboBox(leftPanel);
    // The change signal reports the position in this list, from 0 for all times over 1 for the
    // custom range to 8 for the last year. Inserting an entry shifts the positions after it.
    timeRangeCombo->addItems({QStringLiteral("所有时间"), QStringLiteral("自定义时间"), QStringLiteral("今天"),
                              QStringLiteral("昨天"), QStringLiteral("最近3天"), QStringLiteral("最近一周"),
                              QStringLiteral("最近一月"), QStringLiteral("最近三月"), QStringLiteral("最近一年")});
    timeRangeCombo->setCurrentIndex(0);
    timeRangeCombo->setStyleSheet(comboStyle(QStringLiteral("QComboBox")));

    // A date field holds "no date" as its minimum, shown blank.
    const auto dateField = [&](const QDate& date) {
        auto* edit = new QDateEdit(leftPanel);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setMinimumDate(QDate(1900, 1, 1));
        // Qt shows this text in place of the date when the field is at its minimum. It is one
        // blank and not an empty string, because an empty text turns the feature off and
        // 1900-01-01 would appear.
        edit->setSpecialValueText(QStringLiteral(" "));
        edit->setDate(date);
        edit->setStyleSheet(comboStyle(QStringLiteral("QDateEdit")));
        // Installed on the calendar and not on the field, because the event waited for is the
        // calendar being shown.
        edit->calendarWidget()->installEventFilter(new ClearedDateCalendar(edit));
        return edit;
    };
    startDateLabel = lightLabel(QStringLiteral("起始日期:"), leftPanel);
    // The initial range covers the last 30 days: on 31 March it begins on 1 March.
    startDateEdit = dateField(QDate::currentDate().addDays(-30));
    endDateLabel = lightLabel(QStringLiteral("结束日期:"), leftPanel);
    endDateEdit = dateField(QDate::currentDate());
    clearDatesButton = new QPushButton(QStringLiteral("清除日期"), leftPanel);
    clearDatesButton->setStyleSheet(actionButtonStyle());
    // The date fields start hidden to match the time range chosen above, which is all times and
    // needs no dates.
    for (QWidget* widget : {static_cast<QWidget*>(startDateLabel), static_cast<QWidget*>(startDateEdit),
                            static_cast<QWidget*>(endDateLabel), static_cast<QWidget*>(endDateEdit),
                            static_cast<QWidget*>(clearDatesButton)})
        widget->hide();

    leftLayout->addWidget(testButton);
    leftLayout->addWidget(lightLabel(QStringLiteral("远程服务器:"), leftPanel));
    leftLayout->addWidget(peerCombo);
    leftLayout->addWidget(detailsButton);
    for (QWidget* widget : {static_cast<QWidget*>(aeTitleLabel), static_cast<QWidget*>(aeTitleEdit),
                            static_cast<QWidget*>(ipLabel), static_cast<QWidget*>(ipEdit),
                            static_cast<QWidget*>(portLabel), static_cast<QWidget*>(portEdit)})
        leftLayout->addWidget(widget);
    leftLayout->addWidget(lightLabel(QStringLiteral("模态:"), leftPanel));
    leftLayout->addWidget(modalityCombo);
    leftLayout->addWidget(lightLabel(QStringLiteral("时间范围:"), leftPanel));
    leftLayout->addWidget(timeRangeCombo);
    for (QWidget* widget : {static_cast<QWidget*>(startDateLabel), static_cast<QWidget*>(startDateEdit),
                            static_cast<QWidget*>(endDateLabel), static_cast<QWidget*>(endDateEdit),
                            static_cast<QWidget*>(clearDatesButton)})
        leftLayout->addWidget(widget);
    leftLayout->addWidget(queryButton);
    // The stretch takes up the free height, which keeps the controls together at the top and the
    // exit button at the bottom edge.
    leftLayout->addStretch();
    leftLayout->addWidget(exitButton);
}

// Stacks three parts: the filter bar, a scroll area with the three tables, and the status group.
// The bar and the status group lie outside the scroll area, so they stay in view while the tables
// scroll. The caller places the returned widget in the main layout.
QWidget* DataTransferPage::buildRightSide()
{
    auto* right = new QWidget(this);
    rightLayout = new QVBoxLayout(right);

    filterBar = new QWidget(right);
    filterLayout = new QHBoxLayout(filterBar);
    filterLayout->setContentsMargins(0, 0, 0, 10);
    filterLayout->addWidget(lightLabel(QStringLiteral("本地过滤:"), filterBar));
    filterEdit = new QLineEdit(filterBar);
    filterEdit->setPlaceholderText(QStringLiteral("输入关键字搜索患者ID、姓名等..."));
    filterEdit->setStyleSheet(fieldStyle(QStringLiteral("QLineEdit")));
    searchButton = new QPushButton(QStringLiteral("搜索"), filterBar);
    clearFilterButton = new QPushButton(QStringLiteral("清除"), filterBar);
    searchButton->setStyleSheet(actionButtonStyle());
    clearFilterButton->setStyleSheet(actionButtonStyle());
    filterLayout->addWidget(filterEdit);
    filterLayout->addWidget(searchButton);
    filterLayout->addWidget(clearFilterButton);

    scrollArea = new QScrollArea(right);
    // Lets the content follow the width of the area; as the horizontal scroll bar is switched off,
    // what does not fit has to be handled by the tables themselves.
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; border: none; }"
                       "QScrollBar:vertical { width: 10px; border-radius: 5px; background: %1; }"
                       "QScrollBar::handle:vertical { background: %2; border-radius: 5px; min-height: 30px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }")
            .arg(COLOR_BG_SIDEBAR, COLOR_BORDER_LIGHT));
    scrollContent = new QWidget(scrollArea);
    scrollLayout = new QVBoxLayout(scrollContent);
    scrollLayout->setSpacing(15);
    scrollLayout->setContentsMargins(10, 10, 10, 10);

    // Moves a table into a titled box and appends the box to the scrolling column, so the order of
    // the three calls further down is the order on screen.
    const auto group = [&](const QString& title, QTableWidget* table) {
        auto* box = new QGroupBox(title, scrollContent);
        box->setStyleSheet(groupBoxStyle());
        auto* layout = new QVBoxLayout(box);
        table->setParent(box);
        layout->addWidget(table);
        scrollLayout->addWidget(box);
        return box;
    };
    studyTable = makeTable({QStringLiteral("检查ID"), QStringLiteral("患者ID"), QStringLiteral("患者姓名"),
                            QStringLiteral("患者性别"), QStringLiteral("患者年龄"), QStringLiteral("检查日期"),
                            QStringLiteral("检查时间"), QStringLiteral("科室"), QStringLiteral("出生日期"),
                            QStringLiteral("出生时间"), QStringLiteral("咨询医师"), QStringLiteral("检查描述"),
                            QStringLiteral("检查类型"), QStringLiteral("检查ID(重复)")},
                           scrollContent);
    // Columns 0 and 13, both headed as the study ID, are hidden from the user. Their cells can
    // still be read by index, and hiding does not renumber the others: the patient ID stays column
    // 1.
    studyTable->setColumnHidden(0, true);
    studyTable->setColumnHidden(13, true);
    seriesTable = makeTable({QStringLiteral("序列号"), QStringLiteral("设备"), QStringLiteral("序列说明"),
                             QStringLiteral("医生"), QStringLiteral("医院"), QStringLiteral("厂商")},
                            scrollContent);
    imageTable = makeTable({QStringLiteral("图像"), QStringLiteral("序列号"), QStringLiteral("图像号"),
                            QStringLiteral("类别"), QStringLiteral("拍摄日期"), QStringLiteral("拍摄时间"),
                            QStringLiteral("图片途径"), QStringLiteral("SOP Instance UID")},
                           scrollContent);
    // The minimum applies to the whole header, so no column of this table can be dragged narrower
    // than 104 pixels. The first one is fixed at exactly that width.
    imageTable->horizontalHeader()->setMinimumSectionSize(104);
    imageTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    imageTable->setColumnWidth(0, 104);
    // Columns 1 to 7, the rest of the eight headers, can be resized by the user. The bound is a
    // literal and has to change along with the header list.
    for (int column = 1; column < 8; ++column)
        imageTable->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Interactive);
    // Gives rows a height of 130 pixels, more than the 104 of the fixed first column, which is
    // headed as the image.
    imageTable->verticalHeader()->setDefaultSectionSize(130);
    // The SOP Instance UID is kept out of sight, but its cell remains readable by index.
    imageTable->setColumnHidden(7, true);
    // Each group is named after what its table lists: studies, their series, a series' images.
    studyGroup = group(QStringLiteral("检查"), studyTable);
    seriesGroup = group(QStringLiteral("序列"), seriesTable);
    imageGroup = group(QStringLiteral("图像"), imageTable);
    // The indexes refer to the header lists above: 11 is the study description, 2 the series
    // description and 6 the image path. They have to be adjusted when a column is inserted before
    // them.
    studyColumns = new TableColumnFit(studyTable, 11);
    seriesColumns = new TableColumnFit(seriesTable, 2);
    imageColumns = new TableColumnFit(imageTable, 6, 1);
    studyColumns->fit();
    seriesColumns->fit();
    imageColumns->fit();
    // Comes after the layout of the content has been set, as QScrollArea requires; from here on
    // the scroll area owns the content.
    scrollArea->setWidget(scrollContent);

    statusGroup = new QGroupBox(QStringLiteral("状态"), right);
    statusGroup->setStyleSheet(groupBoxStyle());
    statusLayout = new QHBoxLayout(statusGroup);
    statusLabel = new QLabel(QStringLiteral("就绪"), statusGroup);
    statusLabel->setStyleSheet(lightLabelStyle());
    progressBar = new QProgressBar(statusGroup);
    // The bar takes percentages, so progress counted in images has to be converted before it is
    // set.
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setStyleSheet(progressBarStyle());
    statusLayout->addWidget(statusLabel);
    statusLayout->addWidget(progressBar);

    rightLayout->addWidget(filterBar);
    rightLayout->addWidget(scrollArea);
    rightLayout->addWidget(statusGroup);
    return right;
}

void DataTransferPage::loadPeerList()
{
    // Emptying the list first lets the method be called again without doubling the peers. When
    // entries were there, the change to no selection reaches onPeerSelectionChanged(), which
    // ignores it.
    peerCombo->clear();
    const QList<PeerConfig> peers = GlobalConfig::instance()->getPeerList();
    for (const PeerConfig& peer : peers) {
        // The whole configuration travels with the entry as its user data, so a selection needs no
        // second lookup by name, and two peers of the same name stay distinct.
        peerCombo->addItem(peer.name, QVariant::fromValue(peer));
        peerCombo->setItemData(peerCombo->count() - 1, peerToolTip(peer), Qt::ToolTipRole);
    }
    // Shows the first peer's details, matching the entry that is selected after loading. Without a
    // configured peer there is no first element to read, and the fields are left as they are.
    if (!peers.isEmpty()) {
        aeTitleEdit->setText(peers.first().aeTitle);
        ipEdit->setText(peers.first().host);
        portEdit->setText(QString::number(peers.first().port));
    }
}

void DataTransferPage::onPeerSelectionChanged(int index)
{
    const QVariant data = peerCombo->itemData(index, Qt::UserRole);
    // Index -1, reported when the list is emptied, yields an invalid value and ends here, so the
    // fields keep the last peer's details.
    if (!data.canConvert<PeerConfig>() || !data.isValid())
        return;
    const PeerConfig peer = data.value<PeerConfig>();
    aeTitleEdit->setText(peer.aeTitle);
    ipEdit->setText(peer.host);
    portEdit->setText(QString::number(peer.port));
    // The tool tip set with the entries belongs to the lines of the open list; this one belongs to
    // the closed box and has to follow the selection.
    peerCombo->setToolTip(peerToolTip(peer));
}

void DataTransferPage::onShowDetailsButtonToggled(bool checked)
{
    // Labels and fields are switched together, as hiding a field alone would leave its label
    // behind. The values are filled in even while hidden, so opening the details needs no update.
    for (QWidget* widget : {static_cast<QWidget*>(aeTitleLabel), static_cast<QWidget*>(aeTitleEdit),
                            static_cast<QWidget*>(ipLabel), static_cast<QWidget*>(ipEdit),
                            static_cast<QWidget*>(portLabel), static_cast<QWidget*>(portEdit)})
        widget->setVisible(checked);
    detailsButton->setIcon(triangleIcon(checked));
}

void DataTransferPage::onTestConnectionClicked()
{
    // Takes the values from the fields, which are filled whether or not the details are open. An
    // empty or non-numeric port text is passed on as 0.
    Q_EMIT testConnectionRequested(aeTitleEdit->text(), ipEdit->text(), portEdit->text().toInt());
}

void DataTransferPage::onExitButtonClicked()
{
    // No is the default button, so pressing Return at once keeps the page open; an answer other
    // than Yes changes nothing.
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, QStringLiteral("确认退出"), QStringLiteral("确定要退出网络数据页面吗？"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // Clears before the signal goes out, so the page is already empty when its receivers switch
    // away from it.
    clearAllRetrievedData();
    Q_EMIT switchToDataManagementPage();
}

void DataTransferPage::updateStatus(const QString& text)
{
    statusLabel->setText(text);
}

void DataTransferPage::clearAllRetrievedData()
{
    // Setting the row count to 0 deletes the items but keeps the headers, widths and hidden
    // columns.
    studyTable->setRowCount(0);
    seriesTable->setRowCount(0);
    imageTable->setRowCount(0);
    imageGroup->hide();
    // The results and the pull states are dropped along with the rows; left in place, they would
    // describe studies the tables no longer show.
    studyResults.clear();
    pullStates.clear();
    progressBar->setValue(0);
    statusLabel->setText(QStringLiteral("就绪"));
    // Clearing the text does not start a search, since the filter slot is connected to Return and
    // to the button and not to text changes.
    filterEdit->clear();
    pullLocked = false;
}

void DataTransferPage::enableQueryStudiesButton()
{
    queryButton->setEnabled(true);
}

void DataTransferPage::disableQueryStudiesButton()
{
    queryButton->setEnabled(false);
}

SeriesPullState DataTransferPage::pullState(const QString& seriesInstanceUID) const
{
    // A series without an entry counts as not pulled, so after clearAllRetrievedData() each series
    // starts from that state. Looking it up this way adds no entry to the container.
    return pullStates.value(seriesInstanceUID, NotPulled);
}
