/*
 * Shows the studies of the DataManager as a paged, searchable list that folds to a narrow bar.
 * refreshStudyList builds the rows, setStudyList stores them in allStudies and filteredStudies,
 * and fillRows shows the page that currentPage cuts out of filteredStudies. Searching replaces
 * filteredStudies and paging moves currentPage; both then refill the rows and select the current
 * study again, since a refill discards the old items. The constructor loads no studies: the list
 * stays empty until a refresh, a dataUpdated signal or a direct setStudyList.
 */
#include "FilmStudyListPanel.h"

#include "database/DataManager.h"
#include "foundation/GlobalStyles.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The collapsed width is also the fixed width of the collapse bar, so a collapsed panel shows the
// bar alone. Expanded, the content gets the remaining 200 - 15 = 185 pixels, as the main layout
// has no margins or spacing.
constexpr int kExpandedWidth = 200;
constexpr int kCollapsedWidth = 15;
constexpr int kRowHeight = 44;

struct StudyCounts {
    int series = 0;
    int images = 0;
};

// Series and image counts per study id, from one pass over each list.
QHash<QString, StudyCounts> countByStudy(const QList<Series>& series, const QList<Images>& images)
{
    // Images carry a series id, not a study id, so they are counted per series first and then
    // added up through the series. A study with two series of 3 and 5 images ends with series = 2
    // and images = 8. Images whose series is not in the list count nowhere.
    QHash<QString, int> imagesPerSeries;
    imagesPerSeries.reserve(series.size());
    for (const Images& image : images)
        ++imagesPerSeries[image.seriesId];
    QHash<QString, StudyCounts> counts;
    for (const Series& s : series) {
        StudyCounts& c = counts[s.studyId];
        ++c.series;
        // value() gives 0 for a series without images and, unlike operator[], adds no entry to the
        // hash.
        c.images += imagesPerSeries.value(s.seriesId);
    }
    return counts;
}

void appendStudies(const QList<Study>& studies, const QHash<QString, StudyCounts>& counts, QSet<QString>& seen,
                   QList<FilmStudyInfo>& out)
{
    // The caller passes the same seen set for both the database and the temporary studies, so the
    // first row with an id wins and a later duplicate is skipped together with its counts.
    for (const Study& study : studies) {
        if (seen.contains(study.studyId))
            continue;
        FilmStudyInfo info;
        info.studyId = study.studyId;
        info.patientName = study.patientName;
        info.patientId = study.patientId;
        info.studyDescription = study.studyDescription;
        info.studyDate = study.studyDate;
        info.modality = study.modality;
        // A study without any series is absent from the hash and gets the default counts of 0 and
        // 0; it is still listed.
        const StudyCounts c = counts.value(study.studyId);
        info.seriesCount = c.series;
        info.imageCount = c.images;
        out.append(info);
        seen.insert(study.studyId);
    }
}

// Applied to the displayed text alone. The stored FilmStudyInfo keeps its empty string, so a
// search for a placeholder word does not find the studies that show it.
QString orFallback(const QString& text, const QString& fallback)
{
    return text.isEmpty() ? fallback : text;
}

} // namespace

FilmStudyListPanel::FilmStudyListPanel(QWidget* parent)
    : QWidget(parent)
{
    // The order matters: setupConnections uses the widgets and the animation that setupUI creates.
    // setFixedWidth pins both the minimum and the maximum width, which is why setCollapsed has to
    // move both.
    setupUI();
    setupConnections();
    setFixedWidth(kExpandedWidth);
}

FilmStudyListPanel::~FilmStudyListPanel()
{
    // The animation is also a child of the panel. Deleting it here takes it off the parent's child
    // list, so the QWidget destructor does not delete it a second time.
    delete widthAnimation;
    widthAnimation = nullptr;
}

