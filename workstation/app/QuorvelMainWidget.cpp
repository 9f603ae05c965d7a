/*
 * Builds the main window, a tab bar over a stack of three pages, and carries requests between
 * them. The data page asks to open or review a series, and the work page asks to return or to
 * contribute. The slots here answer by loading the series, changing its stored status or opening
 * the upload dialog, then switch or refresh pages as needed. currentSeriesId ties this together:
 * it names the series the work page holds, is empty when there is none, and decides whether the
 * work tab may be used.
 */
#include "QuorvelMainWidget.h"

#include "QuorvelAboutPage.h"
#include "datapage/QuorvelDataPage.h"
#include "storage/QuorvelDataManager.h"
#include "upload/UploadDialog.h"
#include "workpage/QuorvelWorkPage.h"

#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Size, padding and font match those of activeTabStyle(), so the tabs don't shift when the active
// one changes. Keep the two in step.
QString inactiveTabStyle()
{
    return QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 0px; "
                          "font-size: 13px; text-align: center; padding: 16px 30px; min-width: 120px; }"
                          "QPushButton:hover { background-color: %3; }")
        .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_TEXT_LIGHT, GlobalStyles::COLOR_BORDER_LIGHT);
}

QString activeTabStyle()
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 0px; "
                          "font-size: 13px; text-align: center; padding: 16px 30px; min-width: 120px; }"
                          "QPushButton:hover { background-color: %2; }")
        .arg(GlobalStyles::COLOR_ACCENT_BLUE, GlobalStyles::COLOR_ACCENT_HOVER);
}

QPushButton* tabButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setStyleSheet(inactiveTabStyle());
    return button;
}

} // namespace

// setupUI() must run first, since connectSignals() uses the buttons and pages it creates.
QuorvelMainWidget::QuorvelMainWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuorvelMainWidget"));
    setupUI();
    connectSignals();
}

QuorvelMainWidget::~QuorvelMainWidget()
{
    // A save that ends here reports to the plug-in's panels, which make widgets of their own:
    // that needs a window not yet being taken apart.
    delete workPage;
    workPage = nullptr;
    // A deleted child leaves its parent, so the QWidget destructor won't delete these two pages
    // again. The about page is left to that destructor.
    delete dataPage;
    dataPage = nullptr;
}

void QuorvelMainWidget::setupUI()
{
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }"
                                 "QLabel { background-color: transparent; }"
                                 "QGroupBox { background-color: %2; }"
                                 "QTabWidget::pane { background-color: %2; }")
                      .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BG_PANEL));

    mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    topBar = new QWidget(this);
    topBar->setObjectName(QStringLiteral("topBar"));
    topBar->setFixedHeight(48);
    topBar->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(GlobalStyles::COLOR_BG_DARK));
    topBarLayout = new QHBoxLayout(topBar);
    topBarLayout->setContentsMargins(10, 0, 10, 0);
    topBarLayout->setSpacing(0);

    dataButton = tabButton(QStringLiteral("数据管理"), QStringLiteral("dataButton"), topBar);
    dataButton->setStyleSheet(activeTabStyle());
    workButton = tabButton(QStringLiteral("标注工作区"), QStringLiteral("workButton"), topBar);
    // There is nothing to work on yet. onSwitchToWorkPage() shows the tab and onSwitchToDataPage()
    // hides it again.
    workButton->hide();
    topBarLayout->addWidget(dataButton);
    topBarLayout->addWidget(workButton);
    aboutButton = tabButton(QStringLiteral("关于"), QStringLiteral("aboutButton"), topBar);
    topBarLayout->addWidget(aboutButton);
    topBarLayout->addStretch();

    mainLayout->addWidget(topBar);
    stackedWidget = new QStackedWidget(this);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    mainLayout->addWidget(stackedWidget);

    dataPage = new QuorvelDataPage(this);
    workPage = new QuorvelWorkPage(this);
    aboutPage = new QuorvelAboutPage(this);
    // The order of these three calls sets the page numbers used throughout this class: 0 data, 1
    // work, 2 about. The stack also becomes the parent of the pages here.
    stackedWidget->addWidget(dataPage);
    stackedWidget->addWidget(workPage);
    stackedWidget->addWidget(aboutPage);

    switchToPage(0);
}

