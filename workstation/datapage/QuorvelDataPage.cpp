/*
 * Shows the stored studies in a table and the selected study's series as a grid of cards, with a
 * status filter and a text search over both. Data flows one way: refreshStudyTable reads the store
 * and fills the table, selecting a row sets currentStudyId, and populateSeriesCards builds the
 * cards for it. The filter, search and clear handlers only change statusFilter or searchText and
 * then start that chain again. refreshData runs the same chain with the table's signals blocked,
 * because it restores a particular study itself. Status and data signals from QuorvelDataManager
 * update single cards in place.
 */
#include "QuorvelDataPage.h"

#include "SeriesCardWidget.h"

#include "database/DataManager.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QGridLayout>

#include <algorithm>
#include <QHash>
#include <QSet>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kFilterInactive = QStringLiteral(
    "QPushButton { background-color: %1; color: %2; border: none; border-radius: 6px; padding: 6px 14px; "
    "font-size: 12px; }QPushButton:hover { background-color: %3; }")
                                    .arg(QStringLiteral("#1E2132"), QStringLiteral("#CCCCCC"), QStringLiteral("#2C2E43"));
// The background colour is still the open marker %1 here and is filled in at each use, while
// kFilterInactive is complete and can be set as it stands.
const QString kFilterActive = QStringLiteral(
    "QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; padding: 6px 14px; "
    "font-size: 12px; font-weight: bold; }");
// The order is part of the logic: entry 0 means no filter and entry n + 1 names status n, so 标注中
// at index 2 belongs to status 1. connectSignals, onFilterClicked and updateFilterCounts all rely
// on this shift by one. The names are read with QString::fromUtf8, so they must be compiled as
// UTF-8.
const char* const kFilterNames[] = {"全部", "未开始", "标注中", "已完成", "已审核"};
const QString kNoSeriesHint = QStringLiteral("该检查下没有符合条件的序列");
const QString kChooseStudyHint = QStringLiteral("请选择左侧患者查看序列");

DataManager* coreData()
{
    return QuorvelDataManager::instance()->getDataManager();
}

QLabel* panelTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFixedHeight(24);
    label->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 13px; font-weight: bold; background-color: transparent; }"));
    return label;
}

} // namespace

// The order matters: the widgets must exist before they are connected, and the connections must
// exist before the first refreshStudyTable. Its selectRow(0) reaches populateSeriesCards only
// through the table's selection signal, so an earlier refresh would select a row and show no
// cards.
QuorvelDataPage::QuorvelDataPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuorvelDataPage"));
    setupUI();
    connectSignals();
    refreshStudyTable();
    // The counters tell what the store holds from the first paint on.
    updateFilterCounts();
}

