// The main window: its tabs and pages, the hand-over between the data and the work page, and the
// review decision asked of the user.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "app/QuorvelAboutPage.h"
#include "app/QuorvelApp.h"
#include "app/QuorvelMainWidget.h"
#include "database/DataManager.h"
#include "network/settings/ThirdPartyNotices.h"
#include "network/settings/AboutPage.h"
#include "datapage/QuorvelDataPage.h"
#include "storage/QuorvelDataManager.h"
#include "workpage/QuorvelWorkPage.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

struct Window
{
    QuorvelMainWidget widget;
    QPushButton* data = widget.findChild<QPushButton*>(QStringLiteral("dataButton"));
    QPushButton* work = widget.findChild<QPushButton*>(QStringLiteral("workButton"));
    QPushButton* about = widget.findChild<QPushButton*>(QStringLiteral("aboutButton"));
    QStackedWidget* stack = widget.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));

    Window()
    {
        widget.resize(1000, 700);
        widget.show();
    }
    bool active(QPushButton* button) const
    {
        return button->styleSheet().contains(QStringLiteral("background-color: #4A90D9"));
    }
    QString state() const
    {
        return QStringLiteral("page %1 data %2 work %3%4 about %5")
            .arg(stack->currentIndex())
            .arg(active(data))
            .arg(active(work))
            .arg(work->isVisible() ? QString() : QStringLiteral(" hidden"))
            .arg(active(about));
    }
};

// Answers the next message box with `button`, remembering its title and text.
void answerNextQuestion(QMessageBox::StandardButton button, QString* seen)
{
    QTimer::singleShot(0, [button, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextQuestion(button, seen);
            return;
        }
        *seen = box->windowTitle() + QLatin1Char('|') + box->text();
        box->button(button)->click();
    });
}

} // namespace

TEST(QuorvelMainWidget, TabsSwitchPagesAndTheWorkTabExistsOnlyWithAnOpenSeries)
{
    Window w;
    ASSERT_TRUE(w.data && w.work && w.about && w.stack);
    EXPECT_EQ(w.stack->count(), 3);
    EXPECT_EQ(w.state(), QStringLiteral("page 0 data 1 work 0 hidden about 0"));

    QTest::mouseClick(w.about, Qt::LeftButton);
    EXPECT_EQ(w.state(), QStringLiteral("page 2 data 0 work 0 hidden about 1"));
    w.widget.onTabButtonClicked(1);
    w.work->click();
    EXPECT_EQ(w.state(), QStringLiteral("page 2 data 0 work 0 hidden about 1"));
    QTest::mouseClick(w.data, Qt::LeftButton);
    EXPECT_EQ(w.state(), QStringLiteral("page 0 data 1 work 0 hidden about 0"));

    // The data page asks to segment a series: the work page opens it (this one has no files,
    // which the page tells the user).
    QString told;
    answerNextQuestion(QMessageBox::Ok, &told);
    Q_EMIT w.widget.dataPageWidget()->startSegRequested(QStringLiteral("1.2.3"));
    EXPECT_EQ(told, QStringLiteral("错误|未找到该序列的DICOM文件。"));
    EXPECT_EQ(w.state(), QStringLiteral("page 1 data 0 work 1 about 0"));
    EXPECT_EQ(w.widget.workPageWidget()->seriesId(), QStringLiteral("1.2.3"));
    EXPECT_EQ(w.widget.openSeriesId(), QStringLiteral("1.2.3"));

    // Tabs move between pages; the series stays open.
    QTest::mouseClick(w.data, Qt::LeftButton);
    EXPECT_EQ(w.state(), QStringLiteral("page 0 data 1 work 0 about 0"));
    QTest::mouseClick(w.work, Qt::LeftButton);
    EXPECT_EQ(w.state(), QStringLiteral("page 1 data 0 work 1 about 0"));
    w.widget.onTabButtonClicked(2);
    EXPECT_EQ(w.state(), QStringLiteral("page 2 data 0 work 0 about 1"));

    // The work page asks to return: the tab goes away.
    Q_EMIT w.widget.workPageWidget()->returnToDataPageRequested();
    EXPECT_EQ(w.state(), QStringLiteral("page 0 data 1 work 0 hidden about 0"));
    EXPECT_TRUE(w.widget.openSeriesId().isEmpty());
    w.widget.onTabButtonClicked(1);
    EXPECT_EQ(w.stack->currentIndex(), 0);
}

