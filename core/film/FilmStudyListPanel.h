// FilmStudyListPanel: the collapsible column at the right of the film page listing the studies a
// film can be made from: the study database's studies, then the studies held only as temporary
// data (each id once), fifty rows a page, with a search field, page controls and a line naming
// the current study. A row click makes that study current and announces it (studySelected); the
// initial study (whose series opened the page) is marked and comes back when the search is
// cleared. Collapsed, the panel is a 15 px bar (200 px expanded).
//
// The list follows DataManager::dataUpdated. Series and image counts come from one pass over the
// series and image lists per refresh.
//
// Threads: GUI thread only.
#pragma once

#include "FilmStudyInfo.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPropertyAnimation;
class QPushButton;

class ZEROVACORE_EXPORT FilmStudyListPanel : public QWidget
{
    Q_OBJECT
public:
    explicit FilmStudyListPanel(QWidget* parent = nullptr);
    ~FilmStudyListPanel() override;

    void refreshStudyList();
    void setStudyList(const QList<FilmStudyInfo>& studies);
    void setCurrentStudy(const QString& studyId);
    void setInitialStudy(const QString& studyId);
    void setCollapsed(bool collapsed, bool animated = true);
    void toggleCollapsed();
    bool isCollapsed() const { return collapsed; }
    int getExpandedWidth() const { return 200; }
    int getCollapsedWidth() const { return 15; }
    QString getInitialStudyId() const { return initialStudyId; }
    QString getCurrentStudyId() const { return currentStudyId; }
    int getCurrentPage() const { return currentPage; }
    // The studies installed last and those passing the search (for the page's tests).
    QList<FilmStudyInfo> getAllStudies() const { return allStudies; }
    QList<FilmStudyInfo> getFilteredStudies() const { return filteredStudies; }

Q_SIGNALS:
    void studySelected(QString studyId);
    void initialStudyCleared();
    void switchToPreviewModeRequested();
    void collapsedChanged(bool collapsed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private Q_SLOTS:
    void onSearchTextChanged(QString text);
    void onStudyItemClicked(QListWidgetItem* item);
    void onStudyItemDoubleClicked(QListWidgetItem* item);
    void onSwitchToPreviewClicked();
    void onAnimationFinished();
    void onDataUpdated();

private:
    enum class RowForm { A, B, C };

    void setupUI();
    void setupConnections();
    void setupPagination();
    void filterStudies(const QString& text);
    QString formatDate(const QString& date) const;
    QList<FilmStudyInfo> getPagedStudies(const QList<FilmStudyInfo>& studies) const;
    int getTotalPages() const;
    void goToPage(int page);
    void highlightCurrentStudy();
    void updatePagination();
    void updateCollapseIcon();
    void fillRows(RowForm form);
    void onClearSearchClicked();
    void updateCurrentStudyLabel();

    QWidget* contentWidget = nullptr;
    QWidget* collapseBar = nullptr;
    QLabel* collapseArrowLabel = nullptr;
    QPropertyAnimation* widthAnimation = nullptr;
    QLineEdit* searchEdit = nullptr;
    QPushButton* clearSearchButton = nullptr;
    QListWidget* studyListWidget = nullptr;
    QWidget* paginationWidget = nullptr;
    QLabel* pageLabel = nullptr;
    QPushButton* prevPageButton = nullptr;
    QPushButton* nextPageButton = nullptr;
    QWidget* currentInfoWidget = nullptr;
    QLabel* currentStudyLabel = nullptr;
    QList<FilmStudyInfo> allStudies;
    QList<FilmStudyInfo> filteredStudies;
    QString currentStudyId;
    QString initialStudyId;
    int currentPage = 0;
    int pageSize = 50;
    bool collapsed = false;
};