// Builds three layers from top to bottom: a fixed bar of 48 pixels, a splitter with the study
// table over the card area, and a fixed status bar of 40 pixels. Nothing is read from the store
// here, so the counters start at 0 and the table is empty.
void QuorvelDataPage::setupUI()
{
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }"
                                 "QLabel { background-color: transparent; }"
                                 "QGroupBox { background-color: %2; }"
                                 "QTabWidget::pane { background-color: %2; }")
                      .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BG_PANEL));
    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    // Top bar: filters, search, actions.
    auto* topBar = new QWidget(this);
    topBar->setFixedHeight(48);
    topBar->setStyleSheet(QStringLiteral("background-color: %1;").arg(GlobalStyles::COLOR_BG_PANEL));
    auto* top = new QHBoxLayout(topBar);
    top->setContentsMargins(10, 6, 10, 6);
    top->setSpacing(6);
    // Buttons are appended in the order of kFilterNames, which makes a button's index its status
    // plus one. A button inserted elsewhere would shift the filters and the counters.
    for (const char* name : kFilterNames) {
        auto* button = new QPushButton(QStringLiteral("%1(0)").arg(QString::fromUtf8(name)), topBar);
        button->setCheckable(true);
        button->setStyleSheet(kFilterInactive);
        filterButtons.append(button);
        top->addWidget(button);
    }
    filterButtons.first()->setChecked(true);
    filterButtons.first()->setStyleSheet(kFilterActive.arg(GlobalStyles::COLOR_ACCENT_BLUE));
    top->addSpacing(20);
    auto* searchLabel = new QLabel(QStringLiteral("搜索:"), topBar);
    searchLabel->setStyleSheet(QStringLiteral("color: #8899AA; font-size: 13px;"));
    top->addWidget(searchLabel);
    searchEdit = new QLineEdit(topBar);
    searchEdit->setPlaceholderText(QStringLiteral("输入关键字搜索患者ID、姓名、检查描述等..."));
    searchEdit->setMinimumWidth(260);
    searchEdit->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: white; border: 1px solid %2; border-radius: 6px; "
                                             "padding: 8px 12px; font-size: 13px; }QLineEdit:focus { border: 1px solid %3; }")
                                  .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_ACCENT_BLUE));
    top->addWidget(searchEdit);
    const QString actionStyle = QStringLiteral(
        "QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; padding: 8px 12px; "
        "font-size: 13px; min-width: 50px; }QPushButton:hover { background-color: %2; }"
        "QPushButton:disabled { background-color: #555555; color: #888888; }")
                                    .arg(GlobalStyles::COLOR_ACCENT_BLUE, GlobalStyles::COLOR_ACCENT_HOVER);
    // The lambda captures topBar and actionStyle by reference and is used only inside this method,
    // while both still exist.
    auto action = [&](const QString& text) {
        auto* button = new QPushButton(text, topBar);
        button->setStyleSheet(actionStyle);
        return button;
    };
    searchButton = action(QStringLiteral("搜索"));
    clearButton = action(QStringLiteral("清除"));
    importDirButton = action(QStringLiteral("导入目录"));
    importFilesButton = action(QStringLiteral("导入文件"));
    batchExportButton = action(QStringLiteral("批量导出"));
    batchAnonymizeButton = action(QStringLiteral("批量脱敏"));
    batchAnonymizeButton->setToolTip(QStringLiteral("对文件夹中的DICOM文件进行批量脱敏处理"));
    top->addWidget(searchButton);
    top->addWidget(clearButton);
    top->addStretch();
    top->addWidget(importDirButton);
    top->addWidget(importFilesButton);
    top->addSpacing(10);
    top->addWidget(batchExportButton);
    top->addWidget(batchAnonymizeButton);
    pageLayout->addWidget(topBar);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setStyleSheet(QStringLiteral("QSplitter { background-color: %1; }QSplitter::handle { background-color: %2; height: 2px; }")
                                .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BORDER_DARK));
    const QString panelStyle = QStringLiteral("background-color: %1;").arg(GlobalStyles::COLOR_BG_DARK);

    // Study panel.
    auto* studyPanel = new QWidget(splitter);
    studyPanel->setStyleSheet(panelStyle);
    auto* studyLayout = new QVBoxLayout(studyPanel);
    studyLayout->setContentsMargins(10, 6, 10, 4);
    studyLayout->setSpacing(4);
    studyLayout->addWidget(panelTitle(QStringLiteral("患者列表"), studyPanel));
    // Ten columns, in the order in which refreshStudyTable adds its items. Column 0 holds the
    // study id: it is hidden below, but the selection handler, refreshData and studyListed read it
    // as the key of the row.
    studyTable = new QTableWidget(0, 10, studyPanel);
    studyTable->setHorizontalHeaderLabels({QStringLiteral("检查ID"), QStringLiteral("患者ID"), QStringLiteral("患者姓名"),
                                           QStringLiteral("患者性别"), QStringLiteral("患者年龄"), QStringLiteral("检查日期"),
                                           QStringLiteral("检查描述"), QStringLiteral("检查类型"), QStringLiteral("机构"),
                                           QStringLiteral("序列数")});
    studyTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, because the card area and currentStudyId can stand for one study only.
    studyTable->setSelectionMode(QAbstractItemView::SingleSelection);
    studyTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    studyTable->setAlternatingRowColors(true);
    studyTable->verticalHeader()->setVisible(false);
    studyTable->verticalHeader()->setDefaultSectionSize(32);
    studyTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    studyTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The description takes the room that is left; the short columns fit their contents.
    studyTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Index 6 is the description column, so it has to follow if columns are added or moved before
    // it.
    studyTable->horizontalHeader()->setSectionResizeMode(6, QHeaderView::Stretch);
    studyTable->horizontalHeader()->setStretchLastSection(false);
    studyTable->setColumnHidden(0, true);
    // Rows stay in the order of the store's study list. With sorting on, setItem may move a row
    // while refreshStudyTable is still filling it, and later cells would land in the wrong row.
    studyTable->setSortingEnabled(false);
    studyTable->setStyleSheet(QStringLiteral(
        "QTableWidget { background-color: #F5F6FA; alternate-background-color: #EBEDF5; color: #333333; "
        "gridline-color: #E0E3EB; font-size: 11px; border: none; border-radius: 6px; }"
        "QTableWidget::item { padding: 4px; }"
        "QTableWidget::item:selected { background-color: #C5DCF5; color: #333333; }"
        "QTableWidget::item:hover { background-color: #E8F0FC; }"
        "QHeaderView::section { background-color: #E8EBF2; color: #666666; font-weight: bold; font-size: 11px; "
        "padding: 6px; border: none; }"));
    studyLayout->addWidget(studyTable);

    // Series panel.
    auto* seriesPanel = new QWidget(splitter);
    seriesPanel->setStyleSheet(panelStyle);
    auto* seriesLayout = new QVBoxLayout(seriesPanel);
    seriesLayout->setContentsMargins(10, 6, 10, 4);
    seriesLayout->setSpacing(4);
    seriesLayout->addWidget(panelTitle(QStringLiteral("序列预览"), seriesPanel));
    cardScrollArea = new QScrollArea(seriesPanel);
    cardScrollArea->setWidgetResizable(true);
    cardScrollArea->setStyleSheet(QStringLiteral("QScrollArea { background-color: %1; border: none; }"
                                                 "QScrollBar:vertical { background-color: %1; width: 8px; }"
                                                 "QScrollBar::handle:vertical { background-color: %2; border-radius: 4px; min-height: 30px; }")
                                      .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BORDER_DARK));
    // Created without a parent, since setWidget below hands it to the scroll area, which then owns
    // it.
    cardContainer = new QWidget;
    auto* containerLayout = new QVBoxLayout(cardContainer);
    containerLayout->setContentsMargins(10, 10, 10, 10);
    containerLayout->setSpacing(10);
    // The hint sits above the grid in the same container. populateSeriesCards hides it once there
    // is at least one card and otherwise sets the text that fits the reason.
    cardHintLabel = new QLabel(kChooseStudyHint, cardContainer);
    cardHintLabel->setAlignment(Qt::AlignCenter);
    cardHintLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 14px; }").arg(GlobalStyles::COLOR_TEXT_MUTED));
    containerLayout->addWidget(cardHintLabel);
    // The cards get a holder of their own, so that emptying cardGrid never touches the hint label
    // or the stretch below it.
    auto* gridHolder = new QWidget(cardContainer);
    cardGrid = new QGridLayout(gridHolder);
    cardGrid->setContentsMargins(0, 0, 0, 0);
    cardGrid->setSpacing(12);
    cardGrid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    for (int column = 0; column < 10; ++column)
        cardGrid->setColumnStretch(column, 1);
    containerLayout->addWidget(gridHolder);
    containerLayout->addStretch();
    cardScrollArea->setWidget(cardContainer);
    seriesLayout->addWidget(cardScrollArea);

    splitter->addWidget(studyPanel);
    splitter->addWidget(seriesPanel);
    // The stretch factors 4 and 6 and the start sizes 300 and 450 both express 2:3. The sizes set
    // the first division, the factors share out height gained or lost when the window is resized.
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 6);
    splitter->setSizes({300, 450});
    // Stretch 1 gives the splitter all height that the two fixed bars leave over.
    pageLayout->addWidget(splitter, 1);

    // Status bar.
    auto* statusBar = new QWidget(this);
    statusBar->setFixedHeight(40);
    statusBar->setStyleSheet(QStringLiteral("QWidget { background-color: %1; border: 1px solid %2; border-radius: 8px; }")
                                 .arg(QStringLiteral("#252839"), QStringLiteral("#3D4159")));
    auto* status = new QHBoxLayout(statusBar);
    status->setContentsMargins(10, 5, 10, 5);
    statusLabel = new QLabel(QStringLiteral("就绪"), statusBar);
    statusLabel->setStyleSheet(QStringLiteral("QLabel { color: #8899AA; font-size: 12px; }"));
    progressBar = new QProgressBar(statusBar);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setFixedHeight(8);
    progressBar->setTextVisible(false);
    progressBar->setStyleSheet(QStringLiteral("QProgressBar { background-color: #1E2132; border: none; border-radius: 4px; }"
                                              "QProgressBar::chunk { background-color: #4A90D9; border-radius: 4px; }"));
    progressBar->hide();
    status->addWidget(statusLabel);
    status->addWidget(progressBar);
    status->addStretch();
    pageLayout->addWidget(statusBar);
}

