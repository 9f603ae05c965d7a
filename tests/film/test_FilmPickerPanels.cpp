// The study list and the series image picker of the film page on the process's study database,
// filled with images written by the toolkit: 50 imported studies and one loaded only, one study
// both imported and loaded, a study with a CT series of ten images, an MR series, a series whose
// second file is gone, an unnamed series and a series with an unreadable file. Pages, search,
// initial and current study, the picker's selection rules and the new datasets it hands out
// (freed here; the hand-out cases run once more under valgrind), rendering at each image's own
// window, a series switch while thumbnails render, data updates, and pictures of both panels.
#include "FilmPanelFixtures.h"

#include "data/DBDataset.h"
#include "database/DataManager.h"
#include "film/FilmSelectableThumbnail.h"
#include "film/FilmSeriesSelectionArea.h"
#include "film/FilmStudyListPanel.h"
#include "foundation/GlobalStyles.h"
#include "staging/SeriesSelectorWidget.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace filmpaneltest;

namespace {

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Builds a mouse event by hand and delivers it straight to the widget, so the handlers have run
// when this returns and no window system is involved. `button` is the button that caused the event
// and `buttons` the ones held afterwards: a release passes NoButton as `buttons`, a move passes
// NoButton as `button` with the left one held. `local` may lie outside the widget, as in a drag.
void sendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

// Frees what the picker handed out and returns the file paths.
QStringList pathsOf(QList<DBDataset*> datasets)
{
    // Takes ownership: the pointers in the caller's list dangle after the call, so anything else
    // to be checked on a dataset must be checked before. A null entry yields an empty string,
    // which keeps the length and positions comparable with the expected list.
    QStringList paths;
    for (DBDataset* d : datasets) {
        paths.append(d ? d->filePath : QString());
        delete d;
    }
    return paths;
}

// The study database of these tests, written once per test suite.
struct Library {
    // Removes its folder with all image files when the Library is destroyed, so the paths below
    // are good for one suite only.
    QTemporaryDir dir;
    QList<QByteArray> plainStudies;      // 50 imported one-image studies, CT, the first also loaded
    QByteArray sharedStudy;              // imported and loaded
    QByteArray tempStudy;                // loaded only
    QByteArray pickerStudy;              // the study the picker works on
    // Filled by build(true), apart from ctSeries and ctPaths, which are set in both variants. The
    // path lists keep an entry for a file that is later removed or overwritten, so their indices
    // follow the order of writing and not the order of thumbnails.
    QByteArray ctSeries, mrSeries, missingSeries, unnamedSeries, badSeries;
    QStringList ctPaths, mrPaths, missingPaths, unnamedPaths, badPaths;