void FilmStudyListPanel::setupUI()
{
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    auto* mainLayout = new QHBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);

    contentWidget = new QWidget(this);
    contentWidget->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_SIDEBAR));
    auto* contentLayout = new QVBoxLayout(contentWidget);
    contentLayout->setContentsMargins(8, 10, 8, 10);
    contentLayout->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("检查列表"), contentWidget);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-size: %1px; font-weight: bold;")
                             .arg(GlobalStyles::getScaledSize(16, 14)));
    QFont titleFont = title->font();
    titleFont.setPointSize(12);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    contentLayout->addWidget(title);

    studyListWidget = new QListWidget(contentWidget);
    studyListWidget->setObjectName(QStringLiteral("studyListWidget"));
    studyListWidget->setStyleSheet(
        QStringLiteral("QListWidget {  background-color: %1;  border: 1px solid %2;  border-radius: 4px;  color: white;  "
                       "font-size: 11px;  outline: none;}QListWidget::item {  padding: 4px 6px;  border-bottom: 1px "
                       "solid %2;  border-left: 3px solid transparent;  min-height: 40px;}QListWidget::item:selected {  "
                       "background-color: %3;  border-left: 3px solid %4;}QListWidget::item:hover {  background-color: "
                       "%2;}")
            .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_ACCENT_BLUE,
                 GlobalStyles::COLOR_ACCENT_HOVER));
    studyListWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    studyListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    studyListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the view measure one row and reuse the size for the others. This holds because fillRows
    // gives every row the height kRowHeight; rows of different heights would be laid out wrongly.
    studyListWidget->setUniformItemSizes(true);
    contentLayout->addWidget(studyListWidget, 1);

    auto* searchRow = new QWidget(contentWidget);
    searchRow->setStyleSheet(QStringLiteral("background-color: transparent;"));
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->setSpacing(4);
    searchEdit = new QLineEdit(searchRow);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setMinimumHeight(32);
    searchEdit->setPlaceholderText(QStringLiteral("搜索检查..."));
    searchEdit->setStyleSheet(
        QStringLiteral("QLineEdit {    background-color: %1;    color: white;    border: 1px solid %2;    border-radius: "
                       "6px;    padding: 8px 12px;    font-size: 13px;}QLineEdit:focus {    border: 1px solid %3;}")
            .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_ACCENT_BLUE));
    clearSearchButton = new QPushButton(QStringLiteral("X"), searchRow);
    clearSearchButton->setObjectName(QStringLiteral("clearSearchButton"));
    clearSearchButton->setFixedSize(28, 32);
    clearSearchButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #3a3a3a; color: #888; border: none; border-radius: 3px; "
                       "font-weight: bold; }QPushButton:hover { background-color: #4a4a4a; color: white; }"));
    clearSearchButton->setToolTip(QStringLiteral("清除搜索"));
    searchLayout->addWidget(searchEdit, 1);
    searchLayout->addWidget(clearSearchButton);
    contentLayout->addWidget(searchRow);

    // Needs contentWidget as parent and creates paginationWidget, so it has to run after the first
    // and before the second is added to the layout.
    setupPagination();
    contentLayout->addWidget(paginationWidget);

    currentInfoWidget = new QWidget(contentWidget);
    currentInfoWidget->setStyleSheet(QStringLiteral("QWidget { background-color: transparent; }"));
    auto* infoLayout = new QVBoxLayout(currentInfoWidget);
    infoLayout->setContentsMargins(0, 8, 0, 0);
    infoLayout->setSpacing(6);
    currentStudyLabel = new QLabel(QStringLiteral("当前: 无"), currentInfoWidget);
    currentStudyLabel->setObjectName(QStringLiteral("currentStudyLabel"));
    currentStudyLabel->setStyleSheet(QStringLiteral("QLabel { color: #aaaaaa; font-size: 10px; }"));
    currentStudyLabel->setWordWrap(true);
    infoLayout->addWidget(currentStudyLabel);
    contentLayout->addWidget(currentInfoWidget);

    collapseBar = new QWidget(this);
    collapseBar->setObjectName(QStringLiteral("collapseBar"));
    collapseBar->setAttribute(Qt::WA_StyledBackground, true);
    collapseBar->setFixedWidth(kCollapsedWidth);
    collapseBar->setCursor(Qt::PointingHandCursor);
    collapseBar->setStyleSheet(QStringLiteral("QWidget { background-color: %1; border-left: 1px solid %2; }")
                                   .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK));
    auto* barLayout = new QVBoxLayout(collapseBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    collapseArrowLabel = new QLabel(collapseBar);
    collapseArrowLabel->setAlignment(Qt::AlignCenter);
    collapseArrowLabel->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: 12px; font-weight: bold; padding: 8px 0; }"));
    barLayout->addStretch();
    barLayout->addWidget(collapseArrowLabel);
    barLayout->addStretch();
    // A plain QWidget has no clicked signal, so eventFilter picks up the mouse press. A press on
    // the arrow label is not handled by the label and passes on to the bar, so it toggles as well.
    collapseBar->installEventFilter(this);

    mainLayout->addWidget(contentWidget);
    mainLayout->addWidget(collapseBar);

    // Drives the minimum width and is kept for reuse; setCollapsed pairs it with a short-lived
    // second animation for the maximum width.
    widthAnimation = new QPropertyAnimation(this, "minimumWidth", this);
    widthAnimation->setDuration(200);
    widthAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    updateCollapseIcon();
}

