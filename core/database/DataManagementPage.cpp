// DataManagementPage: construction, layout, tables, paging, search and the view switch.
#include "DataManagementPage.h"

#include "AsyncImageLoader.h"
#include "DataManager.h"
#include "DicomDisplayText.h"
#include "network/page/TableColumnFit.h"
#include "ImageViewerDialog.h"
#include "ThumbnailLoaderSupport.h"
#include "Images.h"
#include "Series.h"
#include "Study.h"

#include "foundation/BackgroundPool.h"
#include "foundation/GlobalConfig.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Side in pixels of the square a thumbnail is fitted into. The table's icon size, the size asked
// of the loader and the size check on arrival share it, so a change here reaches them together.
constexpr int ThumbnailSide = 100;
// The longest the image table is filled in one go before events are handled again (a slice
// checks the time every kImageFillCheckRows rows, a fraction of a millisecond).
constexpr qint64 kImageFillSliceMs = 6;
constexpr int kImageFillCheckRows = 8;
// The most images a series may have to be listed without a worker thread.
constexpr int kImagesListedAtOnce = 1000;
// How long a closing page waits for its load to stop.
constexpr int kLoadStopWaitMs = 3000;
// Cell side for a thumbnail: the 100 pixels of the picture plus 4 to spare. It sets the row height
// and the width of column 0 in the image table.
constexpr int ThumbnailCellSide = 104;

// The new item has no owner until setItem hands it to a table, which then deletes it.
QTableWidgetItem* textItem(const QString& text)
{
    return new QTableWidgetItem(text);
}

using DicomDisplayText::dateText;
using DicomDisplayText::sexText;
using DicomDisplayText::timeText;

// The stored age, else the whole years from the birth date to the study date ("" when either
// date is missing).
QString ageText(const Study& study)
{
    // A stored age is shown as it is; one made of blanks counts as missing and the age is worked
    // out below.
    if (!study.patientAge.trimmed().isEmpty())
        return study.patientAge;
    // A text that is empty or not in the form yyyyMMdd gives an invalid date, caught by the next
    // check.
    const QDate birth = QDate::fromString(study.patientBirthDate.trimmed(), QStringLiteral("yyyyMMdd"));
    const QDate at = QDate::fromString(study.studyDate.trimmed(), QStringLiteral("yyyyMMdd"));
    // A study dated before the birth gives no age rather than a negative one.
    if (!birth.isValid() || !at.isValid() || at < birth)
        return QString();
    // The difference of the years, less one when the birthday has not come yet in the study year.
    // Born 19800615 and studied 20240614: 2024 - 1980 = 44, same month but day 14 before 15, so
    // 43. One day later it is 44.
    int years = at.year() - birth.year();
    if (at.month() < birth.month() || (at.month() == birth.month() && at.day() < birth.day()))
        --years;
    return QCoreApplication::translate("DataManagementPage", "%1岁").arg(years);
}

// The number of headers sets the number of columns, and their order must match the texts put
// together in populateSeriesTable. A free function has no tr of its own, so the lookup names the
// page's translation context.
QStringList seriesHeaders()
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("DataManagementPage", text); };
    return {tr("序列UID"), tr("设备"), tr("序列说明"), tr("医生"), tr("医院"), tr("厂商")};
}

// Blanks count as empty for the choice, but the chosen text is returned untrimmed. When both are
// blank the result is b.
QString firstNonEmpty(const QString& a, const QString& b)
{
    return a.trimmed().isEmpty() ? b : a;
}

// The height of study and series rows by the primary screen's height (image rows are as high
// as their thumbnail cell).
int rowHeight()
{
    // The geometry is in device-independent pixels, so display scaling counts: a 1080-pixel screen
    // at 150 % reports 720 and gets rows of 28. A height of exactly 900 gives 32, exactly 1080
    // gives 36, and without a screen the result is 36 too.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int height = screen ? screen->geometry().height() : 1080;
    if (screen && height < 900)
        return 28;
    if (screen && height < 1080)
        return 32;
    return 36;
}

QString tableSheet()
{
    return QStringLiteral(
        "QTableWidget { background-color: #F5F6FA; alternate-background-color: #EBEDF5; color: #333333;"
        " gridline-color: #E0E3EB; border: none; selection-background-color: #C5DCF5; selection-color: #333333; }"
        "QTableWidget::item:hover { background-color: #E8F0FC; }"
        "QHeaderView::section { background-color: #E8EBF2; color: #333333; padding: 4px; border: none;"
        " border-right: 1px solid #E0E3EB; border-bottom: 1px solid #E0E3EB; font-weight: bold; }");
}

QString groupSheet()
{
    return QStringLiteral(
        "QGroupBox { background-color: #252839; border: 1px solid #3D4159; border-radius: 8px; margin-top: 18px;"
        " color: white; font-weight: bold; padding: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; }");
}

QString accentButtonSheet()
{
    return QStringLiteral(
        "QPushButton { background-color: #4A90D9; color: white; border: none; border-radius: 6px; padding: 4px 14px;"
        " font-size: 13px; min-height: 26px; }"
        "QPushButton:hover { background-color: #5AA0E9; }"
        "QPushButton:pressed { background-color: #3A80C9; }"
        "QPushButton:disabled { background-color: #3D4159; color: rgb(120, 120, 120); }");
}

// The settings shared by the study, series and image tables: rows are selected whole and one at a
// time, and cells cannot be edited. The selection and context menu slots build on these settings.
void prepareTable(QTableWidget* table)
{
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    // Needed for the customContextMenuRequested signal that setupConnections links to the menu
    // slots; with the default policy the table does not emit it.
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The last column takes the width left over, so no empty strip remains at the right.
    table->horizontalHeader()->setStretchLastSection(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setStyleSheet(tableSheet());
}

} // namespace

// The order matters. The loader and the fill timer come first, because listing images uses both;
// the widgets must exist before they are connected; and the study table is filled again after
// connecting, because only then does selecting its first row go on to fill the series and image
// tables.
DataManagementPage::DataManagementPage(DataManager* dataManager, QWidget* parent)
    : QWidget(parent)
    , dataManager(dataManager)
{
    thumbnailLoader = new AsyncImageLoader(dataManager->getThumbnailManager(), this);
    imageFillTimer = new QTimer(this);
    // Single shot without delay: fillImageRows starts it again while rows are left, and each run
    // comes after events already waiting have had their turn.
    imageFillTimer->setSingleShot(true);
    imageFillTimer->setInterval(0);
    connect(imageFillTimer, &QTimer::timeout, this, &DataManagementPage::fillImageRows);
    setupUI();
    setupConnections();
    populateStudyTable();
    // Still in time for the thumbnails asked for above: results reach this thread through its
    // event loop, which does not run during construction.
    connect(thumbnailLoader, &AsyncImageLoader::thumbnailLoaded, this, &DataManagementPage::onThumbnailLoaded);
    LogManager::instance()->log(LogManager::Info, tr("数据管理页面初始化完成"), true);
    showDatabaseFailure();
}

