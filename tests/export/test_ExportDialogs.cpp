// The export dialogs offscreen: the label-map table (priorities, ids, moves, edits, overlap),
// availability rules and the export folder, and the batch list with its filter and selection.
#include "DatabaseFixtures.h"
#include "ExportDialogTest.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "storage/QuorvelDataManager.h"

#include <QDir>
#include <QJsonArray>
#include <QSemaphore>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace zerova::test;

namespace {

// Drives ExportDataDialog and BatchExportDialog as real widgets through the ExportDialogTest
// helper, then compares what their tables, labels and getters report. The overlap tests hand the
// dialog a counting callback that it runs on another thread; semaphores and atomics captured by
// reference tell the test how far that count has got. The remaining tests act on check boxes,
// cells and slots and read the result back, some of them after importing small DICOM series
// through DataManager. SetUp resets the study database and the stored export settings, so a base
// folder exists in a dialog once the test calls setBaseDir.
class ExportDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs against
        // a missing schema.
        ASSERT_TRUE(QuorvelDataManager::instance()->ensureSchema());
        resetStudyDatabase();
        // The dialogs must start without a remembered folder: tests here expect an empty target
        // directory and a disabled export button before setBaseDir is called.
        QSettings(QStringLiteral("Quorvel"), QStringLiteral("Export")).clear();
    }

    // One DICOM series per entry; returns the series UIDs.
    QStringList addSeries(const QByteArray& patientName, const QByteArray& patientId, const QList<QByteArray>& descriptions)
    {
        // The counter gives a second call within one test its own folder, so the files of two
        // patients do not mix.
        const QString folder = sourceFolder(QStringLiteral("dialog_%1").arg(++made));
        // Shared by the series of one call, which makes them siblings in a single study.
        const QByteArray studyUid = uniqueUid();
        QStringList ids;
        for (const QByteArray& description : descriptions) {
            DicomFileSpec spec;
            spec.patientName = patientName;
            spec.patientId = patientId;
            // ISO_IR 192 declares UTF-8. The descriptions arrive as UTF-8 bytes, and the Chinese
            // one would be misread under the default character set.
            spec.characterSet = "ISO_IR 192";
            spec.studyUid = studyUid;
            spec.seriesUid = uniqueUid();
            spec.sopUid = uniqueUid();
            spec.with(DCM_SeriesDescription, description).with(DCM_StudyDescription, "Chest");
            const QString path = folder + QStringLiteral("/%1.dcm").arg(QString::fromLatin1(spec.sopUid));
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_TRUE(writeDicomFile(path, spec));
            EXPECT_TRUE(DataManager::instance()->importDicomFileToDatabase(path));
            ids << QString::fromLatin1(spec.seriesUid);
        }
        DataManager::instance()->loadDatabase();
        return ids;
    }

    int made = 0;
};

} // namespace

// The overlap count reads whole masks: it runs off the GUI thread, and an answer overtaken by a
// newer request is never shown.
TEST_F(ExportDialogs, OverlapIsCountedOffTheGuiThreadAndOnlyTheNewestAnswerShows)
{
    // These locals are captured by reference, so they stand before the dialog: destruction runs in
    // reverse order, and a count still running can use them until the dialog is gone.
    QSemaphore release;
    std::atomic<int> calls{0};
    std::atomic<QThread*> countedOn{nullptr};
    const QList<LabelMapMaskInfo> masks = {{QStringLiteral("A"), QColor(Qt::red), -1},
                                           {QStringLiteral("B"), QColor(), -1},
                                           {QStringLiteral("C"), QColor(Qt::blue), 7}};
    ExportDataDialog dialog(QStringLiteral("1.2.3"), true, QStringLiteral("dicom"), masks,
                            [&](const QList<int>& indices) -> qint64 {
                                countedOn = QThread::currentThread();
                                // Holds back the first count until the test releases it. The 3 s
                                // limit means that a count made on the GUI thread, where the
                                // release could not come, fails the test instead of hanging it.
                                if (calls++ == 0)
                                    release.tryAcquire(1, 3000); // the first count takes its time
                                // The answer tells which request it belongs to: three masks give
                                // 30, two give 20.
                                return indices.size() * 10;
                            });
    ExportDialogTest t(dialog);
    t.setBaseDir(sourceFolder(QStringLiteral("overlap")));
    t.merge()->setChecked(true);                         // three masks: held
    t.table()->item(1, 0)->setCheckState(Qt::Unchecked); // two masks, asked meanwhile
    // The test has not run the event loop since merging was switched on, so text visible here
    // would come from a count made inside setChecked itself.
    EXPECT_TRUE(t.overlap()->isHidden()) << "the GUI thread counted: " << t.overlap()->text().toStdString();
    // Lets the overtaken count finish, so that its stale answer of 30 can compete with the wanted
    // 20.
    release.release();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return t.overlap()->text().contains(QStringLiteral("共 20 个体素")); }, 10000))
        << t.overlap()->text().toStdString();
    EXPECT_NE(countedOn.load(), QThread::currentThread());
    // Goes on handling events for a moment: a late 30 would replace the text now and be caught by
    // the second look at the label.
    QTest::qWait(200);
    EXPECT_TRUE(t.overlap()->text().contains(QStringLiteral("共 20 个体素")))
        << t.overlap()->text().toStdString();
}