// Called once from the constructor; a second call would connect everything twice and run each
// handler twice per click.
void QuorvelDataPage::connectSignals()
{
    // The index is captured by value, so each button keeps its own. Button 0 sends -1 for no
    // filter and button 4 sends 3, the last status.
    for (int i = 0; i < filterButtons.size(); ++i)
        connect(filterButtons[i], &QPushButton::clicked, this, [this, i] { onFilterClicked(i - 1); });
    connect(searchEdit, &QLineEdit::returnPressed, this, &QuorvelDataPage::onSearch);
    connect(searchButton, &QPushButton::clicked, this, &QuorvelDataPage::onSearch);
    connect(clearButton, &QPushButton::clicked, this, &QuorvelDataPage::onClearSearch);
    connect(importDirButton, &QPushButton::clicked, this, &QuorvelDataPage::onImportDirectory);
    connect(importFilesButton, &QPushButton::clicked, this, &QuorvelDataPage::onImportFiles);
    connect(batchExportButton, &QPushButton::clicked, this, &QuorvelDataPage::onBatchExportRequested);
    connect(batchAnonymizeButton, &QPushButton::clicked, this, &QuorvelDataPage::onFolderAnonymizeRequested);
    connect(studyTable, &QTableWidget::itemSelectionChanged, this, &QuorvelDataPage::onStudyTableSelectionChanged);
    // This connection is matched by its text at run time. Renaming the signal or the slot, or
    // changing their parameters, still compiles, but the connection then fails with only a warning
    // in the log.
    connect(coreData(), SIGNAL(progressUpdated(int,int)), this, SLOT(onLoadProgressUpdated(int,int)));
    QuorvelDataManager* seg = QuorvelDataManager::instance();
    connect(seg, &QuorvelDataManager::segStatusChanged, this, &QuorvelDataPage::onSegStatusChanged);
    connect(seg, &QuorvelDataManager::segDataChanged, this, &QuorvelDataPage::onSegDataChanged);
}