DataManagementPage::~DataManagementPage()
{
    // A load still running: ask its worker to stop and wait for it a bounded time before the
    // page (which the worker reports to) goes away; its completion is then dropped. The loads
    // look at the flag between files and inside an archive entry's stream; a worker still busy
    // after that (a large encrypted entry decrypts in one piece) is left to finish on its own and
    // freed at its end, and keeps the extraction folder it writes into until then.
    loadRun.stop(kLoadStopWaitMs, QStringLiteral("后台加载未能及时停止，将在结束后自行清理"));
    // Comes after the wait, so that a worker that stopped in time has finished writing to the
    // folder before the page lets go of it.
    zipTempDir.reset();
}

// Tells the user once, at start, that the local database cannot be used: the text stays in the
// status line and its tooltip, and a message box repeats it.
void DataManagementPage::showDatabaseFailure()
{
    // Empty tables alone would look like an empty store: say which folder or file failed.
    const QString failure = dataManager->databaseFailure();
    // An empty text means that the database is usable.
    if (failure.isEmpty())
        return;
    statusLabel->setText(failure);
    statusLabel->setToolTip(failure);
    // Shown with show and not exec, so that the constructor does not wait for the user. The box
    // deletes itself when closed, or goes with the page if that ends first.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("数据库不可用"),
                                tr("本地数据库无法使用，导入的数据不会被保存。\n%1").arg(failure), QMessageBox::Ok,
                                this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// Builds the tool panel on the left and, on the right, the search row, the three tables and the
// status strip. No signal is connected here; setupConnections does that afterwards and needs the
// widgets made here.
void DataManagementPage::setupUI()
{
    setObjectName(QStringLiteral("DataManagementPage"));
    // A QWidget subclass paints no style sheet background without this attribute. The rule names
    // the object, so that the colour does not spread to child widgets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#DataManagementPage { background-color: #1E2132; }"));

    auto* pageLayout = new QHBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    // ---- tool panel ----
    auto* toolPanel = new QWidget(this);
    toolPanel->setObjectName(QStringLiteral("toolPanel"));
    toolPanel->setAttribute(Qt::WA_StyledBackground, true);
    toolPanel->setStyleSheet(QStringLiteral("QWidget#toolPanel { background-color: #2C2F43; padding: 15px; }"));
    toolPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* toolLayout = new QVBoxLayout(toolPanel);
    toolLayout->setContentsMargins(15, 15, 15, 15);
    toolLayout->setSpacing(10);

    auto* grid = new QGridLayout();
    grid->setSpacing(5);
    grid->setHorizontalSpacing(8);
    const int buttonSide = GlobalStyles::getScaledSize(40, 36);
    const int iconSide = GlobalStyles::getScaledSize(24, 20);
    // Makes one grid cell, an icon button above its caption, and writes both widgets to the
    // members passed in, because the view switches show and hide button and caption separately.
    // The added style sets padding and minimum size to zero, so that the fixed size of the button
    // holds.
    auto makeIconButton = [&](const QString& text, const QString& icon, int row, int column, QPushButton** button,
                              QLabel** label) {
        auto* cell = new QWidget(toolPanel);
        auto* cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(2);
        *button = new QPushButton(cell);
        (*button)->setToolTip(text);
        (*button)->setIcon(GlobalStyles::createDisabledIcon(icon));
        (*button)->setIconSize(QSize(iconSide, iconSide));
        (*button)->setFixedSize(buttonSide, buttonSide);
        (*button)->setStyleSheet(GlobalStyles::darkButtonStyle() +
                                 QStringLiteral("QPushButton { padding: 0px; min-width: 0px; min-height: 0px; }"));
        *label = new QLabel(text, cell);
        (*label)->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
        (*label)->setAlignment(Qt::AlignCenter);
        cellLayout->addWidget(*button, 0, Qt::AlignHCenter);
        cellLayout->addWidget(*label, 0, Qt::AlignHCenter);
        grid->addWidget(cell, row, column, Qt::AlignCenter);
    };
    makeIconButton(tr("加载数据"), QStringLiteral(":/datatransfer/image/open.png"), 0, 0, &loadDataButton, &loadDataLabel);
    makeIconButton(tr("删除检查"), QStringLiteral(":/datatransfer/image/delete.png"), 0, 1, &deleteStudyButton,
                   &deleteStudyLabel);
    makeIconButton(tr("导出数据"), QStringLiteral(":/datatransfer/image/save.png"), 0, 2, &exportDataButton,
                   &exportDataLabel);
    makeIconButton(tr("本地数据库"), QStringLiteral(":/datatransfer/image/database.png"), 1, 0, &localDatabaseButton,
                   &localDatabaseLabel);
    makeIconButton(tr("导入数据"), QStringLiteral(":/datatransfer/image/download.png"), 1, 1, &importDataButton,
                   &importDataLabel);
    makeIconButton(tr("批量导入"), QStringLiteral(":/datatransfer/image/databasesaveall.png"), 1, 2, &batchImportButton,
                   &batchImportLabel);
    makeIconButton(tr("导入压缩包"), QStringLiteral(":/datatransfer/image/databasesave.png"), 2, 0, &importZipButton,
                   &importZipLabel);
    toolLayout->addLayout(grid);

    deleteSeriesButton = new QPushButton(tr("删除序列"), toolPanel);
    deleteSeriesButton->setStyleSheet(GlobalStyles::blueButtonStyle());
    toolLayout->addWidget(deleteSeriesButton);

    // An empty icon name gives a button with text alone, and `side` then has no effect, as for the
    // settings button.
    auto makeTextButton = [&](const QString& text, const QString& icon, int side) {
        auto* button = new QPushButton(text, toolPanel);
        if (!icon.isEmpty()) {
            button->setIcon(GlobalStyles::createDisabledIcon(icon));
            button->setIconSize(QSize(side, side));
        }
        button->setStyleSheet(GlobalStyles::darkButtonStyle());
        return button;
    };
    networkDataButton = makeTextButton(tr("网络数据"), QStringLiteral(":/datatransfer/image/download.png"), iconSide);
    sendStatusButton = makeTextButton(tr("发送状态"), QStringLiteral(":/datatransfer/image/send.png"), iconSide);
    toolLayout->addWidget(networkDataButton);
    toolLayout->addWidget(sendStatusButton);

    separatorLine = new QFrame(toolPanel);
    separatorLine->setFrameShape(QFrame::HLine);
    separatorLine->setFixedHeight(1);
    separatorLine->setStyleSheet(QStringLiteral("background-color: #4A4F6A; border: none;"));
    toolLayout->addWidget(separatorLine);

    logGroup = new QGroupBox(toolPanel);
    logGroup->setMinimumHeight(150);
    logGroup->setStyleSheet(QStringLiteral("QGroupBox { background-color: #252839; border: 1px solid #3D4159;"
                                           " border-radius: 6px; }"));
    auto* logLayout = new QVBoxLayout(logGroup);
    logLayout->setContentsMargins(4, 4, 4, 4);
    logTextEdit = new QTextEdit(logGroup);
    // The log is for display: it cannot be edited, focused or selected from, and has no context
    // menu. Text enters it through uiLogMessage.
    logTextEdit->setReadOnly(true);
    logTextEdit->setContextMenuPolicy(Qt::NoContextMenu);
    logTextEdit->setFocusPolicy(Qt::NoFocus);
    logTextEdit->viewport()->setCursor(Qt::ArrowCursor);
    logTextEdit->setTextInteractionFlags(Qt::NoTextInteraction);
    logTextEdit->setStyleSheet(QStringLiteral("QTextEdit { background-color: #1E2132; color: #AABBCC; border: none;"
                                              " font-size: 12px; }"));
    logLayout->addWidget(logTextEdit);
    toolLayout->addWidget(logGroup);

    viewer2DButton = makeTextButton(tr("2D阅片"), QStringLiteral(":/datatransfer/image/2D.png"), 20);
    viewer3DButton = makeTextButton(tr("3D阅片"), QStringLiteral(":/datatransfer/image/3D.png"), 20);
    filmPrintButton = makeTextButton(tr("胶片打印"), QStringLiteral(":/datatransfer/image/print.png"), 20);
    toolLayout->addWidget(viewer2DButton);
    toolLayout->addWidget(viewer3DButton);
    toolLayout->addWidget(filmPrintButton);
    toolLayout->addStretch();
    settingsButton = makeTextButton(tr("设置"), QString(), 0);
    toolLayout->addWidget(settingsButton);

    // The state of the database view, which the page starts in. Switching to the temporary view
    // shows these again, except the series delete button, which both switches hide.
    for (QWidget* hidden : std::initializer_list<QWidget*>{localDatabaseButton, localDatabaseLabel, importDataButton,
                                                           importDataLabel, batchImportButton, batchImportLabel,
                                                           deleteSeriesButton})
        hidden->hide();

    // ---- content area ----
    auto* content = new QWidget(this);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(15, 15, 15, 15);
    contentLayout->setSpacing(10);

    auto* scrollArea = new QScrollArea(content);
    scrollArea->setFrameShape(QFrame::NoFrame);
    // The content follows the size of the viewport; scrolling starts once the minimum heights of
    // the groups no longer fit.
    scrollArea->setWidgetResizable(true);
    scrollArea->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { width: 10px; background: #252839; }"
        "QScrollBar::handle:vertical { background: #4A4F6A; border-radius: 5px; min-height: 20px; }"));
    auto* scrollContent = new QWidget(scrollArea);
    scrollContent->setObjectName(QStringLiteral("scrollContent"));
    scrollContent->setStyleSheet(QStringLiteral("QWidget#scrollContent { background: transparent; }"));
    auto* scrollLayout = new QVBoxLayout(scrollContent);
    scrollLayout->setContentsMargins(0, 0, 0, 0);
    scrollLayout->setSpacing(10);

    // Search row with the paging controls.
    auto* searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(0, 0, 0, 10);
    searchLabel = new QLabel(tr("搜索:"), scrollContent);
    searchLabel->setStyleSheet(QStringLiteral("color: white; font-size: 13px;"));
    searchEdit = new QLineEdit(scrollContent);
    searchEdit->setPlaceholderText(tr("输入关键字搜索患者ID、姓名、检查描述等..."));
    searchEdit->setMinimumWidth(320);
    searchEdit->setStyleSheet(QStringLiteral("QLineEdit { background-color: #3D4159; color: white; border: 1px solid"
                                             " #4A4F6A; border-radius: 6px; padding: 4px 8px; min-height: 24px; }"
                                             "QLineEdit:focus { border: 1px solid #4A90D9; }"));
    searchButton = new QPushButton(tr("搜索"), scrollContent);
    clearSearchButton = new QPushButton(tr("清除"), scrollContent);
    firstPageButton = new QPushButton(tr("首页"), scrollContent);
    prevPageButton = new QPushButton(tr("上一页"), scrollContent);
    nextPageButton = new QPushButton(tr("下一页"), scrollContent);
    lastPageButton = new QPushButton(tr("末页"), scrollContent);
    for (QPushButton* button : {searchButton, clearSearchButton, firstPageButton, prevPageButton, nextPageButton,
                                lastPageButton})
        button->setStyleSheet(accentButtonSheet());
    pageLabel = new QLabel(tr("第 0 页，共 0 页"), scrollContent);
    pageLabel->setStyleSheet(QStringLiteral("color: white; font-size: 13px; padding: 0 6px;"));
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(searchEdit);
    searchRow->addWidget(searchButton);
    searchRow->addWidget(clearSearchButton);
    searchRow->addStretch();
    searchRow->addWidget(firstPageButton);
    searchRow->addWidget(prevPageButton);
    searchRow->addWidget(pageLabel);
    searchRow->addWidget(nextPageButton);
    searchRow->addWidget(lastPageButton);
    scrollLayout->addLayout(searchRow);

    // Makes a titled group with one table in it and stores the table in the member passed in. The
    // header list also sets the column count, so the code that fills the table must supply texts
    // in the same number and order.
    auto makeGroup = [&](const QString& title, QTableWidget** table, const QStringList& headers, int minimum) {
        auto* group = new QGroupBox(title, scrollContent);
        group->setStyleSheet(groupSheet());
        group->setMinimumHeight(minimum);
        auto* layout = new QVBoxLayout(group);
        layout->setContentsMargins(8, 8, 8, 8);
        *table = new QTableWidget(group);
        (*table)->setColumnCount(int(headers.size()));
        (*table)->setHorizontalHeaderLabels(headers);
        prepareTable(*table);
        layout->addWidget(*table);
        return group;
    };
    // Fourteen columns, in the order of the texts in populateStudyTable. The first and the last
    // both hold the study ID and are hidden below.
    QGroupBox* studyGroup = makeGroup(tr("患者列表"), &studyTable,
                                      {tr("检查ID"), tr("患者ID"), tr("患者姓名"), tr("患者性别"), tr("患者年龄"),
                                       tr("检查日期"), tr("检查时间"), tr("设备类型"), tr("出生日期"), tr("检查号"),
                                       tr("转诊医师"), tr("检查描述"), tr("检查类型"), tr("检查ID(重复)")},
                                      GlobalStyles::getScaledSize(120, 100));
    QGroupBox* seriesGroup =
        makeGroup(tr("序列列表"), &seriesTable,
                  seriesHeaders(),
                  GlobalStyles::getScaledSize(120, 100));
    QGroupBox* imagesGroup = makeGroup(tr("检查序列"), &imagesTable,
                                       {tr("图片"), tr("序列UID"), tr("图像码"), tr("拍摄日期"), tr("拍摄时间"),
                                        tr("窗宽"), tr("窗位"), tr("图像UID")},
                                       GlobalStyles::getScaledSize(200, 180));
    // Hidden from the user but still filled: onTableSelectionChanged reads the study ID from
    // column 0 of the selected row.
    studyTable->setColumnHidden(0, true);
    studyTable->setColumnHidden(13, true);
    studyTable->verticalHeader()->setDefaultSectionSize(rowHeight());
    seriesTable->verticalHeader()->setDefaultSectionSize(rowHeight());
    // The image table is set up here once: with thousands of rows listed, each of these settings
    // goes over every row (or lays the whole table out again), so a listing never repeats them.
    imagesTable->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    imagesTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    imagesTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row 104 pixels high, set once for all of them.
    imagesTable->verticalHeader()->setDefaultSectionSize(ThumbnailCellSide);
    imagesTable->setIconSize(QSize(ThumbnailSide, ThumbnailSide));
    // Applies to the whole header, so the text columns cannot get narrower than 104 pixels either.
    // Column 0 is then fixed at that width, which keeps the thumbnails from being cut.
    imagesTable->horizontalHeader()->setMinimumSectionSize(ThumbnailCellSide);
    imagesTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    imagesTable->setColumnWidth(0, ThumbnailCellSide);
    // The numbers are column positions and must follow the header lists above: 11 is the study
    // description, 2 the series description and 7 the image UID.
    studyColumns = new TableColumnFit(studyTable, 11);
    seriesColumns = new TableColumnFit(seriesTable, 2);
    imageColumns = new TableColumnFit(imagesTable, 7, 1);
    // A series may list thousands of images of like values: their widths from a sample of rows.
    imagesTable->horizontalHeader()->setResizeContentsPrecision(64);
    // The patient list gets the largest share: at 1280 x 800 it still shows several patients,
    // while the image list shows a whole row of thumbnails.
    scrollLayout->addWidget(studyGroup, 4);
    scrollLayout->addWidget(seriesGroup, 3);
    scrollLayout->addWidget(imagesGroup, 3);
    scrollArea->setWidget(scrollContent);
    contentLayout->addWidget(scrollArea);

    // Status strip.
    auto* statusGroup = new QGroupBox(content);
    statusGroup->setFixedHeight(40);
    statusGroup->setStyleSheet(QStringLiteral("QGroupBox { background-color: #252839; border: 1px solid #3D4159;"
                                              " border-radius: 6px; }"));
    auto* statusLayout = new QHBoxLayout(statusGroup);
    statusLayout->setContentsMargins(10, 5, 10, 5);
    statusLabel = new QLabel(tr("就绪"), statusGroup);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setStyleSheet(QStringLiteral("color: white; font-size: 13px;"));
    progressBar = new QProgressBar(statusGroup);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(6);
    progressBar->setMinimumWidth(240);
    progressBar->setStyleSheet(QStringLiteral("QProgressBar { background-color: #3D4159; border: none;"
                                              " border-radius: 3px; }"
                                              "QProgressBar::chunk { background-color: #4A90D9; border-radius: 3px; }"));
    progressBar->hide();
    statusLayout->addWidget(statusLabel);
    statusLayout->addWidget(progressBar);
    statusLayout->addStretch();
    contentLayout->addWidget(statusGroup);

    // Stretch 1 to 4: the tool panel aims at a fifth of the width, about 256 of 1280 pixels,
    // unless its contents need more.
    pageLayout->addWidget(toolPanel, 1);
    pageLayout->addWidget(content, 4);

    filmPrintButton->hide();
    // Fills the list for the first time. The selection signals are not connected yet, so selecting
    // the first row leaves the series and image tables empty until the constructor fills the list
    // again.
    populateStudyTable();
}