    // With `full` false just pickerStudy, ctSeries and ctPaths are set, which keeps the database
    // small. The last argument of addSeries separates the two kinds of study: false for imported,
    // true for loaded without import.
    void build(bool full)
    {
        resetDatabase();
        const QString folder = dir.path();
        pickerStudy = uid();
        // One spec serves all series of the picker's study, so a field set for one series carries
        // over to the next unless it is set again.
        ImageSpec spec;
        spec.studyUid = pickerStudy;
        spec.patientName = "Picker^Pat";
        spec.patientId = "PICK";
        spec.studyDescription = "Thorax and brain";
        spec.studyDate = "20251130";
        spec.seriesUid = ctSeries = uid();
        spec.seriesDescription = "CT Axial";
        ctPaths = addSeries(folder + "/ct", spec, 10, false);
        if (full) {
            spec.seriesUid = mrSeries = uid();
            spec.seriesDescription = "MR T1";
            spec.modality = "MR";
            spec.mr = true;
            mrPaths = addSeries(folder + "/mr", spec, 3, false);
            // Back to CT, otherwise the three series that follow would be written as MR images
            // too.
            spec.mr = false;
            spec.modality = "CT";
            spec.seriesUid = missingSeries = uid();
            spec.seriesDescription = "Missing";
            missingPaths = addSeries(folder + "/missing", spec, 5, false);
            // Removed after the series was recorded, so the database still counts five images
            // while four files are left. The gap between the two numbers is what the picker test
            // looks at.
            QFile::remove(missingPaths.at(1));
            spec.seriesUid = unnamedSeries = uid();
            spec.seriesDescription = "";
            unnamedPaths = addSeries(folder + "/unnamed", spec, 2, false);
            spec.seriesUid = badSeries = uid();
            spec.seriesDescription = "Bad";
            badPaths = addSeries(folder + "/bad", spec, 3, false);
            // Unlike the removed file, this one still exists under its recorded path but holds no
            // image. It therefore gets a thumbnail that never receives a picture.
            QFile bad(badPaths.at(1));
            if (bad.open(QIODevice::WriteOnly | QIODevice::Truncate))
                bad.write(QByteArray(300, 'x'));

            // These 49 and the picker's study make 50 imported studies; the loaded-only study is
            // the 51st and spills onto a second page. The search tests rely on the patterns: i % 3
            // == 0 holds for 0, 3, ... 48, which gives 17 abdomen studies, and month 03 comes from
            // i = 2, 14, 26 and 38, which gives four.
            for (int i = 0; i < 49; ++i) {
                ImageSpec s;
                s.studyUid = uid();
                s.seriesUid = uid();
                // Two digits give Pat^00 to Pat^48, so a search for Pat^0 or Pat^1 finds ten names
                // each.
                s.patientName = QByteArray("Pat^") + QByteArray::number(i).rightJustified(2, '0');
                s.patientId = "ID" + QByteArray::number(i);
                s.studyDescription = i % 3 == 0 ? "Abdomen ct" : "Head";
                s.studyDate = "2025" + QByteArray::number(i % 12 + 1).rightJustified(2, '0') + "15";
                s.seriesDescription = "S";
                addSeries(folder + "/plain", s, 1, false);
                plainStudies.append(s.studyUid);
            }
            sharedStudy = plainStudies.first();
            // The same study id as the first plain study but a new series with two loaded images.
            // If loaded images were added to the imported ones the study would show two series and
            // three images; the list test expects one and one.
            ImageSpec shared;
            shared.studyUid = sharedStudy;
            shared.seriesUid = uid();
            shared.patientName = "Pat^00";
            addSeries(folder + "/shared", shared, 2, true);
            // Empty id and description and a date of seven digits drive the fallback texts of the
            // list row and its tool tip.
            ImageSpec temp;
            temp.studyUid = tempStudy = uid();
            temp.seriesUid = uid();
            temp.patientName = "Temp^Only";
            temp.patientId = "";
            temp.studyDescription = "";
            temp.studyDate = "2025011";
            addSeries(folder + "/temp", temp, 2, true);
        }
        DataManager::instance()->loadDatabase();
    }
};

// Set and cleared by LibrarySuite around each suite. The test program runs its suites one after
// another, so a single pointer is enough.
Library* library = nullptr;

// A suite over its own study database: the full one or only the ten-image CT series.
template <bool Full> struct LibrarySuite : ::testing::Test {
    // Runs once for each fixture that inherits it, not once per test. Tests of one fixture
    // therefore share a database, and a test that changes it needs a fixture of its own.
    static void SetUpTestSuite()
    {
        library = new Library;
        library->build(Full);
    }
    static void TearDownTestSuite()
    {
        delete library;
        library = nullptr;
    }
    // Press and release at the same point, so the thumbnail sees a click and not the start of a
    // drag. The fixtures below hide this function with a version taking an index, which is why
    // they call it with the class name in front.
    static void click(FilmSelectableThumbnail* t, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        sendMouse(t, QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton, modifiers);
        sendMouse(t, QEvent::MouseButtonRelease, QPoint(50, 50), Qt::LeftButton, Qt::NoButton, modifiers);
    }
};

// ---- study list ------------------------------------------------------------------------------

struct FilmStudyList : LibrarySuite<true> {
    // Each test gets a new panel over the shared database. The panel is not shown here; a test
    // that depends on visibility or exposure calls show() itself. If the list is not found, the
    // fatal assertion keeps the test body from running with a null `list`.
    void SetUp() override
    {
        panel = std::make_unique<FilmStudyListPanel>();
        panel->resize(200, 800);
        panel->refreshStudyList();
        list = panel->findChild<QListWidget*>(QStringLiteral("studyListWidget"));
        ASSERT_NE(list, nullptr);
    }
    // These helpers find the panel's children by object name, so renaming one in the panel makes
    // findChild return null here.
    QString pageText() const { return panel->findChild<QLabel*>(QStringLiteral("pageLabel"))->text(); }
    QPushButton* button(const char* name) const { return panel->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Searches the rows of the page being shown, so a study on another page gives nullptr. Look
    // the row up again after a refresh or page change instead of keeping the pointer.
    QListWidgetItem* row(const QByteArray& studyId) const
    {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == QString::fromLatin1(studyId))
                return list->item(i);
        return nullptr;
    }
    // Looks through the full study list, independent of page and search. An unknown id gives a
    // default-constructed info, so the caller's comparison fails instead of dereferencing nothing.
    FilmStudyInfo info(const QByteArray& studyId) const
    {
        for (const FilmStudyInfo& s : panel->getAllStudies())
            if (s.studyId == QString::fromLatin1(studyId))
                return s;
        return {};
    }
    std::unique_ptr<FilmStudyListPanel> panel;
    QListWidget* list = nullptr;
};

TEST_F(FilmStudyList, ListsDatabaseThenLoadedStudiesOnceWithCountsInPagesOfFifty)
{
    const QList<FilmStudyInfo> all = panel->getAllStudies();
    ASSERT_EQ(all.size(), 51);
    int shared = 0;
    // Adds one for each entry with the shared id, so a study listed from both the database and the
    // loaded images would give 2.
    for (const FilmStudyInfo& s : all)
        shared += s.studyId == QString::fromLatin1(library->sharedStudy);
    EXPECT_EQ(shared, 1);
    // The loaded-only study comes last; the shared one is counted from the database.
    EXPECT_EQ(all.last().studyId, QString::fromLatin1(library->tempStudy));
    EXPECT_EQ(info(library->sharedStudy).seriesCount, 1);
    EXPECT_EQ(info(library->sharedStudy).imageCount, 1);
    EXPECT_EQ(info(library->tempStudy).seriesCount, 1);
    EXPECT_EQ(info(library->tempStudy).imageCount, 2);
    EXPECT_EQ(info(library->pickerStudy).seriesCount, 5);
    // The removed and the unreadable file are counted as well, since the number comes from the
    // database records: 23 in total.
    EXPECT_EQ(info(library->pickerStudy).imageCount, 10 + 3 + 5 + 2 + 3);

    EXPECT_EQ(list->count(), 50);
    EXPECT_EQ(pageText(), QStringLiteral("1/2"));
    // isHidden instead of isVisible, because the panel itself is not shown in this test and
    // isVisible would be false for each of its children.
    EXPECT_FALSE(panel->findChild<QWidget*>(QStringLiteral("paginationWidget"))->isHidden());
    EXPECT_FALSE(button("prevPageButton")->isEnabled());
    EXPECT_TRUE(button("nextPageButton")->isEnabled());
    button("nextPageButton")->click();
    EXPECT_EQ(pageText(), QStringLiteral("2/2"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_FALSE(button("nextPageButton")->isEnabled());
    // Form B row of a study without name, description or id, with a 7-character date.
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Temp^Only\nCT 未知检查 (2025011)"));
    EXPECT_EQ(list->item(0)->sizeHint().height(), 44) << list->item(0)->sizeHint().width();
    button("prevPageButton")->click();
    QListWidgetItem* picker = row(library->pickerStudy);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->text(), QStringLiteral("Picker^Pat\nCT Thorax and brain (2025-11-30)"));
    EXPECT_TRUE(picker->toolTip().isEmpty()); // rows of a page change carry no tool tip
    panel->refreshStudyList();
    // Fetched again after the refresh, as the item from before may no longer exist.
    picker = row(library->pickerStudy);
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->toolTip().contains(QStringLiteral("序列数: 5\n图像数: 23"))) << picker->toolTip().toStdString();
}

// The filter runs inside setText: the expectations follow directly, without the event loop
// turning.
TEST_F(FilmStudyList, SearchesNamesModalitiesDescriptionsAndStoredDateDigits)
{
    auto* search = panel->findChild<QLineEdit*>(QStringLiteral("searchEdit"));
    search->setText(QStringLiteral("ct"));
    // Every study here is a CT study: all 51 pass.
    EXPECT_EQ(panel->getFilteredStudies().size(), 51);
    // Upper case finds "Abdomen ct", so case does not matter. 17 is the number of multiples of 3
    // from 0 to 48.
    search->setText(QStringLiteral("ABDOMEN"));
    EXPECT_EQ(panel->getFilteredStudies().size(), 17);
    // No initial study is set in this test, so rows carry no mark.
    EXPECT_FALSE(list->item(0)->text().startsWith(QStringLiteral("● ")));
    // Matches the stored form of the date. Neither the picker's study (20251130) nor the
    // loaded-only one (2025011) contains these digits, which leaves the four March studies.
    search->setText(QStringLiteral("202503"));
    const QList<FilmStudyInfo> march = panel->getFilteredStudies();
    ASSERT_EQ(march.size(), 4);
    for (const FilmStudyInfo& s : march)
        EXPECT_TRUE(s.studyDate.startsWith(QStringLiteral("202503")));
    EXPECT_EQ(pageText(), QStringLiteral("1/1"));
    // The row displays dates with hyphens, but the search looks at the stored digits, so the
    // displayed form finds nothing.
    search->setText(QStringLiteral("2025-03"));
    EXPECT_EQ(list->count(), 0);
    search->setText(QString::fromLatin1(library->pickerStudy)); // ids are not searched
    EXPECT_EQ(list->count(), 0);
    search->setText(QStringLiteral("pick"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Picker^Pat\nCT Thorax and brain (2025-11-30)"));
}

TEST_F(FilmStudyList, InitialStudyIsMarkedSelectedAndComesBackWhenTheSearchIsCleared)
{
    // Counts announcements across the whole test: none for setInitialStudy, one when the search is
    // cleared, one for each of the two clicks. Page changes and a repeated setCurrentStudy must
    // leave the count alone, hence the final 3.
    QSignalSpy selected(panel.get(), &FilmStudyListPanel::studySelected);
    // The loaded-only study is last in the list, so this has to turn to page 2 before it can
    // select the row.
    panel->setInitialStudy(QString::fromLatin1(library->tempStudy));
    EXPECT_EQ(panel->getCurrentStudyId(), QString::fromLatin1(library->tempStudy));
    EXPECT_EQ(pageText(), QStringLiteral("2/2"));
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), QString::fromLatin1(library->tempStudy));
    EXPECT_TRUE(list->currentItem()->text().startsWith(QStringLiteral("● Temp^Only")));
    EXPECT_TRUE(list->currentItem()->toolTip().startsWith(QStringLiteral("● 初始检查\n患者: Temp^Only\nID: 未知\n")));
    EXPECT_EQ(list->currentItem()->foreground().color(), QColor(GlobalStyles::COLOR_ACCENT_BLUE));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("currentStudyLabel"))->text(),
              QStringLiteral("当前: Temp^Only - CT"));
    EXPECT_EQ(selected.count(), 0);

    // Temp^Only does not match this search, so the initial study leaves the list and the clear
    // button has to bring back both its page and its selection.
    panel->findChild<QLineEdit*>(QStringLiteral("searchEdit"))->setText(QStringLiteral("Pat^0"));
    button("clearSearchButton")->click();
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), QString::fromLatin1(library->tempStudy));
    EXPECT_EQ(panel->getFilteredStudies().size(), 51);
    // Back on the initial study's page with its row selected.
    EXPECT_EQ(pageText(), QStringLiteral("2/2"));
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), QString::fromLatin1(library->tempStudy));

    // A click selects and announces, also the current row again.
    button("prevPageButton")->click();
    QListWidgetItem* picker = row(library->pickerStudy);
    ASSERT_NE(picker, nullptr);
    // Emits the list's own signal, which runs the panel's click handling without needing the row's
    // position on screen.
    list->itemClicked(picker);
    list->itemClicked(picker);
    EXPECT_EQ(selected.count(), 3);
    EXPECT_EQ(panel->getCurrentStudyId(), QString::fromLatin1(library->pickerStudy));
    // Already the current study, so nothing is announced.
    panel->setCurrentStudy(QString::fromLatin1(library->pickerStudy));
    EXPECT_EQ(selected.count(), 3);
    panel->setInitialStudy(QString());
    EXPECT_TRUE(panel->getInitialStudyId().isEmpty());
}