// Takes -1 for all series or a status from 0 to 3. It is also called by refreshData to drop the
// filter, so it must set the buttons itself and not count on a click having done so.
void QuorvelDataPage::onFilterClicked(int statusIndex)
{
    statusFilter = statusIndex;
    for (QPushButton* button : filterButtons) {
        // The buttons are checkable, so clicking the active one has just unchecked it. Clearing
        // all and checking the chosen one again leaves one active button in either case.
        button->setChecked(false);
        button->setStyleSheet(kFilterInactive);
    }
    // The check keeps the index statusIndex + 1 within the five buttons: -1 gives 0 and 3 gives 4.
    if (statusIndex >= -1 && statusIndex <= 3) {
        filterButtons[statusIndex + 1]->setChecked(true);
        filterButtons[statusIndex + 1]->setStyleSheet(kFilterActive.arg(GlobalStyles::COLOR_ACCENT_BLUE));
    }
    refreshStudyTable();
}

// Typing alone changes nothing; the text counts only once Enter or the search button brings it
// here. Input of nothing but spaces is trimmed to empty, which clears the field as well and lists
// all studies that pass the status filter.
void QuorvelDataPage::onSearch()
{
    const QString text = searchEdit->text().trimmed();
    if (text.isEmpty())
        searchEdit->clear();
    searchText = text;
    refreshStudyTable();
}

void QuorvelDataPage::onClearSearch()
{
    searchEdit->clear();
    searchText.clear();
    refreshStudyTable();
}