// Written so that running it again does not connect a slot twice: links are either removed first
// or made with UniqueConnection. Otherwise one click would run its slot once per link.
void DataManagementPage::setupConnections()
{
    // Drops the links from these buttons to the page, made below without UniqueConnection; links
    // to other receivers stay.
    for (QPushButton* button : {importDataButton, batchImportButton, loadDataButton, deleteSeriesButton,
                                deleteStudyButton, exportDataButton, networkDataButton, localDatabaseButton,
                                sendStatusButton, viewer2DButton, viewer3DButton, filmPrintButton, settingsButton})
        button->disconnect(this);

    connect(importDataButton, &QPushButton::clicked, this, &DataManagementPage::onImportData);
    connect(batchImportButton, &QPushButton::clicked, this, &DataManagementPage::onBatchImport);
    connect(loadDataButton, &QPushButton::clicked, this, &DataManagementPage::onLoadData);
    connect(importZipButton, &QPushButton::clicked, this, &DataManagementPage::onLoadZipData, Qt::UniqueConnection);
    connect(deleteSeriesButton, &QPushButton::clicked, this, &DataManagementPage::onDeleteData);
    connect(deleteStudyButton, &QPushButton::clicked, this, &DataManagementPage::onDeleteStudy);
    connect(exportDataButton, &QPushButton::clicked, this, &DataManagementPage::onExportData);
    connect(networkDataButton, &QPushButton::clicked, this, &DataManagementPage::onDataTransfer);
    connect(localDatabaseButton, &QPushButton::clicked, this, &DataManagementPage::onSwitchToDatabaseView);
    connect(sendStatusButton, &QPushButton::clicked, this, &DataManagementPage::onSendStatusClicked);
    // Study and series tables share one slot, which tells them apart by the sender.
    connect(studyTable, &QTableWidget::itemSelectionChanged, this, &DataManagementPage::onTableSelectionChanged,
            Qt::UniqueConnection);
    connect(seriesTable, &QTableWidget::itemSelectionChanged, this, &DataManagementPage::onTableSelectionChanged,
            Qt::UniqueConnection);
    connect(studyTable, &QTableWidget::customContextMenuRequested, this,
            &DataManagementPage::onStudyTableContextMenuRequested, Qt::UniqueConnection);
    connect(seriesTable, &QTableWidget::customContextMenuRequested, this,
            &DataManagementPage::onSeriesTableContextMenuRequested, Qt::UniqueConnection);
    connect(imagesTable, &QTableWidget::customContextMenuRequested, this,
            &DataManagementPage::onImagesTableContextMenuRequested, Qt::UniqueConnection);
    connect(studyTable, &QTableWidget::itemDoubleClicked, this, &DataManagementPage::onStudyTableDoubleClicked,
            Qt::UniqueConnection);
    connect(seriesTable, &QTableWidget::itemDoubleClicked, this, &DataManagementPage::onSeriesTableDoubleClicked,
            Qt::UniqueConnection);
    connect(imagesTable, &QTableWidget::itemDoubleClicked, this, &DataManagementPage::onImagesTableDoubleClicked,
            Qt::UniqueConnection);
    connect(viewer2DButton, &QPushButton::clicked, this, &DataManagementPage::on2DViewerButtonClicked);
    connect(viewer3DButton, &QPushButton::clicked, this, &DataManagementPage::on3DViewerButtonClicked);
    connect(settingsButton, &QPushButton::clicked, this, &DataManagementPage::onSettingsButtonClicked);
    // The page listens to its own two view signals, so emitting one has the same effect as calling
    // the slot: the tables, the buttons and the page number change together.
    connect(this, &DataManagementPage::switchToDatabaseView, this, &DataManagementPage::onSwitchToDatabaseView,
            Qt::UniqueConnection);
    connect(this, &DataManagementPage::switchToTempDataView, this, &DataManagementPage::onSwitchToTempDataView,
            Qt::UniqueConnection);
    connect(dataManager, &DataManager::progressUpdated, this, &DataManagementPage::onProgressUpdated,
            Qt::UniqueConnection);
    connect(dataManager, &DataManager::dataUpdated, this, &DataManagementPage::onDataUpdatedFromExternal,
            Qt::UniqueConnection);

    // UniqueConnection does not work with lambdas, which the paging buttons use below, so the old
    // links are removed instead.
    firstPageButton->disconnect(this);
    prevPageButton->disconnect(this);
    nextPageButton->disconnect(this);
    lastPageButton->disconnect(this);
    searchButton->disconnect(this);
    clearSearchButton->disconnect(this);
    searchEdit->disconnect(this);
    // The paging slots check the range themselves before they move. With no records pageCount is
    // 0, so the test against pageCount() - 1 = -1 fails and neither "next" nor "last" goes
    // anywhere.
    connect(firstPageButton, &QPushButton::clicked, this, [this] {
        if (currentPage > 0)
            goToPage(0);
    });
    connect(prevPageButton, &QPushButton::clicked, this, [this] {
        if (currentPage > 0)
            goToPage(currentPage - 1);
    });
    connect(nextPageButton, &QPushButton::clicked, this, [this] {
        if (currentPage < pageCount() - 1)
            goToPage(currentPage + 1);
    });
    connect(lastPageButton, &QPushButton::clicked, this, [this] {
        if (currentPage < pageCount() - 1)
            goToPage(pageCount() - 1);
    });
    connect(searchButton, &QPushButton::clicked, this, &DataManagementPage::onSearch);
    // Enter in the search field does the same as the search button. The search runs on request,
    // not at each key.
    connect(searchEdit, &QLineEdit::returnPressed, this, &DataManagementPage::onSearch);
    connect(clearSearchButton, &QPushButton::clicked, this, &DataManagementPage::onClearSearch);

    // Four kinds of log message end in the same slot, which shows them alike.
    LogManager* logger = LogManager::instance();
    connect(logger, &LogManager::uiInfoMessage, this, &DataManagementPage::uiLogMessage, Qt::UniqueConnection);
    connect(logger, &LogManager::uiDebugMessage, this, &DataManagementPage::uiLogMessage, Qt::UniqueConnection);
    connect(logger, &LogManager::uiWarningMessage, this, &DataManagementPage::uiLogMessage, Qt::UniqueConnection);
    connect(logger, &LogManager::uiErrorMessage, this, &DataManagementPage::uiLogMessage, Qt::UniqueConnection);
}