TEST(QuorvelMainWidget, ReviewMarksCompletedSeriesReviewedAndReopensReviewedOnesOnlyOnYes)
{
    QuorvelDataManager* store = QuorvelDataManager::instance();
    ASSERT_TRUE(store->ensureSchema());
    resetStudyDatabase();
    Series series;
    series.studyId = QStringLiteral("4.4");
    series.seriesId = QStringLiteral("4.4.1");
    ASSERT_TRUE(DataManager::instance()->importSeriesToDatabase(series));
    // A reviewed series has masks; one without any would go back to pending when the data page
    // repairs stale states on its refresh.
    ASSERT_TRUE(store->setSegData(series.seriesId, QJsonObject{{"masks", QJsonArray{QJsonObject{{"name", "liver"}}}}}));
    Window w;

    const struct
    {
        QuorvelDataManager::SegStatus before;
        QMessageBox::StandardButton answer;
        QuorvelDataManager::SegStatus after;
        const char* question;
    } cases[] = {
        {QuorvelDataManager::Completed, QMessageBox::No, QuorvelDataManager::Completed, "审核通过|确认将该序列标记为已审核？"},
        {QuorvelDataManager::Completed, QMessageBox::Yes, QuorvelDataManager::Reviewed, "审核通过|确认将该序列标记为已审核？"},
        {QuorvelDataManager::Reviewed, QMessageBox::No, QuorvelDataManager::Reviewed,
         "重新标注|确认重新打开该序列进行标注？状态将变更为标注中。"},
        {QuorvelDataManager::Reviewed, QMessageBox::Yes, QuorvelDataManager::InProgress,
         "重新标注|确认重新打开该序列进行标注？状态将变更为标注中。"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store->setSegStatus(series.seriesId, c.before));
        QString seen;
        answerNextQuestion(c.answer, &seen);
        Q_EMIT w.widget.dataPageWidget()->reviewSegRequested(series.seriesId);
        EXPECT_EQ(seen, QString::fromUtf8(c.question));
        EXPECT_EQ(store->getSegStatus(series.seriesId), c.after);
    }

    // Pending and in-progress series are not reviewed: no question is asked.
    for (auto status : {QuorvelDataManager::Pending, QuorvelDataManager::InProgress}) {
        ASSERT_TRUE(store->setSegStatus(series.seriesId, status));
        w.widget.onReviewSegRequested(series.seriesId);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(store->getSegStatus(series.seriesId), status);
    }
}

TEST(QuorvelMainWidget, QtsOwnDialogTextsAreChineseOnceTheTranslationsAreInstalled)
{
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
    {
        QTranslator qt, qtBase;
        QuorvelApp::installTranslations(qt, qtBase);
        EXPECT_FALSE(qtBase.isEmpty());
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("是(&Y)"));
    } // destroyed translators remove themselves
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
}

namespace {

// The component ids of a page's licence links, in the order they appear.
QStringList licenceLinks(QWidget* page)
{
    QStringList ids;
    for (QLabel* link : page->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^licence_"))))
        ids << link->objectName().mid(8);
    return ids;
}

// The text the licence dialog shows when `link` is followed (the dialog is closed again).
QString openedLicence(QLabel* link)
{
    QString shown = QStringLiteral("<no dialog>");
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("licenceDialog") && top->isVisible()) {
                if (auto* view = top->findChild<QPlainTextEdit*>())
                    shown = view->toPlainText();
                static_cast<QDialog*>(top)->accept();
            }
        }
    });
    QMetaObject::invokeMethod(link, "linkActivated", Q_ARG(QString, link->objectName().mid(8)));
    return shown;
}

} // namespace

// The About page names every third-party component with its licence, and each licence text ships
// beside the program (written there by the build) and opens from its link.
TEST(QuorvelMainWidget, TheAboutPageListsTheComponentsWithTheirLicenceTexts)
{
    Window w;
    w.widget.resize(1280, 900);
    w.widget.show();
    w.about->click();
    QWidget* page = w.stack->currentWidget();
    ASSERT_TRUE(page);
    const QList<QLabel*> links = page->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^licence_")));
    ASSERT_GE(links.size(), 10);
    for (QLabel* link : links) {
        const QString id = link->objectName().mid(8);
        QFile text(QStringLiteral(ZEROVA_OUTPUT_DIR "/licenses/") + id + QStringLiteral(".txt"));
        ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << id.toStdString();
        EXPECT_GT(text.size(), 500) << id.toStdString();
    }
    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(w.widget.grab().save(folder + QStringLiteral("/quorvel_about.png")));
    // The Qt link opens its text.
    QLabel* qt = page->findChild<QLabel*>(QStringLiteral("licence_qt"));
    ASSERT_TRUE(qt);
    const QString shown = openedLicence(qt);
    EXPECT_TRUE(shown.contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE"))) << shown.left(200).toStdString();
}


// The viewer's About page and the workstation's list the same third-party components, and every
// link of either opens that component's licence text as shipped beside the program.
TEST(AboutPages, BothListTheSameComponentsAndOpenEachLicenceText)
{
    QStringList expected;
    for (const ThirdPartyNotices::Component& component : ThirdPartyNotices::components())
        expected << component.id;
    ASSERT_EQ(expected.size(), 11);
    for (const char* id : {"boost", "dcmtk", "itk", "onnxruntime", "openjpeg", "openmp", "openssl", "qt", "sqlite",
                           "vtk", "zlib"})
        EXPECT_TRUE(expected.contains(QString::fromLatin1(id))) << id;

    AboutPage viewer;
    QuorvelAboutPage workstation;
    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    for (QWidget* page : {static_cast<QWidget*>(&viewer), static_cast<QWidget*>(&workstation)}) {
        SCOPED_TRACE(page->metaObject()->className());
        page->resize(1280, 800);
        page->show();
        QApplication::processEvents();
        EXPECT_EQ(licenceLinks(page), expected);
        for (QLabel* link : page->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^licence_")))) {
            const QString id = link->objectName().mid(8);
            SCOPED_TRACE(id.toStdString());
            EXPECT_TRUE(link->isVisible());
            QFile file(ThirdPartyNotices::licenceFilePath(id));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            EXPECT_GT(text.size(), 500);
            EXPECT_EQ(openedLicence(link), text);
        }
        EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/about_%1.png").arg(QString::fromLatin1(page->metaObject()->className()))));
    }
    // A missing text is named, not shown as an empty licence.
    EXPECT_TRUE(ThirdPartyNotices::licenceText(QStringLiteral("no-such-component")).startsWith(QStringLiteral("许可文本未找到: ")));
}