// Rebuilds the table from the store under the current statusFilter and searchText. A study is
// listed if one of four fields contains the text and, under a status filter, at least one of its
// series has that status. The cards follow through the selection signal of selectRow(0), so a
// caller that blocks the table's signals must fill the cards itself, as refreshData does.
void QuorvelDataPage::refreshStudyTable()
{
    studyTable->setRowCount(0);
    const QList<Study> studies = coreData()->getStudyList();
    // Series per study, and the series of the filtered status in one query: the table is built
    // in one pass over each list, also for thousands of studies.
    QHash<QString, QStringList> seriesOfStudy;
    for (const Series& series : coreData()->getSeriesList())
        seriesOfStudy[series.studyId].append(series.seriesId);
    // Pending also stands for any text that is no status, so it is "none of the other three".
    QSet<QString> listed;
    const bool pendingFilter = statusFilter == QuorvelDataManager::Pending;
    // For Pending the loop collects all three other statuses, for another filter just that one,
    // and for -1 none, which leaves the set empty.
    for (int status = QuorvelDataManager::InProgress; status <= QuorvelDataManager::Reviewed; ++status) {
        if (pendingFilter || status == statusFilter) {
            for (const Series& series : QuorvelDataManager::instance()->getSeriesBySegStatus(QuorvelDataManager::SegStatus(status)))
                listed.insert(series.seriesId);
        }
    }
    QList<QList<QTableWidgetItem*>> rows;
    for (const Study& study : studies) {
        if (!searchText.isEmpty()) {
            // Case is ignored and part of a field is enough: "ct" finds a study with the modality
            // "CT".
            const bool found = study.patientName.contains(searchText, Qt::CaseInsensitive)
                               || study.studyDescription.contains(searchText, Qt::CaseInsensitive)
                               || study.patientId.contains(searchText, Qt::CaseInsensitive)
                               || study.modality.contains(searchText, Qt::CaseInsensitive);
            if (!found)
                continue;
        }
        // A study without series gets an empty list here. It is listed with the count 0 when there
        // is no filter and is dropped under any status filter.
        const QStringList seriesIds = seriesOfStudy.value(study.studyId);
        const int total = int(seriesIds.size());
        int matching = 0;
        for (const QString& seriesId : seriesIds) {
            // The comparison turns round for Pending, where listed holds the series to leave out.
            // With three series of which one is in progress, the InProgress filter counts the 1
            // inside the set and the Pending filter counts the 2 outside it.
            if (listed.contains(seriesId) != pendingFilter)
                ++matching;
        }
        // Without a filter the set is empty and the loop has counted 0, so the total is put in its
        // place.
        if (statusFilter == -1)
            matching = total;
        if (statusFilter != -1 && matching <= 0)
            continue;
        QList<QTableWidgetItem*> items;
        // A person name as people write it: the DICOM component separators become spaces.
        const QString patientName = QuorvelDataManager::displayPersonName(study.patientName);
        // The nine fields must stay in the order of the header labels, with the study id first;
        // the count appended below makes the tenth column.
        for (const QString* field : {&study.studyId, &study.patientId, &patientName, &study.patientSex, &study.patientAge,
                                     &study.studyDate, &study.studyDescription, &study.modality, &study.institutionName})
            items.append(new QTableWidgetItem(*field));
        // With a filter, a study with 1 matching series of 3 shows "1/3". If all 3 match, or
        // without a filter, it shows just "3".
        auto* count = new QTableWidgetItem(statusFilter == -1 || matching == total
                                               ? QStringLiteral("%1").arg(total)
                                               : QStringLiteral("%1/%2").arg(matching).arg(total));
        count->setTextAlignment(Qt::AlignCenter);
        items.append(count);
        rows.append(items);
    }
    // All rows at once: inserting them one by one re-lays the table out for every row.
    studyTable->setRowCount(int(rows.size()));
    // setItem hands each item to the table, which deletes it when the rows are removed at the next
    // refresh.
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < rows[row].size(); ++column)
            studyTable->setItem(row, column, rows[row][column]);
    }
    // With no rows there is nothing to select and so no signal to rely on; the study and its cards
    // are cleared directly.
    if (studyTable->rowCount() == 0) {
        currentStudyId.clear();
        populateSeriesCards(QString());
    } else {
        studyTable->selectRow(0);
    }
}