void FilmStudyListPanel::setupPagination()
{
    paginationWidget = new QWidget(contentWidget);
    paginationWidget->setObjectName(QStringLiteral("paginationWidget"));
    paginationWidget->setStyleSheet(QStringLiteral("background-color: transparent;"));
    auto* layout = new QHBoxLayout(paginationWidget);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    const QString buttonStyle =
        QStringLiteral("QPushButton { background-color: #3a3a3a; color: white; border: none; border-radius: 3px; "
                       "font-weight: bold; }QPushButton:hover { background-color: #4a4a4a; }QPushButton:disabled { "
                       "background-color: #2a2a2a; color: #666; }");
    prevPageButton = new QPushButton(QStringLiteral("<"), paginationWidget);
    prevPageButton->setObjectName(QStringLiteral("prevPageButton"));
    nextPageButton = new QPushButton(QStringLiteral(">"), paginationWidget);
    nextPageButton->setObjectName(QStringLiteral("nextPageButton"));
    for (QPushButton* b : {prevPageButton, nextPageButton}) {
        b->setFixedSize(24, 24);
        b->setStyleSheet(buttonStyle);
    }
    pageLabel = new QLabel(QStringLiteral("1/1"), paginationWidget);
    pageLabel->setObjectName(QStringLiteral("pageLabel"));
    pageLabel->setAlignment(Qt::AlignCenter);
    pageLabel->setStyleSheet(QStringLiteral("color: #aaaaaa; font-size: 11px;"));
    pageLabel->setMinimumWidth(40);
    layout->addStretch();
    layout->addWidget(prevPageButton);
    layout->addWidget(pageLabel);
    layout->addWidget(nextPageButton);
    layout->addStretch();
    // Hidden until updatePagination finds more than one page.
    paginationWidget->hide();
    // Both lambdas read currentPage at the time of the click and may ask for a page that does not
    // exist; goToPage refuses such a number.
    connect(prevPageButton, &QPushButton::clicked, this, [this] { goToPage(currentPage - 1); });
    connect(nextPageButton, &QPushButton::clicked, this, [this] { goToPage(currentPage + 1); });
}

void FilmStudyListPanel::setupConnections()
{
    connect(searchEdit, &QLineEdit::textChanged, this, &FilmStudyListPanel::onSearchTextChanged);
    connect(clearSearchButton, &QPushButton::clicked, this, &FilmStudyListPanel::onClearSearchClicked);
    connect(studyListWidget, &QListWidget::itemClicked, this, &FilmStudyListPanel::onStudyItemClicked);
    connect(studyListWidget, &QListWidget::itemDoubleClicked, this, &FilmStudyListPanel::onStudyItemDoubleClicked);
    connect(widthAnimation, &QPropertyAnimation::finished, this, &FilmStudyListPanel::onAnimationFinished);
    // Without a DataManager the panel still works on lists passed to setStudyList, but it does not
    // follow data changes.
    if (DataManager* manager = DataManager::instance())
        connect(manager, &DataManager::dataUpdated, this, &FilmStudyListPanel::onDataUpdated);
}