// Rounds up: with 20 rows a page, 41 records give (41 + 19) / 20 = 3 pages, 40 give 2 and 0 give
// 0. Needs a page size above 0, and totalRecords as populateStudyTable last set it.
int DataManagementPage::pageCount() const
{
    return (totalRecords + pageSize - 1) / pageSize;
}

// Pages count from 0. The range is not checked here; the callers do that before the call.
void DataManagementPage::goToPage(int page)
{
    currentPage = page;
    populateStudyTable();
}

// Reads the studies for the current view, search and page, then renews the paging controls and the
// rows. Selecting the first row at the end sets off the chain that fills the other tables:
// onTableSelectionChanged calls populateSeriesTable, which calls populateImagesTable. Callers set
// viewMode, currentPage and the search fields before calling it.
void DataManagementPage::populateStudyTable()
{
    if (!studyTable)
        return;
    // Removing the rows also drops the selection. Selecting row 0 below is then a change even if
    // row 0 was selected before, and without a change no signal would reach the series table.
    studyTable->setRowCount(0);

    QList<Study> studies;
    // View 0 reads the database, which returns one page of rows, so the total comes from a second
    // call. Another view takes the temporary studies from memory and filters them here.
    if (viewMode == 0) {
        if (isSearching) {
            studies = dataManager->searchStudies(searchText, currentPage, pageSize);
            totalRecords = dataManager->getSearchStudyCount(searchText);
        } else {
            studies = dataManager->getStudyList(currentPage, pageSize);
            totalRecords = dataManager->getStudyCount();
        }
    } else {
        const QList<Study> temporary = dataManager->getTempStudyList();
        for (const Study& study : temporary) {
            if (isSearching && !searchText.isEmpty()) {
                // A study stays when one of five fields contains the text, whatever the case: "ct"
                // finds the modality "CT". The date is compared as stored, not in the form the
                // table shows.
                const bool match = study.patientId.contains(searchText, Qt::CaseInsensitive) ||
                                   study.patientName.contains(searchText, Qt::CaseInsensitive) ||
                                   study.studyDescription.contains(searchText, Qt::CaseInsensitive) ||
                                   study.modality.contains(searchText, Qt::CaseInsensitive) ||
                                   study.studyDate.contains(searchText, Qt::CaseInsensitive);
                if (!match)
                    continue;
            }
            studies.append(study);
        }
        totalRecords = int(studies.size());
    }

    const int pages = pageCount();
    // Shown counting from 1, so page 0 reads as page 1. An empty list shows one page in all
    // instead of none.
    pageLabel->setText(tr("第 %1 页，共 %2 页 (共 %3 条记录)")
                           .arg(currentPage + 1)
                           .arg(pages > 0 ? pages : 1)
                           .arg(totalRecords));
    // With three pages: on page 0 the two backward buttons are off, on page 2 the two forward
    // ones. With no records all four are off, since 0 < -1 is false.
    firstPageButton->setEnabled(currentPage > 0);
    prevPageButton->setEnabled(currentPage > 0);
    nextPageButton->setEnabled(currentPage < pages - 1);
    lastPageButton->setEnabled(currentPage < pages - 1);

    // The rows must exist before the items are set, because setItem does not add rows.
    studyTable->setRowCount(int(studies.size()));
    for (int row = 0; row < studies.size(); ++row) {
        const Study& study = studies.at(row);
        // In the order of the headers given in setupUI. Sex, age, dates and time are turned into
        // display text; the study ID stays raw, because it serves as the key for the series
        // lookup.
        const QString texts[] = {study.studyId,
                                 study.patientId,
                                 study.patientName,
                                 sexText(study.patientSex),
                                 ageText(study),
                                 dateText(study.studyDate),
                                 timeText(study.studyTime),
                                 study.modality,
                                 dateText(study.patientBirthDate),
                                 study.accessionNumber,
                                 study.referringPhysicianName,
                                 study.studyDescription,
                                 study.modality,
                                 study.studyId};
        // The bound of 14 goes with both the array above and the header list; the three change
        // together.
        for (int column = 0; column < 14; ++column)
            studyTable->setItem(row, column, textItem(texts[column]));
    }
    studyTable->setColumnHidden(0, true);
    studyTable->setColumnHidden(13, true);
    studyColumns->fit();

    // This selection fires the signal that loads the series of the first study, and through them
    // its images. It also moves the keyboard focus to the list, so the arrow keys work at once.
    if (studyTable->rowCount() > 0 && selectFirstStudyRow) {
        studyTable->selectRow(0);
        studyTable->setFocus();
    }
}