// Turns the selected row into currentStudyId and its cards. An empty selection clears both.
void QuorvelDataPage::onStudyTableSelectionChanged()
{
    const QList<QTableWidgetItem*> selected = studyTable->selectedItems();
    if (selected.isEmpty()) {
        currentStudyId.clear();
        populateSeriesCards(QString());
        return;
    }
    const int row = selected.first()->row();
    QTableWidgetItem* key = row >= 0 ? studyTable->item(row, 0) : nullptr;
    // Selecting the study that is already shown does not rebuild its cards, which would load every
    // thumbnail again.
    if (key && key->text() != currentStudyId) {
        currentStudyId = key->text();
        populateSeriesCards(currentStudyId);
    }
}

// Works out how many cards fit side by side, at 212 pixels each after 8 are taken off. A viewport
// of 1000 pixels gives 992 / 212, so 4 columns.
int QuorvelDataPage::cardColumnCount() const
{
    const int width = cardScrollArea->viewport()->width();
    // A viewport this narrow says nothing useful about the space for cards, so a fixed 3 is used.
    if (width <= 20)
        return 3;
    // The lower bound of 1 matters for widths from 21 to 219, where the division gives 0 and the
    // callers would divide by zero.
    return qMax(1, (width - 8) / 212);
}

// Reads the cards from the grid and not from the container's children. Cards that
// populateSeriesCards has taken out but that still wait for deletion are therefore not returned.
QList<SeriesCardWidget*> QuorvelDataPage::cards() const
{
    QList<SeriesCardWidget*> result;
    for (int i = 0; i < cardGrid->count(); ++i) {
        if (auto* card = qobject_cast<SeriesCardWidget*>(cardGrid->itemAt(i)->widget()))
            result.append(card);
    }
    return result;
}

// Returns null when the series has no card at the moment, because another study is shown or the
// filter leaves it out. Callers have to check for that.
SeriesCardWidget* QuorvelDataPage::findCard(const QString& seriesId) const
{
    for (SeriesCardWidget* card : cards()) {
        if (card->getSeriesId() == seriesId)
            return card;
    }
    return nullptr;
}

// Replaces all cards with those of the given study that pass statusFilter; an empty id leaves only
// the hint to choose a study. It does not set currentStudyId, which the callers keep in step.
void QuorvelDataPage::populateSeriesCards(const QString& studyId)
{
    // A card may be running the handler that led here (its delete action): it goes later.
    while (QLayoutItem* item = cardGrid->takeAt(0)) {
        if (QWidget* card = item->widget()) {
            // Until the event loop deletes it, the old card is still a child of the container and
            // would be painted over the new ones.
            card->hide();
            card->deleteLater();
        }
        // takeAt passes the layout item to the caller. Deleting it does not delete the card, which
        // has its own deletion above.
        delete item;
    }
    if (studyId.isEmpty()) {
        cardHintLabel->setText(kChooseStudyHint);
        cardHintLabel->show();
        return;
    }
    DataManager* data = coreData();
    QuorvelDataManager* seg = QuorvelDataManager::instance();
    const int columns = cardColumnCount();
    int k = 0;
    for (const Series& series : data->getSeriesList()) {
        if (series.studyId != studyId)
            continue;
        const QuorvelDataManager::SegStatus status = seg->getSegStatus(series.seriesId);
        // The same filter as in the table, so the cards shown match the first number of the
        // study's count; -1 lets every series through.
        if (statusFilter >= 0 && status != statusFilter)
            continue;
        auto* card = new SeriesCardWidget(cardContainer);
        card->setSeriesInfo(series);
        QString info = QStringLiteral("%1层").arg(data->getImageCount(series.seriesId, false));
        if (!series.protocolName.isEmpty())
            info += QLatin1Char(' ') + series.protocolName;
        card->setInfoText(info);
        card->setStatus(status);
        card->setExportedVisible(seg->isAnonymizedExported(series.seriesId));
        if (status != QuorvelDataManager::Pending)
            card->updateMaskProgress();
        // k counts only the cards placed, so filtered series leave no gaps. With 4 columns the
        // card with k = 5 goes to row 1, column 1.
        cardGrid->addWidget(card, k / columns, k % columns);
        // Thumbnails start 50 ms apart, the third card after 100 ms, so that a large study does
        // not load them all in one go. The card is the timer's context object: if it is deleted
        // first, the call is dropped.
        if (!series.seriesId.isEmpty())
            QTimer::singleShot(50 * k, card, &SeriesCardWidget::loadThumbnail);
        connect(card, &SeriesCardWidget::startSegRequested, this, &QuorvelDataPage::startSegRequested);
        connect(card, &SeriesCardWidget::reviewSegRequested, this, &QuorvelDataPage::reviewSegRequested);
        connect(card, &SeriesCardWidget::deleteSeriesRequested, this, &QuorvelDataPage::onDeleteSeriesRequested);
        connect(card, &SeriesCardWidget::exportOriginalRequested, this, &QuorvelDataPage::onExportOriginalRequested);
        connect(card, &SeriesCardWidget::uploadRequested, this, &QuorvelDataPage::onUploadRequested);
        ++k;
    }
    if (k > 0) {
        cardHintLabel->hide();
    } else {
        cardHintLabel->setText(kNoSeriesHint);
        cardHintLabel->show();
    }
    LogManager::instance()->log(LogManager::Info,
                                QStringLiteral("[QuorvelDataPage] populateSeriesCards: study=%1 cards=%2").arg(studyId).arg(k), true);
}