void QuorvelMainWidget::connectSignals()
{
    connect(dataButton, &QPushButton::clicked, this, [this] { switchToPage(0); });
    connect(workButton, &QPushButton::clicked, this, [this] {
        // The work page is reachable by its tab only while a series is open.
        if (!currentSeriesId.isEmpty())
            switchToPage(1);
    });
    connect(aboutButton, &QPushButton::clicked, this, [this] { switchToPage(2); });

    connect(dataPage, &QuorvelDataPage::startSegRequested, this, &QuorvelMainWidget::onSwitchToWorkPage);
    connect(dataPage, &QuorvelDataPage::reviewSegRequested, this, &QuorvelMainWidget::onReviewSegRequested);
    connect(workPage, &QuorvelWorkPage::returnToDataPageRequested, this, &QuorvelMainWidget::onSwitchToDataPage);
    connect(workPage, &QuorvelWorkPage::contributeRequestedAfterComplete, this,
            &QuorvelMainWidget::onContributeRequested);
}

// Page and tab colours change together here, so other code should not set the stack's index
// directly. An index outside 0 to 2 leaves the page as it is and marks no tab as active.
void QuorvelMainWidget::switchToPage(int index)
{
    stackedWidget->setCurrentIndex(index);
    dataButton->setStyleSheet(index == 0 ? activeTabStyle() : inactiveTabStyle());
    workButton->setStyleSheet(index == 1 ? activeTabStyle() : inactiveTabStyle());
    aboutButton->setStyleSheet(index == 2 ? activeTabStyle() : inactiveTabStyle());
}

void QuorvelMainWidget::onTabButtonClicked(int index)
{
    // The same condition as on the work button, for callers that pass a page number.
    if (index == 1 && currentSeriesId.isEmpty())
        return;
    switchToPage(index);
}

void QuorvelMainWidget::onSwitchToWorkPage(QString seriesId)
{
    // The page saves the series it holds first; when the user keeps that one, it stays open.
    if (workPage->loadSeries(seriesId))
        currentSeriesId = seriesId;
    // Passes on the series really held, not the one asked for: with A open and B requested, a
    // refusal in loadSeries() leaves A here, and the work page comes up with A.
    dataPage->setOpenSeriesId(currentSeriesId);
    workButton->show();
    switchToPage(1);
}

void QuorvelMainWidget::onSwitchToDataPage()
{
    // The open series is cleared here and on the data page before refreshData(), so the refresh
    // already runs with no series open.
    currentSeriesId.clear();
    dataPage->setOpenSeriesId(QString());
    workButton->hide();
    dataPage->refreshData();
    switchToPage(0);
}

void QuorvelMainWidget::onReviewSegRequested(QString seriesId)
{
    // One request serves two steps, chosen by the status stored now: Completed may become
    // Reviewed, and Reviewed may go back to InProgress. A series in another status is left alone,
    // without a message.
    switch (QuorvelDataManager::instance()->getSegStatus(seriesId)) {
    case QuorvelDataManager::Completed:
        confirmStatusChange(seriesId, QStringLiteral("审核通过"), QStringLiteral("确认将该序列标记为已审核？"),
                            QuorvelDataManager::Reviewed, QStringLiteral("[Quorvel] Series %1 marked as Reviewed"));
        break;
    case QuorvelDataManager::Reviewed:
        confirmStatusChange(seriesId, QStringLiteral("重新标注"),
                            QStringLiteral("确认重新打开该序列进行标注？状态将变更为标注中。"),
                            QuorvelDataManager::InProgress, QStringLiteral("[Quorvel] Series %1 reopened for editing"));
        break;
    default:
        break;
    }
}

void QuorvelMainWidget::confirmStatusChange(const QString& seriesId, const QString& title, const QString& question,
                                            int status, const QString& logText)
{
    // No is the default button, and closing the box doesn't count as Yes either, so the status
    // changes only on an explicit Yes.
    if (QMessageBox::question(this, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // `status` arrives as an int and is cast back, so callers must pass a SegStatus value. The
    // refresh comes after the change so that the data page reads the new status.
    QuorvelDataManager::instance()->setSegStatus(seriesId, QuorvelDataManager::SegStatus(status));
    LogManager::instance()->log(LogManager::Info, logText.arg(seriesId), true);
    dataPage->refreshData();
}

void QuorvelMainWidget::onContributeRequested(QString seriesId)
{
    // Without a series there is nothing to contribute, so the dialog isn't opened.
    if (seriesId.isEmpty())
        return;
    UploadDialog::contribute(this, seriesId);
}