// Takes the series of one study out of the full list of the current view, then selects the first
// one and lists its images.
void DataManagementPage::populateSeriesTable(QString studyId)
{
    seriesTable->setRowCount(0);
    const QList<Series> all = viewMode == 0 ? dataManager->getSeriesList() : dataManager->getTempSeriesList();
    for (const Series& series : all) {
        if (series.studyId != studyId)
            continue;
        const int row = seriesTable->rowCount();
        seriesTable->insertRow(row);
        // In the order of seriesHeaders. The device column shows the model name, or the station
        // name when the model is blank. Column 0 is the series UID, which the selection slot reads
        // back.
        const QString texts[] = {series.seriesId,
                                 firstNonEmpty(series.manufacturerModelName, series.stationName),
                                 series.seriesDescription,
                                 series.performingPhysicianName,
                                 series.institutionName,
                                 series.manufacturer};
        for (int column = 0; column < 6; ++column)
            seriesTable->setItem(row, column, textItem(texts[column]));
    }
    seriesColumns->fit();
    if (seriesTable->rowCount() > 0) {
        seriesTable->selectRow(0);
        // Lists the images directly as well, without relying on the selection signal. If that
        // signal has already started a listing, this one replaces it, because populateImagesTable
        // first cancels what is under way.
        if (QTableWidgetItem* item = seriesTable->item(0, 0))
            populateImagesTable(item->text());
    }
}