// Lays the existing cards out again for the current width. The same widgets are used in the same
// order, so thumbnails and card states survive and nothing is read from the store.
void QuorvelDataPage::reflowSeriesCards()
{
    const int columns = cardColumnCount();
    QList<QWidget*> widgets;
    while (QLayoutItem* item = cardGrid->takeAt(0)) {
        if (item->widget())
            widgets.append(item->widget());
        delete item;
    }
    for (int i = 0; i < widgets.size(); ++i)
        cardGrid->addWidget(widgets[i], i / columns, i % columns);
}

void QuorvelDataPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    reflowSeriesCards();
}

// Reloads table, cards and counters while keeping the user's place. The study to show is
// studyToSelect if set, otherwise the current one, and the first row if that study is not listed.
void QuorvelDataPage::refreshData()
{
    // Runs before anything is read, so that statuses it changes already show in the table, the
    // cards and the counters.
    QuorvelDataManager::instance()->fixGhostInProgress();
    // studyToSelect is good for one refresh only and is cleared at once. The target has to be
    // copied before the table is rebuilt, because refreshStudyTable clears currentStudyId when no
    // row is left.
    QString target = studyToSelect;
    studyToSelect.clear();
    if (target.isEmpty())
        target = currentStudyId;
    // refreshStudyTable selects row 0. Unblocked, that would build the cards of the first study
    // only for them to be replaced by the target's a moment later.
    studyTable->blockSignals(true);
    refreshStudyTable();
    studyTable->blockSignals(false);
    // The study the user comes back to may no longer pass the status filter (a series just
    // completed under the 标注中 filter): the filter goes back to 全部 rather than hide it.
    if (!target.isEmpty() && statusFilter != -1 && !studyListed(target) && studyExists(target)) {
        studyTable->blockSignals(true);
        // Only the status filter is dropped. searchText stays, so a study that the search leaves
        // out is still not listed and the first row is taken below.
        onFilterClicked(-1);
        studyTable->blockSignals(false);
    }
    if (!target.isEmpty()) {
        int found = -1;
        for (int row = 0; row < studyTable->rowCount(); ++row) {
            if (studyTable->item(row, 0) && studyTable->item(row, 0)->text() == target) {
                found = row;
                break;
            }
        }
        if (found >= 0) {
            // The selection is only drawn here; the study id and the cards are set directly after
            // it, so the handler must not do it a second time.
            studyTable->blockSignals(true);
            studyTable->selectRow(found);
            studyTable->blockSignals(false);
            currentStudyId = target;
            populateSeriesCards(target);
        } else {
            currentStudyId.clear();
            if (studyTable->rowCount() == 0) {
                populateSeriesCards(QString());
            } else {
                studyTable->blockSignals(true);
                studyTable->selectRow(0);
                studyTable->blockSignals(false);
                currentStudyId = studyTable->item(0, 0)->text();
                populateSeriesCards(currentStudyId);
            }
        }
    } else if (studyTable->rowCount() > 0) {
        // Row 0 was selected by refreshStudyTable while the signals were blocked, so its cards are
        // still to be built.
        currentStudyId = studyTable->item(0, 0)->text();
        populateSeriesCards(currentStudyId);
    }
    updateFilterCounts();
}