// ---- building the list -----------------------------------------------------------------------

void FilmStudyListPanel::refreshStudyList()
{
    DataManager* manager = DataManager::instance();
    if (!manager) {
        qDebug() << "FilmStudyListPanel::refreshStudyList - DataManager is null";
        return;
    }
    QList<FilmStudyInfo> result;
    QSet<QString> seen;
    // The database studies go first, so a study that is also in the temporary list keeps its
    // database row and the counts taken from the database lists.
    appendStudies(manager->getStudyList(), countByStudy(manager->getSeriesList(), manager->getImagesList()), seen,
                  result);
    appendStudies(manager->getTempStudyList(),
                  countByStudy(manager->getTempSeriesList(), manager->getTempImagesList()), seen, result);
    // setStudyList keeps currentPage when there is no current study to look for, so the page is
    // reset here; a shorter new list could otherwise leave it past the end.
    currentPage = 0;
    setStudyList(result);
    // A refresh keeps the search the field still shows.
    if (!searchEdit->text().isEmpty()) {
        // Has to follow setStudyList, which puts the whole list back into filteredStudies. The
        // filter returns to page 0, so the loop then turns to the page of the current study if the
        // search still includes it.
        filterStudies(searchEdit->text());
        for (int i = 0; i < filteredStudies.size(); ++i) {
            if (filteredStudies.at(i).studyId == currentStudyId) {
                goToPage(i / pageSize);
                break;
            }
        }
    }
}

void FilmStudyListPanel::setStudyList(const QList<FilmStudyInfo>& studies)
{
    // Both lists are replaced before any signal goes out, so a receiver that calls back, for
    // example into setCurrentStudy, searches the new studies.
    allStudies = studies;
    filteredStudies = studies;

    auto contains = [&studies](const QString& id) {
        return std::any_of(studies.begin(), studies.end(), [&id](const FilmStudyInfo& s) { return s.studyId == id; });
    };
    // Settled before the rows are filled, so that no row is marked for an initial study that has
    // gone.
    if (!initialStudyId.isEmpty() && !contains(initialStudyId)) {
        initialStudyId.clear();
        Q_EMIT initialStudyCleared();
    }
    if (!currentStudyId.isEmpty() && !contains(currentStudyId)) {
        qDebug() << "FilmStudyListPanel::setStudyList - current study deleted:" << currentStudyId;
        currentStudyId.clear();
        // The first study of the new list takes the place of the vanished one and is announced
        // like a user's choice. With an empty list no studySelected is sent; the label just
        // returns to its "none" text.
        if (!studies.isEmpty()) {
            currentStudyId = studies.first().studyId;
            updateCurrentStudyLabel();
            Q_EMIT studySelected(currentStudyId);
        } else {
            updateCurrentStudyLabel();
        }
    }

    // Fills the page as it stands; the loop below refills it if the current study is on another
    // page. With a page size of 10, index 23 lies on page 23 / 10 = 2, counted from 0. pageSize
    // must be above 0 here and in the other page divisions.
    fillRows(RowForm::A);
    updatePagination();
    if (!currentStudyId.isEmpty()) {
        for (int i = 0; i < filteredStudies.size(); ++i) {
            if (filteredStudies.at(i).studyId != currentStudyId)
                continue;
            if (i / pageSize != currentPage) {
                currentPage = i / pageSize;
                fillRows(RowForm::A);
                updatePagination();
            }
            break;
        }
    }
    highlightCurrentStudy();
}