// Starts the listing of one series and ends the one before it: the fill timer stops, rows not yet
// filled are forgotten and queued thumbnails are dropped. The new images then go to showImageRows,
// either directly or when a pool thread has prepared them.
void DataManagementPage::populateImagesTable(QString seriesId)
{
    imageFillTimer->stop();
    pendingImageRows.clear();
    thumbnailLoader->clearTasks();
    // The number of this listing; a result that comes back with an older number is ignored. Select
    // series A (number 1) and then B (number 2) while A is still being read: A's result finds 2
    // and is dropped.
    const quint64 request = ++imageRowsRequest;
    const bool temporary = viewMode != 0;
    // Thumbnails of temporary images do not use the cache; those of stored images do if thumbnail
    // generation is switched on in the settings.
    imageRowsUseCache = !temporary && GlobalConfig::instance()->isThumbnailGenerationEnabled();

    // The lambda below may run on a pool thread, so it captures the manager, the ID and the view
    // by value and not the page. The user can change the view, or the page can go, while it runs;
    // the manager has to outlive it.
    DataManager* manager = dataManager;
    const auto listImages = [manager, seriesId, temporary] {
        QList<Images> images = temporary ? manager->getTempImagesList(seriesId) : manager->getImagesList(seriesId);
        // Stable, so images that compare equal by instance number keep the order in which the
        // manager returned them.
        std::stable_sort(images.begin(), images.end(), lessByInstanceNumber);
        return images;
    };
    // A small series is listed at once; a large one is copied and sorted on a worker thread and
    // shown when that is done, so that the window never waits for it.
    if (dataManager->getImageCount(seriesId, temporary) <= kImagesListedAtOnce) {
        showImageRows(listImages());
        return;
    }
    // A child of the page: if the page goes first, the watcher goes with it and the result is
    // shown nowhere.
    auto* watcher = new QFutureWatcher<QList<Images>>(this);
    connect(watcher, &QFutureWatcher<QList<Images>>::finished, this, [this, watcher, request] {
        // Deleted later, not at once, because this code runs inside a signal of the watcher, and
        // the result is still read from it below.
        watcher->deleteLater();
        if (request == imageRowsRequest)
            showImageRows(watcher->result());
    });
    // Set after the connection above, so that the finished signal cannot come before there is a
    // receiver. Runs on the program's background pool.
    watcher->setFuture(QtConcurrent::run(BackgroundPool::instance(), listImages));
}