TEST_F(FilmStudyList, CollapsesToABarWithAnimation)
{
    QSignalSpy collapsed(panel.get(), &FilmStudyListPanel::collapsedChanged);
    // Needed for the isVisible check at the end, which is false as long as the parent is not
    // shown.
    panel->show();
    // The panel is already expanded, so asking for that state again must not emit the signal.
    panel->setCollapsed(false, true);
    EXPECT_EQ(collapsed.count(), 0);
    QWidget* bar = panel->findChild<QWidget*>(QStringLiteral("collapseBar"));
    // A press alone toggles the bar; no release is sent. State and signal change at once, while
    // the width follows with the animation and is therefore polled below.
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(7, 50), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(collapsed.count(), 1);
    EXPECT_TRUE(collapsed.at(0).at(0).toBool());
    EXPECT_TRUE(panel->isCollapsed());
    QTRY_COMPARE(panel->width(), 15);
    // Without animation the width is final when the call returns, so it is compared directly.
    panel->setCollapsed(false, false);
    EXPECT_EQ(panel->width(), 200);
    EXPECT_TRUE(panel->findChild<QListWidget*>()->isVisible());
}

TEST_F(FilmStudyList, Screenshot)
{
    panel->setInitialStudy(QString::fromLatin1(library->pickerStudy));
    panel->resize(200, 700);
    panel->show();
    // Waits until the window is exposed before the picture is taken. The picture's content is not
    // compared; the test checks that it can be saved.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    EXPECT_TRUE(panel->grab().save(screenshotPath(QStringLiteral("film_study_list.png"))));
}

