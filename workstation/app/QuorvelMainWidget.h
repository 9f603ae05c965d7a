// QuorvelMainWidget: the workstation's only top-level window.
//
// A bar of three tab buttons ("数据管理", "标注工作区", "关于") above a stack of three pages:
// 0 data page, 1 work page, 2 About page. The work page's tab exists only while a series is
// open (currentSeriesId set): the data page's request to segment a series opens it there, the
// work page's request to return closes it and refreshes the data page. The window also answers
// the data page's review request (completed -> reviewed, reviewed -> in progress, each after a
// question). Tab buttons alone never refresh a page.
//
// GUI thread only; created once without a parent and kept until the process ends.
#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QuorvelAboutPage;
class QuorvelDataPage;
class QuorvelWorkPage;

class QuorvelMainWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QuorvelMainWidget(QWidget* parent = nullptr);
    // The pages end their work (the running save, pending edits, loads and exports) while the
    // window is still whole.
    ~QuorvelMainWidget() override;

    // Shows page `index` of the stack and draws its tab button active, the others inactive.
    void switchToPage(int index);

    QuorvelDataPage* dataPageWidget() const { return dataPage; }
    QuorvelWorkPage* workPageWidget() const { return workPage; }
    QString openSeriesId() const { return currentSeriesId; }

Q_SIGNALS:
    void switchToDataPage();
    void switchToWorkPage(QString seriesId);

public Q_SLOTS:
    // Opens the series on the work page and shows that page with its tab.
    void onSwitchToWorkPage(QString seriesId);
    // Closes the open series' tab, refreshes the data page and shows it.
    void onSwitchToDataPage();
    // Marks a completed series reviewed, or reopens a reviewed one, after asking.
    void onReviewSegRequested(QString seriesId);
    // Contribution of a series through the upload dialog; nothing for an empty id.
    void onContributeRequested(QString seriesId);
    // Switches to `index`, except to the work page while no series is open.
    void onTabButtonClicked(int index);

private:
    void setupUI();
    void connectSignals();
    // Asks `question` under `title` (default No); on Yes sets `status`, logs `logText` and
    // refreshes the data page.
    void confirmStatusChange(const QString& seriesId, const QString& title, const QString& question, int status,
                             const QString& logText);

    QVBoxLayout* mainLayout = nullptr;
    QWidget* topBar = nullptr;
    QHBoxLayout* topBarLayout = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QPushButton* dataButton = nullptr;
    QPushButton* workButton = nullptr;
    QPushButton* aboutButton = nullptr;
    QuorvelDataPage* dataPage = nullptr;
    QuorvelWorkPage* workPage = nullptr;
    QuorvelAboutPage* aboutPage = nullptr;
    QString currentSeriesId;
};