// A count overtaken by a newer request is asked to stop and the newer one runs at once, instead
// of waiting for the old count's end to be counted and shown.
TEST_F(ExportDialogs, AnOvertakenOverlapCountIsAskedToStopAndTheNewOneRunsAtOnce)
{
    // Tells the test that the first count is really running. Without that wait the second request
    // could come before it, and nothing would be overtaken.
    QSemaphore started;
    std::atomic<int> calls{0};
    std::atomic<bool> askedToStop{false};
    const QList<LabelMapMaskInfo> masks = {{QStringLiteral("A"), QColor(Qt::red), -1},
                                           {QStringLiteral("B"), QColor(), -1},
                                           {QStringLiteral("C"), QColor(Qt::blue), 7}};
    ExportDataDialog dialog(QStringLiteral("1.2.3"), true, QStringLiteral("dicom"), masks,
                            [&](const QList<int>& indices) -> qint64 {
                                // Only the first call is long; the second skips this branch and
                                // answers 20 straight away.
                                if (calls++ == 0) {
                                    started.release();
                                    // A long count: it ends when asked to, or after 20 s.
                                    QThread* self = QThread::currentThread();
                                    // Interruption in QThread is cooperative: the request merely
                                    // sets a flag, so the loop has to poll it, here every 10 ms.
                                    for (int i = 0; i < 2000 && !self->isInterruptionRequested(); ++i)
                                        QThread::msleep(10);
                                    // Read again after the loop to tell the two ways out apart:
                                    // true for a request, false when the 20 s ran out.
                                    askedToStop = self->isInterruptionRequested();
                                }
                                return indices.size() * 10;
                            });
    ExportDialogTest t(dialog);
    t.setBaseDir(sourceFolder(QStringLiteral("overlap-overtaken")));
    t.merge()->setChecked(true); // three masks: the long count
    ASSERT_TRUE(started.tryAcquire(1, 10000));
    t.table()->item(1, 0)->setCheckState(Qt::Unchecked); // two masks
    // The 10 s limit is shorter than the 20 s the old count may take, so a new count queued behind
    // the old one's natural end would time out here.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return t.overlap()->text().contains(QStringLiteral("共 20 个体素")); }, 10000))
        << "the newer count waited for the overtaken one: " << t.overlap()->text().toStdString();
    // Polled rather than read once, because the old count notices the request up to one sleep
    // later and on its own thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return askedToStop.load(); }, 10000)) << "the overtaken count ran on";
}

// Closing the dialog asks a count still running to stop, and waits for it to end: the count
// reads the plug-in's masks, which the window may change once the dialog is gone.
TEST_F(ExportDialogs, ClosingTheDialogStopsARunningOverlapCountAndWaitsForIt)
{
    QSemaphore started;
    // Declared outside the inner block, since both flags are read after the dialog has been
    // destroyed.
    std::atomic<bool> askedToStop{false}, ended{false};
    const QList<LabelMapMaskInfo> masks = {{QStringLiteral("A"), QColor(Qt::red), -1},
                                           {QStringLiteral("B"), QColor(), -1}};
    {
        ExportDataDialog dialog(QStringLiteral("1.2.3"), true, QStringLiteral("dicom"), masks,
                                [&](const QList<int>&) -> qint64 {
                                    started.release();
                                    // A long count: it ends when asked to, or after 20 s.
                                    QThread* self = QThread::currentThread();
                                    for (int i = 0; i < 2000 && !self->isInterruptionRequested(); ++i)
                                        QThread::msleep(10);
                                    askedToStop = self->isInterruptionRequested();
                                    // Set last, so once this flag is true the value of askedToStop
                                    // is final.
                                    ended = true;
                                    return 1;
                                });
        ExportDialogTest t(dialog);
        t.setBaseDir(sourceFolder(QStringLiteral("overlap-close")));
        t.merge()->setChecked(true);
        // The dialog must not close before the count has begun, or there would be nothing to stop
        // and the ended flag would stay false.
        ASSERT_TRUE(started.tryAcquire(1, 10000));
    }
    // Read without waiting on purpose: the end of the block destroyed the dialog, and its
    // destructor has to have waited for the count.
    EXPECT_TRUE(ended) << "the dialog went before the count ended";
    EXPECT_TRUE(askedToStop) << "the count ran to its end";
}