// ---- series image picker ---------------------------------------------------------------------

struct FilmPicker : LibrarySuite<true> {
    // Each test starts with an empty area of its own and chooses study and series itself.
    void SetUp() override
    {
        area = std::make_unique<FilmSeriesSelectionArea>();
        area->resize(340, 700);
        area->show();
    }
    // The index is the position among the thumbnails shown now. It differs from the index in a
    // path list when a file of the series is gone.
    FilmSelectableThumbnail* thumb(int i) const { return area->getThumbnailWidget(i); }
    void click(int i, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { LibrarySuite::click(thumb(i), modifiers); }
    // A condition to poll while thumbnails are rendered from timers. It is also true when there
    // are no thumbnails, so check the count separately; for a series with an unreadable file it
    // never becomes true.
    bool allRendered() const
    {
        for (int i = 0; i < area->getThumbnailCount(); ++i)
            if (thumb(i)->shownPixmap().isNull())
                return false;
        return true;
    }
    QString selectionText() const { return area->findChild<QLabel*>(QStringLiteral("selectionLabel"))->text(); }
    QString seriesText() const { return area->findChild<QLabel*>(QStringLiteral("seriesLabel"))->text(); }
    std::unique_ptr<FilmSeriesSelectionArea> area;
};

TEST_F(FilmPicker, ListsTheStudysSeriesAndShowsTheChosenOne)
{
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QString::fromLatin1(library->missingSeries));
    const QList<SeriesInfo> series = area->getSeriesSelector()->seriesList();
    ASSERT_EQ(series.size(), 5);
    QStringList ids;
    for (const SeriesInfo& s : series)
        ids.append(s.seriesId);
    // The order of the series is not fixed by the test, so the unnamed one is located first. Its
    // substitute name uses the position counted from 1: at index 3 it would be 序列4. The label
    // above the thumbnails uses a different text for the same series, checked further down.
    const int unnamed = int(ids.indexOf(QString::fromLatin1(library->unnamedSeries)));
    ASSERT_GE(unnamed, 0);
    EXPECT_EQ(series.at(unnamed).seriesDescription, QStringLiteral("序列%1").arg(unnamed + 1));
    EXPECT_EQ(series.at(ids.indexOf(QString::fromLatin1(library->ctSeries))).imageCount, 10);
    EXPECT_EQ(area->getCurrentSeriesId(), QString::fromLatin1(library->missingSeries));