// Empties the image table and cancels what could still fill it. A thumbnail already being made may
// arrive later; onThumbnailLoaded then finds no such row and drops it.
void DataManagementPage::clearImagesTable()
{
    ++imageRowsRequest; // a listing still on its way is not shown any more
    imageFillTimer->stop();
    pendingImageRows.clear();
    imagesTable->setRowCount(0);
    thumbnailLoader->clearTasks();
}

// Gives the table its final number of rows at once and fills them step by step. The row count
// equals the size of pendingImageRows from here on, which is how fillImageRows notices that the
// table was emptied in between.
void DataManagementPage::showImageRows(const QList<Images>& images)
{
    // Rows that exist already are rewritten in place (a reload of the same series deletes and
    // makes no items); only rows beyond the new count go.
    imagesTable->setRowCount(int(images.size()));
    imagesTable->scrollToTop();
    pendingImageRows = images;
    nextImageRow = 0;
    // The first rows at once, the rest in slices between events.
    fillImageRows();
}

// Fills rows from nextImageRow on until all are done or the time for one go is used up, then has
// the timer call it again. The place reached and the images left are kept in members between
// calls, so a listing of thousands of rows goes on in the background while the window stays
// responsive.
void DataManagementPage::fillImageRows()
{
    const int count = int(pendingImageRows.size());
    if (imagesTable->rowCount() != count) {
        // The table was emptied meanwhile (view switch, deletion): nothing left to fill.
        pendingImageRows.clear();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    // Keeps the table from repainting for each cell. Updates are switched on again after the loop,
    // so the loop must be left by break and not by return.
    imagesTable->setUpdatesEnabled(false);
    // Reuses the item of a cell if there is one and makes it otherwise. Returns the item, so that
    // the caller can also set its tooltip.
    const auto setText = [this](int row, int column, const QString& text) {
        if (QTableWidgetItem* item = imagesTable->item(row, column))
            item->setText(text);
        else
            imagesTable->setItem(row, column, textItem(text));
        return imagesTable->item(row, column);
    };
    while (nextImageRow < count) {
        // Moved on before the row is filled: when the loop stops after this row, the next call
        // starts with the following one.
        const int row = nextImageRow++;
        const Images& image = pendingImageRows.at(row);
        QTableWidgetItem* thumbnail = imagesTable->item(row, 0);
        if (!thumbnail) {
            thumbnail = new QTableWidgetItem;
            thumbnail->setTextAlignment(Qt::AlignCenter);
            imagesTable->setItem(row, 0, thumbnail);
        }
        // A reused row may still show the picture of the former image, so the icon is removed and
        // the waiting text stays until onThumbnailLoaded replaces it.
        thumbnail->setIcon(QIcon());
        thumbnail->setText(tr("加载中..."));
        thumbnail->setData(Qt::UserRole, image.filePath);
        thumbnail->setToolTip(image.filePath);
        setText(row, 1, image.seriesId);
        setText(row, 2, image.instanceNumber);
        // Taken at: the acquisition, else the content date and time.
        setText(row, 3, dateText(firstNonEmpty(image.acquisitionDate, image.contentDate)));
        setText(row, 4, timeText(firstNonEmpty(image.acquisitionTime, image.contentTime)));
        setText(row, 5, image.windowWidth);
        setText(row, 6, image.windowCenter);
        setText(row, 7, image.sopInstanceUid)->setToolTip(image.filePath);
        // Row, column 0 and this page travel with the task and come back with the picture, which
        // tells onThumbnailLoaded where it belongs. Tasks enter in row order, so the pictures at
        // the top come first.
        thumbnailLoader->addTask(image.filePath, QSize(ThumbnailSide, ThumbnailSide), row, 0, this,
                                 imageRowsUseCache);
        // The clock is read after rows 8, 16, 24 and so on, and the go ends there once 6 ms have
        // passed. At least eight rows are therefore done in each go, or the rest if fewer are
        // left, and the listing always moves on.
        if ((row + 1) % kImageFillCheckRows == 0 && slice.elapsed() >= kImageFillSliceMs)
            break;
    }
    imagesTable->setUpdatesEnabled(true);
    if (nextImageRow < count) {
        // The timer has no delay, so waiting input and paint events are handled before the next
        // rows.
        imageFillTimer->start();
    } else {
        // Done: the copy of the list is let go, and the columns are fitted once, now that the rows
        // have their texts, instead of after each go.
        pendingImageRows.clear();
        imageColumns->fit();
    }
}

void DataManagementPage::setupSeriesTable()
{
    seriesTable = new QTableWidget(this);
    seriesTable->setColumnCount(6);
    seriesTable->setHorizontalHeaderLabels(seriesHeaders());
    seriesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    seriesTable->setSelectionMode(QAbstractItemView::SingleSelection);
    seriesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    seriesTable->setAlternatingRowColors(true);
    seriesTable->verticalHeader()->setVisible(false);
    seriesTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    seriesTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    connect(seriesTable, &QTableWidget::itemSelectionChanged, this, &DataManagementPage::onSeriesSelectionChanged);
}

void DataManagementPage::setupImagesTable()
{
    imagesTable = new QTableWidget(this);
    imagesTable->setColumnCount(7);
    imagesTable->setHorizontalHeaderLabels(
        {tr("图像"), tr("序列号"), tr("图像号"), tr("类别"), tr("拍摄日期"), tr("拍摄时间"), tr("图片途径")});
    imagesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    imagesTable->setSelectionMode(QAbstractItemView::SingleSelection);
    imagesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    imagesTable->setAlternatingRowColors(true);
    imagesTable->verticalHeader()->setVisible(false);
    imagesTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    imagesTable->horizontalHeader()->setSectionResizeMode(6, QHeaderView::Stretch);
    connect(imagesTable, &QTableWidget::itemSelectionChanged, this, &DataManagementPage::onImagesSelectionChanged);
}

void DataManagementPage::onSeriesSelectionChanged() {}

void DataManagementPage::onImagesSelectionChanged() {}

// Puts a finished thumbnail into its row. The result comes some time after the request, so the
// receiver, the row and the item are checked first, as the table may have shrunk or been emptied
// meanwhile.
void DataManagementPage::onThumbnailLoaded(QPixmap pixmap, int row, int col, QObject* receiver)
{
    if (receiver != this || row < 0 || row >= imagesTable->rowCount())
        return;
    QTableWidgetItem* item = imagesTable->item(row, col);
    if (!item)
        return;
    // A null pixmap means that the file gave no picture; the cell says so instead of showing the
    // waiting text for good.
    if (pixmap.isNull()) {
        item->setIcon(QIcon());
        item->setText(tr("无预览"));
        return;
    }
    // The loader scales into the box already; only an oversized picture is scaled here.
    const bool fits = ThumbnailLoaderSupport::fitsBox(pixmap.size(), QSize(ThumbnailSide, ThumbnailSide));
    // Scaling keeps the proportions: a picture of 400 x 200 becomes 100 x 50.
    item->setIcon(QIcon(fits ? pixmap
                             : pixmap.scaled(ThumbnailSide, ThumbnailSide, Qt::KeepAspectRatio,
                                             Qt::SmoothTransformation)));
    // Removes the waiting text, leaving the picture alone in the cell.
    item->setText(QString());
}

// Serves the study and the series table: a selected study fills the series table, a selected
// series fills the image table. It depends on sender(), so it has to be called through a signal;
// called directly it finds no table and returns.
void DataManagementPage::onTableSelectionChanged()
{
    auto* table = qobject_cast<QTableWidget*>(sender());
    if (table != studyTable && table != seriesTable)
        return;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    // Also reached when the table is emptied and its selection goes; the tables that depend on it
    // are then left as they are.
    if (selected.isEmpty())
        return;
    const int row = selected.first()->row();
    if (row < 0 || row >= table->rowCount())
        return;
    // Column 0 holds the key in both tables: the hidden study ID in one, the series UID in the
    // other.
    QTableWidgetItem* idItem = table->item(row, 0);
    if (!idItem)
        return;
    if (table == studyTable)
        populateSeriesTable(idItem->text());
    else
        populateImagesTable(idItem->text());
}

// Shows the stored studies from the first page on. A search in force stays in force, unlike in the
// switch to the temporary view, which resets it.
void DataManagementPage::onSwitchToDatabaseView()
{
    viewMode = 0;
    currentPage = 0;
    for (QWidget* shown : std::initializer_list<QWidget*>{loadDataButton, loadDataLabel, deleteStudyButton,
                                                          deleteStudyLabel, exportDataButton, exportDataLabel,
                                                          networkDataButton, separatorLine, viewer2DButton,
                                                          viewer3DButton, settingsButton})
        shown->show();
    for (QWidget* hidden : std::initializer_list<QWidget*>{importDataButton, importDataLabel, batchImportButton,
                                                           batchImportLabel, localDatabaseButton, localDatabaseLabel,
                                                           deleteSeriesButton})
        hidden->hide();
    // The dependent tables are emptied before the study list is filled, not after: filling selects
    // the first study and loads its series and images, which a later clearing would remove again.
    // With no studies they stay empty.
    seriesTable->setRowCount(0);
    clearImagesTable();
    populateStudyTable();
}

// Shows the studies loaded but not yet imported, along with the import buttons and the button that
// leads back to the database view.
void DataManagementPage::onSwitchToTempDataView()
{
    viewMode = 1;
    currentPage = 0;
    // Before the list is filled, so that a search typed for the database does not hide studies
    // that have just been loaded.
    resetSearch();
    for (QWidget* shown : std::initializer_list<QWidget*>{loadDataButton, loadDataLabel, deleteStudyButton,
                                                          deleteStudyLabel, exportDataButton, exportDataLabel,
                                                          networkDataButton, separatorLine, viewer2DButton,
                                                          viewer3DButton, settingsButton, importDataButton,
                                                          importDataLabel, batchImportButton, batchImportLabel,
                                                          localDatabaseButton, localDatabaseLabel})
        shown->show();
    deleteSeriesButton->hide();
    populateStudyTable();
    // Makes sure that a study is selected even when selectFirstStudyRow is off. If row 0 is
    // selected already, the selection does not change and nothing is loaded twice.
    if (studyTable->rowCount() > 0)
        studyTable->selectRow(0);
}

// Clears the fields but does not refresh the table; the callers fill it afterwards.
void DataManagementPage::resetSearch()
{
    searchEdit->clear();
    searchText.clear();
    isSearching = false;
    currentPage = 0;
}

void DataManagementPage::onSearch()
{
    const QString text = searchEdit->text().trimmed();
    // A search for nothing or for blanks ends the search and shows the whole list again.
    if (text.isEmpty()) {
        searchEdit->clear();
        searchText.clear();
        isSearching = false;
    } else {
        searchText = text;
        isSearching = true;
    }
    // Back to the first page, because the result may have fewer pages: from page 5 of the full
    // list, a search with three hits would otherwise ask for rows that do not exist.
    currentPage = 0;
    populateStudyTable();
}

void DataManagementPage::onClearSearch()
{
    resetSearch();
    populateStudyTable();
}

// Reacts to a change of the data made outside the page. The table is filled when the reading is
// done and uses the view, search and page in force at that moment, not those at the time of the
// signal.
void DataManagementPage::onDataUpdatedFromExternal()
{
    LogManager::instance()->log(LogManager::Info,
                                QStringLiteral("[DataManagementPage] 接收到外部数据更新信号，刷新列表"), false);
    // Read off the GUI thread: a large store would hold the window while its tables are read.
    dataManager->loadDatabaseInBackground(this, [this] { populateStudyTable(); });
}

// The page does not switch by itself; it emits a signal and leaves the change to whoever is
// connected.
void DataManagementPage::onDataTransfer()
{
    LogManager::instance()->log(LogManager::Info, tr("切换到网络数据页面"), false);
    emit switchToDataTransferPage();
}

void DataManagementPage::onSettingsButtonClicked()
{
    emit switchToSettingsPage();
}

// Adds one line to the log panel with the time at which it is shown, so "ready" at five past nine
// reads "[09:05:00] ready".
void DataManagementPage::uiLogMessage(QString message)
{
    logTextEdit->append(QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")),
                                                      message));
    // textCursor gives a copy, so the moved cursor has to be set back before the view can scroll
    // to the newest line.
    QTextCursor cursor = logTextEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    logTextEdit->setTextCursor(cursor);
    logTextEdit->ensureCursorVisible();
}

// Opens the image viewer on a mouse press over a label that carries a file path. It sees just the
// events of objects on which the page was installed as an event filter.
bool DataManagementPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (auto* label = qobject_cast<QLabel*>(watched)) {
            // A label without this property gives an invalid value, and its click is handled in
            // the usual way.
            const QVariant path = label->property("filePath");
            if (path.isValid()) {
                // exec returns when the viewer is closed, so the dialog can be deleted right after
                // it. The press is then reported as handled and does not reach the label.
                auto* dialog = new ImageViewerDialog(path.toString(), this);
                dialog->exec();
                delete dialog;
                return true;
            }
        }
    }
    // What was not handled above goes to the base class, so the watched objects behave as usual.
    return QWidget::eventFilter(watched, event);
}