bool QuorvelDataPage::studyListed(const QString& studyId) const
{
    for (int row = 0; row < studyTable->rowCount(); ++row) {
        if (studyTable->item(row, 0) && studyTable->item(row, 0)->text() == studyId)
            return true;
    }
    return false;
}

// Asks the store and not the table. For a study that is gone, refreshData can thus tell that
// dropping the filter would not bring it back.
bool QuorvelDataPage::studyExists(const QString& studyId) const
{
    // The list is kept in a variable because both iterators must come from the same object; two
    // calls could return two different lists.
    const QList<Study> studies = coreData()->getStudyList();
    return std::any_of(studies.cbegin(), studies.cend(), [&](const Study& study) { return study.studyId == studyId; });
}

// The counters are independent of the search text and the chosen filter, and they count series
// while the table lists studies.
void QuorvelDataPage::updateFilterCounts()
{
    QuorvelDataManager* seg = QuorvelDataManager::instance();
    filterButtons[0]->setText(QStringLiteral("全部(%1)").arg(seg->getTotalSeriesCount()));
    for (int status = 0; status < 4; ++status) {
        filterButtons[status + 1]->setText(QStringLiteral("%1(%2)")
                                               .arg(QString::fromUtf8(kFilterNames[status + 1]))
                                               .arg(seg->getSegStatusCount(QuorvelDataManager::SegStatus(status))));
    }
}

void QuorvelDataPage::onSegStatusChanged(QString seriesId, QuorvelDataManager::SegStatus status)
{
    QString studyId;
    for (const Series& series : coreData()->getSeriesList()) {
        if (series.seriesId == seriesId) {
            studyId = series.studyId;
            break;
        }
    }
    if (studyId.isEmpty() || studyId != currentStudyId)
        return;
    // The series may belong to the shown study and still have no card, when the status filter left
    // it out.
    if (SeriesCardWidget* card = findCard(seriesId)) {
        card->setStatus(status);
        if (status != QuorvelDataManager::Pending)
            card->updateMaskProgress();
    }
    updateFilterCounts();
}

// Only a visible card needs the update. Other cards read the exported mark when
// populateSeriesCards builds them.
void QuorvelDataPage::onSegDataChanged(QString seriesId)
{
    if (SeriesCardWidget* card = findCard(seriesId))
        card->setExportedVisible(QuorvelDataManager::instance()->isAnonymizedExported(seriesId));
}

// Deletes a series with its mask files after two checks and a question. Both checks come before
// the question, so the user is not asked about a deletion that would then be refused.
void QuorvelDataPage::onDeleteSeriesRequested(QString seriesId)
{
    // An import is writing the lists the deletion would change.
    if (refuseWhileImporting())
        return;
    // The work page is still editing and saving it.
    if (!seriesId.isEmpty() && seriesId == openSeriesId) {
        statusLabel->setText(QStringLiteral("该序列正在标注工作区中打开，请先返回数据管理后再删除"));
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("删除序列"),
                    QStringLiteral("确定要删除该序列及其所有数据吗？此操作不可恢复。"), QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setDefaultButton(QMessageBox::No);
    box.setStyleSheet(GlobalStyles::messageBoxStyle());
    // Anything but an explicit Yes, closing the box included, leaves the series untouched.
    if (box.exec() != QMessageBox::Yes)
        return;
    QuorvelDataManager::instance()->deleteMaskFiles(seriesId);
    // The core removes only files inside its image store: the originals of a folder import stay.
    coreData()->deleteSeriesFromDatabase(seriesId);
    // This also replaces the card whose signal led here. If the study is no longer listed, the
    // first row is shown.
    refreshData();
}

// Returns true if one of the threads is running, after putting the message in the status bar; the
// caller then has to stop. Null entries are skipped, so a thread that was never created can be
// passed as it is.
bool QuorvelDataPage::refuseWhileRunning(std::initializer_list<const QThread*> threads, const QString& message)
{
    for (const QThread* thread : threads) {
        if (thread && thread->isRunning()) {
            statusLabel->setText(message);
            return true;
        }
    }
    return false;
}

void QuorvelDataPage::onUploadRequested(QString seriesId)
{
    // Logged before the dialog opens, so the request is on record whatever the user does there.
    LogManager::instance()->log(LogManager::Info, QStringLiteral("[QuorvelDataPage] Upload requested: %1").arg(seriesId));
    runUploadDialog(seriesId);
}