    // The series whose second file is gone: four thumbnails numbered 1 to 4, the label says 5.
    ASSERT_EQ(area->getThumbnailCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(thumb(i)->indexText(), QString::number(i + 1));
    EXPECT_EQ(seriesText(), QStringLiteral("Missing (5张)"));
    // Position 1 is the third file, because the second has no thumbnail: the expected path is at
    // index 2.
    click(1);
    EXPECT_EQ(pathsOf(area->getSelectedImages()), QStringList{library->missingPaths.at(2)});

    // The same study and series again changes nothing; another series of it is shown directly.
    FilmSelectableThumbnail* first = thumb(0);
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QString());
    EXPECT_EQ(thumb(0), first);
    EXPECT_EQ(area->getSelectedIndices(), QList<int>{1});
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QString::fromLatin1(library->unnamedSeries));
    EXPECT_EQ(seriesText(), QStringLiteral("未命名序列 (2张)"));
    EXPECT_TRUE(area->getSelectedIndices().isEmpty());
    // A series that is not in the study: the first one is shown.
    area->clearAll();
    EXPECT_EQ(seriesText(), QStringLiteral("请选择序列"));
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QStringLiteral("1.2.3.4.5"));
    EXPECT_EQ(area->getCurrentSeriesId(), series.first().seriesId);
}

TEST_F(FilmPicker, ThumbnailsUseEachImagesOwnWindow)
{
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QString::fromLatin1(library->mrSeries));
    ASSERT_EQ(area->getThumbnailCount(), 3);
    // Pictures arrive from the event loop after loadStudy has returned, so they are waited for
    // with an upper limit of three seconds.
    QTRY_VERIFY_WITH_TIMEOUT(allRendered(), 3000);
    // A CT window shows this MR image almost white; its own window shows its grey levels.
    const QImage ctWindow = DBDataset::GenerateQImageFromDicom(library->mrPaths.at(0), 400, 40, false);
    // Establishes the contrast first: under the CT window less than 0.3 of the picture is mid
    // grey, while the thumbnail must exceed 0.6. The distance between the limits leaves room for
    // the effects of scaling.
    ASSERT_FALSE(ctWindow.isNull());
    EXPECT_LT(midGreyFraction(ctWindow), 0.3);
    EXPECT_GT(midGreyFraction(thumb(0)->shownPixmap().toImage()), 0.6);
    // The series selector has a small picture of its own for each series, which must use the
    // image's window as well.
    for (const SeriesInfo& s : area->getSeriesSelector()->seriesList())
        if (s.seriesId == QString::fromLatin1(library->mrSeries)) {
            ASSERT_FALSE(s.thumbnail.isNull());
            EXPECT_GT(midGreyFraction(s.thumbnail.toImage()), 0.6);
        }
}