void FilmStudyListPanel::fillRows(RowForm form)
{
    // clear() deletes the items, so no QListWidgetItem pointer may be used after a refill, and the
    // selection is lost until highlightCurrentStudy restores it.
    studyListWidget->clear();
    const QList<FilmStudyInfo> page = getPagedStudies(filteredStudies);
    const QColor accent(GlobalStyles::COLOR_ACCENT_BLUE);
    for (const FilmStudyInfo& study : page) {
        const QString name = orFallback(study.patientName, QStringLiteral("未知患者"));
        const QString description = orFallback(study.studyDescription, QStringLiteral("未知检查"));
        const QString patientId = orFallback(study.patientId, QStringLiteral("未知"));
        const QString date = formatDate(study.studyDate);
        // The test for an empty initialStudyId keeps a study without an id from being marked when
        // no initial study is set.
        const bool initial = !initialStudyId.isEmpty() && study.studyId == initialStudyId;
        auto* item = new QListWidgetItem;
        // The form depends on the caller: setStudyList uses A, with marker, colour and tooltip;
        // goToPage uses B, with marker and colour but no tooltip; filterStudies uses C, with a
        // tooltip but no marker or colour.
        if (form == RowForm::C) {
            item->setText(QStringLiteral("%1\n%2 %3 (%4)").arg(name, study.modality, description, date));
            item->setToolTip(QStringLiteral("患者: %1\nID: %2\n检查: %3\n日期: %4\n序列数: %5\n图像数: %6")
                                 .arg(name, patientId, description, date, QString::number(study.seriesCount),
                                      QString::number(study.imageCount)));
        } else {
            const QString marker = initial ? QStringLiteral("● ") : QString();
            // Passing all texts to one arg() call fills the places in a single pass, so a "%1"
            // inside a patient name stays plain text. Chained calls would replace it with the next
            // argument.
            item->setText(QStringLiteral("%1%2\n%3 %4 (%5)").arg(marker, name, study.modality, description, date));
            if (form == RowForm::A) {
                const QString prefix = initial ? QStringLiteral("● 初始检查\n") : QString();
                item->setToolTip(QStringLiteral("%1患者: %2\nID: %3\n检查: %4\n日期: %5\n序列数: %6\n图像数: %7")
                                     .arg(prefix, name, patientId, description, date,
                                          QString::number(study.seriesCount), QString::number(study.imageCount)));
            }
            if (initial)
                item->setForeground(QBrush(accent, Qt::SolidPattern));
        }
        // The row's only link to its study: highlightCurrentStudy and onStudyItemClicked read the
        // id back from here. A row number would not do, as it changes with page and search.
        item->setData(Qt::UserRole, study.studyId);
        // Default width, fixed height (setSizeHint would drop a size with a default width).
        item->setData(Qt::SizeHintRole, QSize(-1, kRowHeight));
        // The item was created without a parent; the list takes ownership here.
        studyListWidget->addItem(item);
    }
}

QString FilmStudyListPanel::formatDate(const QString& date) const
{
    // Judged by length alone, so 20240315 becomes 2024-03-15, while an empty text or one of
    // another length is shown as stored.
    if (date.size() != 8)
        return date;
    return QStringLiteral("%1-%2-%3").arg(date.mid(0, 4), date.mid(4, 2), date.mid(6, 2));
}

// ---- search and paging -----------------------------------------------------------------------

void FilmStudyListPanel::filterStudies(const QString& text)
{
    filteredStudies.clear();
    const QString lower = text.toLower();
    // Starts from allStudies, not from the previous result, so deleting a letter brings studies
    // back. Case is ignored except for the date, which is compared in its stored form: 202403
    // finds 20240315. An empty text keeps every study.
    for (const FilmStudyInfo& study : std::as_const(allStudies)) {
        if (text.isEmpty() || study.patientName.toLower().contains(lower) || study.patientId.toLower().contains(lower)
            || study.studyDescription.toLower().contains(lower) || study.modality.toLower().contains(lower)
            || study.studyDate.contains(text))
            filteredStudies.append(study);
    }
    // The old page number may lie past the end of a shorter result, so it is reset before the rows
    // are filled.
    currentPage = 0;
    fillRows(RowForm::C);
    updatePagination();
    highlightCurrentStudy();
}