// Follows one three-row table through a chain of steps, so each expectation builds on the rows
// left by the step before; inserting or reordering steps changes the later strings.
TEST_F(ExportDialogs, LabelMapTableOrdersIdsMovesAndEdits)
{
    QList<QList<int>> asked;
    // The last value is the mask's original label id, with -1 for none; only C brings one, and its
    // 7 appears once original ids are switched on.
    const QList<LabelMapMaskInfo> masks = {{QStringLiteral("A"), QColor(Qt::red), -1},
                                           {QStringLiteral("B"), QColor(), -1},
                                           {QStringLiteral("C"), QColor(Qt::blue), 7}};
    ExportDataDialog dialog(QStringLiteral("1.2.3"), true, QStringLiteral("dicom"), masks,
                            [&](const QList<int>& indices) -> qint64 {
                                asked << indices;
                                return indices.size() > 1 ? 5 : 0;
                            });
    ExportDialogTest t(dialog);
    t.setBaseDir(sourceFolder(QStringLiteral("labelmap")));
    EXPECT_TRUE(t.conversion()->isChecked()) << "label-map masks start in conversion mode";
    t.merge()->setChecked(true);
    EXPECT_FALSE(t.original()->isEnabled());
    EXPECT_FALSE(t.masks()->isEnabled());
    // Rows read name:priority:id. With three rows, row 0 gets priority 3 and id 1, and row 2 gets
    // priority 1 and id 3.
    EXPECT_EQ(t.rows(), QStringLiteral("A:3:1 B:2:2 C:1:3"));
    // Both getters run from the bottom row to the top, so the highest priority comes last: C, B, A
    // are masks 2, 1, 0 with ids 3, 2, 1.
    EXPECT_EQ(dialog.getLabelMapMaskIndices(), QList<int>({2, 1, 0}));
    EXPECT_EQ(dialog.getLabelMapLabelIds(), QList<int>({3, 2, 1}));
    // The count runs off the GUI thread; its answer follows.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return t.overlap()->text().contains(QStringLiteral("共 5 个体素")); }, 10000))
        << t.overlap()->text().toStdString();
    // The counting callback receives the masks in ascending index order, unlike the getter above.
    EXPECT_EQ(asked.last(), QList<int>({0, 1, 2}));

    // An unchecked row leaves both lists at the same position, and the others are not renumbered:
    // C keeps id 3 and A keeps id 1.
    t.table()->item(1, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dialog.getLabelMapMaskIndices(), QList<int>({2, 0}));
    EXPECT_EQ(dialog.getLabelMapLabelIds(), QList<int>({3, 1}));
    t.table()->item(1, 0)->setCheckState(Qt::Checked);

    // The selection has to travel with the moved row: C is selected once, and the later calls
    // carry on from its new place.
    t.table()->selectRow(2);
    dialog.onLabelMapMoveUp();
    EXPECT_EQ(t.rows(), QStringLiteral("A:3:1 C:2:2 B:1:3"));
    // Indices refer to the list given to the constructor, not to rows: from the bottom, B is 1, C
    // is 2 and A is 0.
    EXPECT_EQ(dialog.getLabelMapMaskIndices(), QList<int>({1, 2, 0}));
    dialog.onLabelMapMoveUp();
    dialog.onLabelMapMoveUp(); // at the top: nothing
    EXPECT_EQ(t.rows(), QStringLiteral("C:3:1 A:2:2 B:1:3"));
    t.table()->selectRow(0);
    dialog.onLabelMapMoveDown();
    EXPECT_EQ(t.rows(), QStringLiteral("A:3:1 C:2:2 B:1:3"));

    // Column 4 is the label id. Zero, a negative number and text are refused, and the cell falls
    // back to its previous 2.
    for (const char* bad : {"0", "-4", "x"}) {
        t.table()->item(1, 4)->setText(QString::fromLatin1(bad));
        EXPECT_EQ(t.table()->item(1, 4)->text(), QStringLiteral("2")) << bad;
    }
    EXPECT_FALSE(t.originalIds()->isChecked());
    // Typing a valid id switches original ids on by itself, and the text is stored as a number:
    // 007 becomes 7.
    t.table()->item(2, 4)->setText(QStringLiteral("007"));
    EXPECT_TRUE(t.originalIds()->isChecked());
    // B keeps the typed id; C shows its original id, A its row number + 1.
    EXPECT_EQ(t.rows(), QStringLiteral("A:3:1 C:2:7 B:1:7"));
    // Equal ids are accepted: B and C both export as 7.
    EXPECT_EQ(dialog.getLabelMapLabelIds(), QList<int>({7, 7, 1}));

    for (int row = 0; row < 3; ++row)
        t.table()->item(row, 0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(t.exportButton()->isEnabled());
    t.table()->item(0, 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(t.exportButton()->isEnabled());

    // Leaving merge mode must give back the controls it had disabled.
    t.merge()->setChecked(false);
    EXPECT_TRUE(t.masks()->isEnabled());
    EXPECT_TRUE(t.conversion()->isChecked()) << "conversion was chosen before merging";

    // A picture of the dialog with its label-map table, for looking at.
    t.merge()->setChecked(true);
    // QPixmap::save creates no directories, so without this the picture could not be written on a
    // first run.
    QDir().mkpath(QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots"));
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots/export_dialog_labelmap.png")));
}

TEST_F(ExportDialogs, AvailabilityRulesAndTheExportFolderStayInsideTheBase)
{
    // U+80BA takes three bytes in UTF-8, so 300 of them make 900 bytes, far beyond the 255 checked
    // for the folder name below.
    const QString cjk(300, QChar(0x80BA));
    // The patient id and two descriptions carry path syntax, which would lead out of the base
    // folder if it were copied into the name unchanged.
    const QStringList ids = addSeries("Doe^John", "../../x", {"/etc", "..", cjk.toUtf8()});
    const QString base = sourceFolder(QStringLiteral("folders"));
    for (const QString& id : ids) {
        ExportDataDialog dialog(id, false, QStringLiteral("dicom"), {}, {});
        dialog.setFormatConversionAvailable(false);
        ExportDialogTest t(dialog);
        EXPECT_TRUE(t.modeGroup()->isHidden());
        EXPECT_FALSE(t.merge()->isVisibleTo(&dialog));
        EXPECT_FALSE(t.masks()->isEnabled()) << "no masks";
        EXPECT_TRUE(dialog.getTargetDir().isEmpty());
        t.setBaseDir(base);
        // The dialog reports native separators; they are converted so that the prefix comparison
        // with the base also holds on Windows.
        const QString target = QDir::fromNativeSeparators(dialog.getTargetDir());
        // Cuts off the base and its slash, leaving the folder name alone, which must be a single
        // path component.
        const QString name = target.mid(base.size() + 1);
        EXPECT_TRUE(target.startsWith(base + QLatin1Char('/'))) << target.toStdString();
        EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.contains(QStringLiteral("..")) || name.isEmpty()) << name.toStdString();
        // Measured in UTF-8 bytes, since common Linux file systems limit a name to 255 bytes, not
        // characters.
        EXPECT_LE(name.toUtf8().size(), 255);
        // The files an export of it would write all lie in that folder.
        for (const auto& pair : QuorvelDataManager::instance()->collectExportFiles(id, target, true))
            EXPECT_TRUE(QDir::cleanPath(pair.second).startsWith(target + QLatin1Char('/'))) << pair.second.toStdString();

        t.anon()->setChecked(true);
        EXPECT_TRUE(dialog.isAnonymizeEnabled());
        EXPECT_TRUE(dialog.getTargetDir().endsWith(QStringLiteral("_anon")));
        // Anonymisation depends on the images being exported: unticking them clears and disables
        // its box, and the folder loses its suffix with it.
        t.images()->setChecked(false);
        EXPECT_FALSE(t.anon()->isChecked());
        EXPECT_FALSE(t.anon()->isEnabled());
        EXPECT_EQ(t.anonHint()->text(), QStringLiteral("请勾选原始影像数据以启用脱敏"));
        EXPECT_FALSE(t.exportButton()->isEnabled()) << "neither images nor masks";
        EXPECT_FALSE(dialog.getTargetDir().endsWith(QStringLiteral("_anon")));
    }

    ExportDataDialog dialog(ids.first(), true, QStringLiteral("dicom"), {}, {});
    ExportDialogTest t(dialog);
    t.level()->setCurrentIndex(3);
    EXPECT_FALSE(t.editRules()->isHidden()) << "level 3 offers the rule editor";
    t.level()->setCurrentIndex(1);
    EXPECT_TRUE(t.editRules()->isHidden());

    ExportDataDialog nifti(ids.first(), true, QStringLiteral("nifti"), {}, {});
    ExportDialogTest n(nifti);
    EXPECT_TRUE(n.anonRow()->isHidden());
    EXPECT_FALSE(nifti.isAnonymizeEnabled());
}

TEST_F(ExportDialogs, BatchListFilterSelectionAndMasks)
{
    const QStringList doe = addSeries("Doe^John", "P1", {"Axial", "Coronal"});
    const QStringList roe = addSeries("Roe^Anna", "P2", {"Lung"});
    QuorvelDataManager* store = QuorvelDataManager::instance();
    // Masks as the work page saves them: "maskFiles" and "masks", no "maskCount".
    store->setSegData(doe[1], QJsonObject{{QStringLiteral("maskFiles"), QJsonArray{QStringLiteral("mask_0.mha")}},
                                          {QStringLiteral("masks"), QJsonArray{QJsonObject{}}}});
    store->setSegStatus(doe[1], QuorvelDataManager::InProgress);

    BatchExportDialog dialog;
    ExportDialogTest t(dialog);
    // Two patient headers plus three series.
    ASSERT_EQ(t.list()->count(), 5);
    const QString listed = t.shownRows().join(QLatin1Char('\n'));
    EXPECT_TRUE(listed.contains(QStringLiteral("Coronal | DICOM | CT (")) && listed.contains(QStringLiteral("张) +Mask [标注中]")) &&
                listed.count(QStringLiteral("+Mask")) == 1)
        << listed.toStdString();
    // The count is of the stored images, the status in the user's words.
    EXPECT_TRUE(listed.contains(QStringLiteral("Coronal | DICOM | CT (1张) +Mask [标注中]"))) << listed.toStdString();
    EXPECT_FALSE(t.anonPanel()->isHidden());
    EXPECT_FALSE(t.exportButton()->isEnabled()) << "no folder yet";
    t.setBaseDir(sourceFolder(QStringLiteral("batch_dialog")));
    // The series start out checked, so the button counts three as soon as a folder is set.
    EXPECT_EQ(t.exportButton()->text(), QStringLiteral("导出(3)"));

    // The search ignores case and matches the patient name, so ANNA finds Roe^Anna.
    t.search()->setText(QStringLiteral("ANNA"));
    EXPECT_EQ(t.shownRows().size(), 2); // the header and its one series
    dialog.onSelectWithMasks(); // only the shown row changes: Lung has no masks
    QStringList selected = dialog.getSelectedSeriesIds();
    // Sorted on both sides, so the comparison does not depend on list order. Axial stays selected
    // although it has no masks, because the filter hid it from the slot.
    selected.sort();
    QStringList expected = doe;
    expected.sort();
    EXPECT_EQ(selected, expected);
    EXPECT_EQ(t.exportButton()->text(), QStringLiteral("导出(2)")) << "hidden checked rows count";
    dialog.onSelectAll();
    EXPECT_EQ(dialog.getSelectedSeriesIds().size(), 3);

    t.search()->clear();
    // With the filter gone the same slot reaches all three series and leaves Coronal alone
    // checked.
    dialog.onSelectWithMasks();
    EXPECT_EQ(dialog.getSelectedSeriesIds(), QStringList({doe[1]}));
    t.search()->setText(QStringLiteral("lung"));
    dialog.onSelectNone();
    EXPECT_TRUE(dialog.getSelectedSeriesIds().isEmpty()) << "none also unchecks hidden rows";
    EXPECT_FALSE(t.exportButton()->isEnabled());

    t.batchAnon()->setChecked(true);
    EXPECT_TRUE(t.batchPath()->text().endsWith(QStringLiteral("  (子目录将添加 _anon 后缀)")));
    // Brings the hidden rows back so that the picture shows the whole list.
    t.search()->clear();
    QDir().mkpath(QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots"));
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots/export_dialog_batch.png")));
    // A positive maskCount is enough on its own, while an empty masks array does not count as
    // having masks.
    EXPECT_TRUE(BatchExportDialog::seriesHasMasks(QJsonObject{{QStringLiteral("maskCount"), 2}}));
    EXPECT_FALSE(BatchExportDialog::seriesHasMasks(QJsonObject{{QStringLiteral("masks"), QJsonArray{}}}));
}