TEST_F(FilmPicker, PlainCtrlAndShiftPicks)
{
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QString::fromLatin1(library->ctSeries));
    ASSERT_EQ(area->getThumbnailCount(), 10);
    QSignalSpy counts(area.get(), &FilmSeriesSelectionArea::selectionCountChanged);
    // Selection after each step: {3}, then Ctrl adds 1 for {1, 3}, then Shift adds 5 for {1, 3,
    // 5}. Shift adds the one image clicked, not the range up to it, and the indices come back
    // sorted instead of in the order of clicking.
    click(3);
    click(1, Qt::ControlModifier);
    click(5, Qt::ShiftModifier);
    EXPECT_EQ(area->getSelectedIndices(), (QList<int>{1, 3, 5}));
    EXPECT_EQ(selectionText(), QStringLiteral("已选择: 3 张"));
    EXPECT_EQ(counts.last().at(0).toInt(), 3);
    // Ctrl on a selected image takes it out again.
    click(3, Qt::ControlModifier);
    EXPECT_EQ(area->getSelectedIndices(), (QList<int>{1, 5}));
    // A plain click replaces the whole selection by the one image.
    click(4);
    EXPECT_EQ(area->getSelectedIndices(), QList<int>{4});
    // Repeats the Shift rule with a wider gap: from {2, 3} a Shift click on 7 gives {2, 3, 7}, and
    // 4 to 6 stay unselected.
    click(2);
    click(3, Qt::ControlModifier);
    click(7, Qt::ShiftModifier);
    EXPECT_EQ(area->getSelectedIndices(), (QList<int>{2, 3, 7}));
    EXPECT_TRUE(thumb(7)->isSelected());
    EXPECT_FALSE(thumb(5)->isSelected());
    // The button is found by its caption.
    for (QPushButton* b : area->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("全选"))
            b->click();
    EXPECT_EQ(area->getSelectedIndices().size(), 10);
    area->clearSelection();
    EXPECT_EQ(selectionText(), QStringLiteral("已选择: 0 张"));
    EXPECT_EQ(counts.last().at(0).toInt(), 0);
}

TEST_F(FilmPicker, SwitchingSeriesWhileThumbnailsRenderShowsOnlyTheNewSeriesImages)
{
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QString::fromLatin1(library->ctSeries));
    // Long enough for rendering of the ten CT images to get under way, short enough that some may
    // still be due when the series changes. A late one must not land on a thumbnail of the new
    // series with the same number.
    QTest::qWait(20);
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QString::fromLatin1(library->badSeries));
    // The unreadable file still counts here, unlike a missing one, which gets no thumbnail.
    ASSERT_EQ(area->getThumbnailCount(), 3);
    QTest::qWait(700); // every timer of both showings has fired
    for (int i : {0, 2}) {
        // The comparison is exact, so the expected picture goes through the same size limit,
        // aspect ratio and smooth scaling as the thumbnail. Both sides are converted to RGB32 so
        // that a difference in pixel format alone cannot fail it.
        const QImage own = DBDataset::GenerateQImageFromDicom(library->badPaths.at(i), 0, -1, false);
        const QImage expected = QPixmap::fromImage(own)
                                    .scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    .scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    .toImage();
        EXPECT_EQ(thumb(i)->shownPixmap().toImage().convertToFormat(QImage::Format_RGB32),
                  expected.convertToFormat(QImage::Format_RGB32))
            << i;
    }
    // The unreadable file stays black: no image of the earlier series under its number.
    EXPECT_TRUE(thumb(1)->shownPixmap().isNull());
}

TEST_F(FilmPicker, Screenshot)
{
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QString::fromLatin1(library->ctSeries));
    QTRY_VERIFY_WITH_TIMEOUT(allRendered(), 3000);
    click(1);
    click(4, Qt::ControlModifier);
    // Lets pending updates from the two clicks run before the picture is taken.
    QApplication::processEvents();
    EXPECT_TRUE(area->grab().save(screenshotPath(QStringLiteral("film_series_picker.png"))));
}

// ---- hand-out of new datasets (also run under valgrind) --------------------------------------

struct FilmPickerHandOut : LibrarySuite<false> {
    // The area is not shown: events are sent to the thumbnails directly. No series is named, and
    // this database holds a single one, so its ten images must appear.
    void SetUp() override
    {
        area = std::make_unique<FilmSeriesSelectionArea>();
        area->loadStudy(QString::fromLatin1(library->pickerStudy));
        ASSERT_EQ(area->getThumbnailCount(), 10);
    }
    void click(int i, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        LibrarySuite::click(area->getThumbnailWidget(i), modifiers);
    }
    std::unique_ptr<FilmSeriesSelectionArea> area;
};