QList<FilmStudyInfo> FilmStudyListPanel::getPagedStudies(const QList<FilmStudyInfo>& studies) const
{
    // The last page is cut to what is left: with 45 studies and a page size of 20, page 2 starts
    // at 40 and takes min(60, 45) - 40 = 5. A page past the end gives an empty list.
    const qsizetype start = qsizetype(pageSize) * currentPage;
    if (start >= studies.size())
        return {};
    return studies.mid(start, std::min<qsizetype>(start + pageSize, studies.size()) - start);
}

int FilmStudyListPanel::getTotalPages() const
{
    // Division rounded up: 45 studies at 20 a page give (45 + 19) / 20 = 3. An empty list gives 0
    // pages, which makes goToPage refuse every number.
    return int((filteredStudies.size() + pageSize - 1) / pageSize);
}

void FilmStudyListPanel::goToPage(int page)
{
    // Asking for the page already shown does nothing, not even a new highlight; callers that need
    // the row selected again call highlightCurrentStudy themselves.
    if (page < 0 || page >= getTotalPages() || page == currentPage)
        return;
    currentPage = page;
    fillRows(RowForm::B);
    updatePagination();
    highlightCurrentStudy();
}

void FilmStudyListPanel::updatePagination()
{
    const int total = getTotalPages();
    // Pages count from 0 inside and from 1 on screen. An empty result has 0 pages but reads "1/1",
    // with both buttons disabled and the bar hidden.
    pageLabel->setText(QStringLiteral("%1/%2").arg(currentPage + 1).arg(std::max(total, 1)));
    prevPageButton->setEnabled(currentPage > 0);
    nextPageButton->setEnabled(currentPage < total - 1);
    paginationWidget->setVisible(total > 1);
}

// ---- current and initial study ---------------------------------------------------------------

void FilmStudyListPanel::highlightCurrentStudy()
{
    if (currentStudyId.isEmpty())
        return;
    // Looks at the rows of the shown page alone; if the study is elsewhere or filtered out, the
    // selection stays as it is.
    for (int i = 0; i < studyListWidget->count(); ++i) {
        QListWidgetItem* item = studyListWidget->item(i);
        if (item->data(Qt::UserRole).toString() == currentStudyId) {
            // Selecting from code does not raise itemClicked, the signal behind
            // onStudyItemClicked, so no studySelected follows from here.
            studyListWidget->setCurrentItem(item);
            studyListWidget->scrollToItem(item, QAbstractItemView::EnsureVisible);
            return;
        }
    }
}

void FilmStudyListPanel::updateCurrentStudyLabel()
{
    if (currentStudyId.isEmpty()) {
        currentStudyLabel->setText(QStringLiteral("当前: 无"));
        return;
    }
    // Searches allStudies, so the label can name the current study even while the search hides it.
    for (const FilmStudyInfo& study : std::as_const(allStudies)) {
        if (study.studyId == currentStudyId) {
            currentStudyLabel->setText(QStringLiteral("当前: %1 - %2")
                                           .arg(orFallback(study.patientName, QStringLiteral("未知")), study.modality));
            return;
        }
    }
}

void FilmStudyListPanel::setCurrentStudy(const QString& studyId)
{
    if (studyId == currentStudyId)
        return;
    // Set before the page is turned, because goToPage highlights whatever currentStudyId holds.
    // This method sends no studySelected; the click and clear-search handlers send it themselves
    // after calling it.
    currentStudyId = studyId;
    for (int i = 0; i < filteredStudies.size(); ++i) {
        if (filteredStudies.at(i).studyId == studyId) {
            if (i / pageSize != currentPage)
                goToPage(i / pageSize);
            break;
        }
    }
    highlightCurrentStudy();
    updateCurrentStudyLabel();
}

void FilmStudyListPanel::setInitialStudy(const QString& studyId)
{
    initialStudyId = studyId;
    // A study already chosen is not replaced. The refresh then draws the marker, and an id missing
    // from the loaded list is dropped there with initialStudyCleared.
    if (currentStudyId.isEmpty())
        setCurrentStudy(studyId);
    refreshStudyList();
}