// Each getter creates datasets that belong to the caller, and each result here goes through
// pathsOf once to be freed. A result that was dropped would appear as a leak under valgrind.
TEST_F(FilmPickerHandOut, GettersHandOutExactlyThePickedImages)
{
    const QStringList& p = library->ctPaths;
    // The argument is the number of images left out between two taken ones, so the step is one
    // larger: 2 gives 0, 3, 6, 9 and 1 gives the even positions.
    EXPECT_EQ(pathsOf(area->getImagesWithSkip(2)), (QStringList{p.at(0), p.at(3), p.at(6), p.at(9)}));
    EXPECT_EQ(pathsOf(area->getImagesWithSkip(1)), (QStringList{p.at(0), p.at(2), p.at(4), p.at(6), p.at(8)}));
    // Zero does not mean every image: it yields an empty list. getAllImagesInCurrentSeries is the
    // call for the whole series.
    EXPECT_TRUE(area->getImagesWithSkip(0).isEmpty());
    EXPECT_EQ(pathsOf(area->getAllImagesInCurrentSeries()), p);
    EXPECT_TRUE(area->getSelectedImages().isEmpty());
    click(6);
    click(2, Qt::ControlModifier);
    // Kept in a variable because the dataset's contents are checked before pathsOf frees it. Image
    // 6 is picked before image 2, yet the result is in series order.
    const QList<DBDataset*> picked = area->getSelectedImages();
    ASSERT_EQ(picked.size(), 2);
    EXPECT_NE(picked.at(0)->dcmDataset, nullptr);
    EXPECT_EQ(pathsOf(picked), (QStringList{p.at(2), p.at(6)}));
}

TEST_F(FilmPickerHandOut, AddSelectedAndDoubleClickHandTheImagesToTheReceiver)
{
    QStringList received;
    int batches = 0;
    // This connection makes the test the receiver, and with that the owner of the datasets: the
    // handler frees them through pathsOf and keeps just the paths.
    QObject::connect(area.get(), &FilmSeriesSelectionArea::batchAddRequested, area.get(),
                     [&](const QList<DBDataset*>& datasets) {
                         ++batches;
                         received += pathsOf(datasets);
                     });
    area->clearSelection();
    // Calls the slot by name through the meta-object. Sender and receiver live in the same thread,
    // so it runs at once and the batch count can be read on the next line. With nothing selected
    // no batch is sent, not even an empty one.
    QMetaObject::invokeMethod(area.get(), "onAddSelectedToLayout");
    EXPECT_EQ(batches, 0);
    click(1);
    click(8, Qt::ShiftModifier);
    QMetaObject::invokeMethod(area.get(), "onAddSelectedToLayout");
    // Both picked images travel in one signal, and the selection is empty afterwards.
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(received, (QStringList{library->ctPaths.at(1), library->ctPaths.at(8)}));
    EXPECT_TRUE(area->getSelectedIndices().isEmpty());
    received.clear();
    auto* t = area->getThumbnailWidget(5);
    // A real double click begins with an ordinary click, so image 5 is selected by the time the
    // double click event arrives.
    click(5);
    sendMouse(t, QEvent::MouseButtonDblClick, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
    // Handed over from the event loop, once the thumbnail's handler has returned.
    EXPECT_EQ(batches, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return batches == 2; }, 5000));
    EXPECT_EQ(received, QStringList{library->ctPaths.at(5)});
}

TEST_F(FilmPickerHandOut, WithoutAReceiverNothingIsHandedOut)
{
    // No slot is connected to the area's signals in this test. The selection is cleared as usual,
    // but no dataset may be created, since nobody would free it.
    click(3);
    QMetaObject::invokeMethod(area.get(), "onAddSelectedToLayout");
    EXPECT_TRUE(area->getSelectedIndices().isEmpty());
    auto* t = area->getThumbnailWidget(0);
    // A complete drag, 20 pixels in each direction and so past the start distance, again without a
    // receiver. No expectation follows; a dataset made for the drop would show up as a leak in the
    // valgrind run.
    sendMouse(t, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    sendMouse(t, QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::LeftButton);
    sendMouse(t, QEvent::MouseButtonRelease, QPoint(40, 40), Qt::LeftButton, Qt::NoButton);
}

TEST_F(FilmPickerHandOut, DraggingOneThumbnailDropsANewDatasetOfItsImage)
{
    QSignalSpy started(area.get(), &FilmSeriesSelectionArea::imageDragStarted);
    QSignalSpy moved(area.get(), &FilmSeriesSelectionArea::imageDragMoved);
    QStringList dropped;
    // The drop passes ownership of the dataset to the slot, which frees it here.
    QObject::connect(area.get(), &FilmSeriesSelectionArea::imageDragDropped, area.get(),
                     [&](QPoint, DBDataset* d) { dropped += pathsOf({d}); });
    click(7); // another selection does not travel
    auto* t = area->getThumbnailWidget(4);
    sendMouse(t, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    // The distance is the sum of both directions: 5 + 4 = 9 stays below the limit of 10, and the
    // next move with 5 + 5 starts the drag. In a straight line that second point is just about 7
    // pixels away.
    sendMouse(t, QEvent::MouseMove, QPoint(25, 24), Qt::NoButton, Qt::LeftButton); // 9 pixels
    EXPECT_EQ(started.count(), 0);
    sendMouse(t, QEvent::MouseMove, QPoint(25, 25), Qt::NoButton, Qt::LeftButton); // 10 pixels
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toInt(), 4);
    EXPECT_FALSE(started.at(0).at(1).value<QPixmap>().isNull());
    // Far to the right of the press point, as when dragging towards the layout. The position is
    // reported in global coordinates so that a receiver can map it into its own widget.
    sendMouse(t, QEvent::MouseMove, QPoint(200, 30), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toPoint(), t->mapToGlobal(QPoint(200, 30)));
    sendMouse(t, QEvent::MouseButtonRelease, QPoint(200, 30), Qt::LeftButton, Qt::NoButton);
    // Handed over from the event loop, once the thumbnail's release handler has returned.
    EXPECT_TRUE(dropped.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dropped.isEmpty(); }, 5000));
    EXPECT_EQ(dropped, QStringList{library->ctPaths.at(4)});
}

// ---- following the database ------------------------------------------------------------------

struct FilmPanelsDataUpdates : FilmPicker {
};

// A fixture of its own although it adds nothing to FilmPicker: the different name gives it a
// freshly built database, so the studies added and deleted here cannot disturb the counts of the
// picker tests.
TEST_F(FilmPanelsDataUpdates, BothPanelsFollowImportsAndDeletions)
{
    FilmStudyListPanel panel;
    panel.refreshStudyList();
    auto* search = panel.findChild<QLineEdit*>(QStringLiteral("searchEdit"));
    // Left in the field during the import to show that a refresh keeps the filter. It matches ten
    // studies now and Pat^1new as well once that arrives.
    search->setText(QStringLiteral("Pat^1"));
    const qsizetype filtered = panel.getFilteredStudies().size();
    area->loadStudy(QString::fromLatin1(library->pickerStudy), QString::fromLatin1(library->ctSeries));
    const qsizetype seriesBefore = area->getSeriesSelector()->seriesList().size();

    // A new series of the picker's study and a new study arrive through the database.
    ImageSpec spec;
    spec.studyUid = library->pickerStudy;
    spec.seriesUid = uid();
    spec.seriesDescription = "Late";
    spec.patientName = "Picker^Pat";
    spec.patientId = "PICK";
    const QString late = library->dir.filePath(QStringLiteral("late.dcm"));
    // Writes the file without recording it; the import further down makes it known to the
    // database.
    ASSERT_TRUE(writeImage(late, spec));
    ImageSpec other;
    other.studyUid = uid();
    other.seriesUid = uid();
    other.patientName = "Pat^1new";
    const QString newStudy = library->dir.filePath(QStringLiteral("new.dcm"));
    ASSERT_TRUE(writeImage(newStudy, other));
    QSignalSpy updated(DataManager::instance(), &DataManager::dataUpdated);
    // As the storage service records received files: one coalesced update.
    ASSERT_TRUE(DataManager::instance()->importDicomFileToDatabaseDirectly(late));
    ASSERT_TRUE(DataManager::instance()->importDicomFileToDatabaseDirectly(newStudy));
    // The update is sent later from the event loop, so it is waited for, and the panels' own
    // reactions are polled after it.
    QTRY_VERIFY(updated.count() >= 1);
    QApplication::processEvents();
    // 51 studies before, and one more from new.dcm. The late series belongs to an existing study,
    // so it shows up in the series count instead.
    QTRY_COMPARE(panel.getAllStudies().size(), 52);
    // The search the field shows still applies.
    EXPECT_EQ(panel.getFilteredStudies().size(), filtered + 1);
    EXPECT_EQ(area->getSeriesSelector()->seriesList().size(), seriesBefore + 1);
    // The refresh must not switch the series being shown or drop its thumbnails.
    EXPECT_EQ(area->getCurrentSeriesId(), QString::fromLatin1(library->ctSeries));
    EXPECT_EQ(area->getThumbnailCount(), 10);

    // The current study is deleted: the first study becomes current and the line names it.
    search->clear();
    // Done before the spy exists, so the spy counts just the change of study that the deletion
    // causes.
    panel.setCurrentStudy(QString::fromLatin1(other.studyUid));
    QSignalSpy selected(&panel, &FilmStudyListPanel::studySelected);
    ASSERT_TRUE(DataManager::instance()->deleteStudyFromDatabase(QString::fromLatin1(other.studyUid)));
    QTRY_COMPARE(selected.count(), 1);
    // Read after the deletion, so this is the first of the remaining studies, the one the panel
    // must have moved to.
    const FilmStudyInfo first = panel.getAllStudies().first();
    EXPECT_EQ(selected.at(0).at(0).toString(), first.studyId);
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("currentStudyLabel"))->text(),
              QStringLiteral("当前: %1 - %2").arg(first.patientName, first.modality));
}

} // namespace