void FilmStudyListPanel::onStudyItemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    // The id is copied out first, because the calls below can lead to a refill that deletes the
    // item. Rows without an id are ignored.
    const QString id = item->data(Qt::UserRole).toString();
    if (id.isEmpty())
        return;
    setCurrentStudy(id);
    Q_EMIT studySelected(id);
}

void FilmStudyListPanel::onStudyItemDoubleClicked(QListWidgetItem* item)
{
    // Qt reports the first click of a double click separately, so receivers get studySelected
    // twice for the same study and have to cope with the repeat.
    onStudyItemClicked(item);
}

void FilmStudyListPanel::onClearSearchClicked()
{
    // Clearing a field that held text runs filterStudies at once through textChanged, so
    // filteredStudies is the whole list again, on page 0, before the initial study is looked up
    // below.
    searchEdit->clear();
    if (initialStudyId.isEmpty())
        return;
    setCurrentStudy(initialStudyId);
    // Also when it already was the current study: show its page and row again.
    for (int i = 0; i < filteredStudies.size(); ++i) {
        if (filteredStudies.at(i).studyId == initialStudyId) {
            goToPage(i / pageSize);
            break;
        }
    }
    highlightCurrentStudy();
    // Sent even if the initial study already was the current one.
    Q_EMIT studySelected(initialStudyId);
}

void FilmStudyListPanel::onSearchTextChanged(QString text)
{
    filterStudies(text);
}

void FilmStudyListPanel::onSwitchToPreviewClicked()
{
    Q_EMIT switchToPreviewModeRequested();
}

void FilmStudyListPanel::onDataUpdated()
{
    refreshStudyList();
}

// ---- collapse --------------------------------------------------------------------------------

void FilmStudyListPanel::setCollapsed(bool value, bool animated)
{
    if (value == collapsed)
        return;
    // The state changes before the movement starts, and collapsedChanged goes out below without
    // waiting for the animation to end, so a receiver may still see the old width.
    collapsed = value;
    updateCollapseIcon();
    // Hidden before the panel narrows, so that its contents are not squeezed on the way; when
    // expanding it is shown again as soon as the widening has been started.
    if (collapsed)
        contentWidget->hide();
    const int target = collapsed ? kCollapsedWidth : kExpandedWidth;
    if (animated) {
        // Both limits have to move, since either one left behind would hold the panel at its old
        // width: a maximum of 15 blocks expanding, a minimum of 200 blocks collapsing. This second
        // animation deletes itself when it stops.
        auto* maxAnimation = new QPropertyAnimation(this, "maximumWidth");
        maxAnimation->setDuration(200);
        maxAnimation->setStartValue(width());
        maxAnimation->setEndValue(target);
        // The object is reused, so a run still going is stopped before it gets new end points.
        widthAnimation->stop();
        widthAnimation->setStartValue(width());
        widthAnimation->setEndValue(target);
        widthAnimation->start(QAbstractAnimation::KeepWhenStopped);
        maxAnimation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        setMinimumWidth(target);
        setMaximumWidth(target);
    }
    if (!collapsed)
        contentWidget->show();
    Q_EMIT collapsedChanged(collapsed);
}

void FilmStudyListPanel::toggleCollapsed()
{
    setCollapsed(!collapsed, true);
}

bool FilmStudyListPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == collapseBar && event->type() == QEvent::MouseButtonPress) {
        setCollapsed(!collapsed, true);
        // Consumes the press, so the bar itself does not see it; other events and other objects
        // take the default path.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FilmStudyListPanel::onAnimationFinished()
{
    // Reads the state at the moment the animation ends, so after an expansion the content stays
    // visible.
    if (collapsed)
        contentWidget->hide();
}

void FilmStudyListPanel::updateCollapseIcon()
{
    collapseArrowLabel->setText(collapsed ? QStringLiteral("<") : QStringLiteral(">"));
}

void FilmStudyListPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Fills the whole panel with the same colour as its style sheet, so no other background shows
    // while the content is hidden or the width is changing.
    painter.fillRect(rect(), QColor(GlobalStyles::COLOR_BG_SIDEBAR));
}
