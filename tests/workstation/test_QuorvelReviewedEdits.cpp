// The work page under Xvfb with the real segmentation plug-in (loaded from the program folder as
// the workstation loads it) on a reviewed series: every action that adds, removes or changes a
// mask asks once whether to keep the change. Declined, the change is taken back and the series
// stays reviewed; kept, the series is being annotated again, and undoing the change (Ctrl+Z or
// the undo button) gives the reviewed status back. The AI decisions use the AI tests' stand-in
// models; the import goes through the file dialog.
#include "DatabaseFixtures.h"
#include "TestSupport.h"
#include "WorkPageTestSupport.h"
#include "WorkstationTestSupport.h"

#include "data/VolumeFileWriter.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "storage/QuorvelDataManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "workpage/QuorvelWorkPage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zerova::test;

namespace {

constexpr int kSize = 48;
constexpr int kSlices = 12;
const QString kPlugin = QStringLiteral("MaskForge.dll");

// The AI tests' stand-in models (their decoders answer where the image is bright inside the box).
QString modelFolder()
{
    static const QString folder = [] {
        const QString generated = testRoot() + QStringLiteral("/models");
        const QString script = QStringLiteral(ZEROVA_SOURCE_DIR "/tests/segmentation/ai/make_test_models.py");
        if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {script, generated}) != 0)
            return QString();
        const QString installed = testRoot() + QStringLiteral("/ai_models");
        for (const char* file : {"lite_medsam/lite_medsam_encoder.onnx", "lite_medsam/lite_medsam_decoder.onnx",
                                 "medsam2/sam2.1_tiny_encoder.onnx", "medsam2/sam2.1_tiny_decoder.onnx"}) {
            const QString to = installed + QLatin1Char('/') + QLatin1String(file);
            QDir().mkpath(QFileInfo(to).absolutePath());
            if (!QFile::copy(generated + QLatin1Char('/') + QLatin1String(file), to))
                return QString();
        }
        return installed;
    }();
    return folder;
}

QPushButton* buttonNamed(QWidget* within, const QString& text)
{
    for (QPushButton* button : within->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

void drag(QWidget* view, QPoint from, QPoint to)
{
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    for (const QPoint at : {(from + to) / 2, to}) {
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
}

class ReviewedEdits : public ::testing::Test
{
public:
    static void SetUpTestSuite() { qApp->setProperty("aiModelDir", modelFolder()); }
    static void TearDownTestSuite() { qApp->setProperty("aiModelDir", QVariant()); }

    void SetUp() override
    {
        ASSERT_FALSE(modelFolder().isEmpty());
        store = QuorvelDataManager::instance();
        ASSERT_TRUE(store->ensureSchema());
        resetStudyDatabase();
        QDir(store->getSegmentsRootPath()).removeRecursively();
        series = importCtSeries(QStringLiteral("reviewed"), kSize, kSlices);
        ASSERT_FALSE(series.seriesId.isEmpty());
        saved = makeMask(kSize, kSize, kSlices, [](int x, int y, int z) { return x < 8 && y < 8 && z < 4; });
        saved->SetSpacing(0.8, 0.8, 2.0);
        saved->SetOrigin(0, 0, 0);
        page = std::make_unique<QuorvelWorkPage>(kPlugin, 0);
        page->resize(1400, 900);
        page->show();
        ASSERT_TRUE(plugin());
    }
    void TearDown() override
    {
        page.reset();
        PluginManager::getInstance()->unloadPlugin(kPlugin);
    }

    Function3DPluginBase* plugin() const { return page->hostedPlugin(); }
    MPRView* axial() const { return page->viewContainer()->GetMPRView(MPRView::Axial); }
    QString status() const { return QuorvelDataManager::segStatusToString(store->getSegStatus(series.seriesId)); }
    bool idle()
    {
        return QTest::qWaitFor([&] { return !page->saving() && !page->hasUnsavedChanges(); }, 20000);
    }

    // The series reviewed, with its one saved mask, opened afresh.
    void openReviewed()
    {
        ASSERT_TRUE(page->seriesId().isEmpty() || (page->onReturnClicked(), QTest::qWaitFor([&] {
                        return page->seriesId().isEmpty();
                    }, 20000)));
        ASSERT_EQ(store->saveMasksAtomic(series.seriesId, {{"liver", saved.Get()}},
                                         QJsonArray{QJsonObject{{"name", "liver"}}})
                      .size(),
                  1);
        ASSERT_TRUE(store->setSegStatus(series.seriesId, QuorvelDataManager::Reviewed));
        ASSERT_TRUE(page->loadSeries(series.seriesId));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return page->dataLoaded() && !page->loadingMasks() && plugin()->getSegMaskData().size() == 1; }, 30000));
        QTest::qWait(300);
        ASSERT_EQ(status(), QStringLiteral("reviewed"));
    }

    // A box prompt on the axial view; true once its preview waits for a decision.
    bool boxPrompt()
    {
        QPushButton* tool = page->findChild<QPushButton*>(QStringLiteral("aiInput_bbox"));
        if (!tool)
            return false;
        tool->click();
        bool answered = false;
        const QMetaObject::Connection watch =
            QObject::connect(plugin(), &Function3DPluginBase::statusMessage, [&answered](const QString& text) {
                answered |= text.startsWith(QStringLiteral("AI 分割完成，请 [保留为新]、[合入当前] 或 [丢弃]"));
            });
        const QPoint c = axial()->rect().center();
        drag(axial(), c - QPoint(80, 80), c + QPoint(80, 80));
        const bool ready = QTest::qWaitFor([&] { return answered; }, 20000);
        QObject::disconnect(watch);
        QTest::qWait(100);
        return ready;
    }

    QuorvelDataManager* store = nullptr;
    CtSeries series;
    vtkSmartPointer<vtkImageData> saved;
    std::unique_ptr<QuorvelWorkPage> page;
};

} // namespace

TEST_F(ReviewedEdits, EveryMaskChangeAsksOnceDeclinedKeepsTheStatusAndUndoingAKeptOneRestoresIt)
{
    const QString importFile = testRoot() + QStringLiteral("/imported_mask.mha");
    auto imported = makeMask(kSize, kSize, kSlices, [](int x, int, int z) { return x > 30 && z > 6; });
    imported->SetSpacing(0.8, 0.8, 2.0);
    imported->SetOrigin(0, 0, 0);
    ASSERT_TRUE(writeVolumeToFormat(imported, importFile, QStringLiteral("mha")));

    struct Case
    {
        const char* name;
        std::function<void(ReviewedEdits&)> act;
        bool undoButton; // else Ctrl+Z on the axial view
    };
    const Case cases[] = {
        {"新建", [](ReviewedEdits& t) { buttonNamed(t.plugin(), QStringLiteral("新建"))->click(); }, false},
        {"保留为新",
         [](ReviewedEdits& t) {
             ASSERT_TRUE(t.boxPrompt());
             buttonNamed(t.plugin(), QStringLiteral("保留为新"))->click();
         },
         true},
        {"合入当前",
         [](ReviewedEdits& t) {
             ASSERT_TRUE(t.boxPrompt());
             buttonNamed(t.plugin(), QStringLiteral("合入当前"))->click();
         },
         false},
        {"删除",
         [](ReviewedEdits& t) {
             auto* table = t.plugin()->findChild<QTableWidget*>();
             ASSERT_TRUE(table);
             table->setCurrentCell(0, 0);
             clickMessageBoxButton(true); // the plug-in's own "删除Mask" confirmation
             QPushButton* remove = buttonNamed(t.plugin(), QStringLiteral("删除"));
             ASSERT_TRUE(remove && remove->isEnabled());
             QTest::mousePress(remove, Qt::LeftButton);
             QTest::mouseRelease(remove, Qt::LeftButton);
         },
         true},
        {"导入",
         [&importFile](ReviewedEdits& t) {
             answerNextModal("QFileDialog", [&importFile](QWidget* widget) {
                 auto* dialog = static_cast<QFileDialog*>(widget);
                 // The dialog fills its folder view on a thread of its own; on a busy machine a
                 // selection made before that may not take, so it is made again until it does.
                 // Should its checks never pass (a dialog left unpainted was seen on a loaded
                 // display), the path is typed into its name field and the dialog closed as
                 // accepted, so the test goes on (and fails if nothing came through).
                 auto* again = new QTimer(dialog);
                 auto tries = std::make_shared<int>(0);
                 QObject::connect(again, &QTimer::timeout, dialog, [dialog, importFile, tries] {
                     zerova::test::typeIntoFileDialog(dialog, importFile);
                     if (++*tries < 20)
                         QMetaObject::invokeMethod(dialog, "accept");
                     else
                         static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
                 });
                 again->start(500);
                 zerova::test::typeIntoFileDialog(dialog, importFile);
                 QMetaObject::invokeMethod(dialog, "accept");
             }, 120000); // the dialog may take long to come up on a busy machine
             buttonNamed(t.plugin(), QStringLiteral("导入"))->click();
         },
         false},
    };

    for (const Case& c : cases) {
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", kept" : ", declined"));
            ASSERT_NO_FATAL_FAILURE(openReviewed());
            const QByteArray before = allMaskVoxels(plugin());
            const int maskCount = int(plugin()->getSegMaskData().size());
            int asked = 0;
            QString statusWhenAsked;
            answerNextModal("#finishedEditQuestion", [&](QWidget* widget) {
                ++asked;
                statusWhenAsked = status();
                if (!keep && c.name == cases[0].name)
                    widget->grab().save(shotFolder() + QStringLiteral("/workpage-finished-edit-question.png"));
                static_cast<QMessageBox*>(widget)->button(keep ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            ASSERT_NO_FATAL_FAILURE(c.act(*this));
            ASSERT_TRUE(QTest::qWaitFor([&] { return asked > 0; }, 20000)) << "no question";
            ASSERT_TRUE(idle());
            QTest::qWait(700); // longer than the save's debounce: a second question would be open
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(statusWhenAsked, QStringLiteral("reviewed")) << "changed before the answer";
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            if (!keep) {
                EXPECT_EQ(status(), QStringLiteral("reviewed"));
                EXPECT_EQ(int(plugin()->getSegMaskData().size()), maskCount);
                EXPECT_EQ(allMaskVoxels(plugin()), before) << "the declined change is still there";
                EXPECT_EQ(page->statusText(), QStringLiteral("修改已撤销，状态保持为已审核"));
                if (c.name == cases[0].name)
                    page->grab().save(shotFolder() + QStringLiteral("/workpage-status-notice.png"));
                continue;
            }
            // Being annotated again; with no mask left, not started.
            EXPECT_EQ(status(), plugin()->getSegMaskData().isEmpty() ? QStringLiteral("pending") : QStringLiteral("in_progress"));
            EXPECT_TRUE(int(plugin()->getSegMaskData().size()) != maskCount || allMaskVoxels(plugin()) != before);
            if (c.undoButton) {
                QPushButton* undo = nullptr;
                for (QPushButton* button : page->findChildren<QPushButton*>())
                    if (button->toolTip() == QStringLiteral("撤销上一步编辑操作"))
                        undo = button;
                ASSERT_TRUE(undo);
                ASSERT_TRUE(undo->isEnabled()) << "nothing to undo after the kept change";
                undo->click();
            } else {
                axial()->setFocus();
                QTest::keyClick(axial(), Qt::Key_Z, Qt::ControlModifier);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return status() == QStringLiteral("reviewed"); }, 10000))
                << "undo did not give the reviewed status back";
            EXPECT_EQ(int(plugin()->getSegMaskData().size()), maskCount);
            EXPECT_EQ(allMaskVoxels(plugin()), before);
            EXPECT_EQ(page->statusText(), QStringLiteral("已撤销修改，状态恢复为已审核"));
            ASSERT_TRUE(idle());
            EXPECT_EQ(status(), QStringLiteral("reviewed"));
            EXPECT_EQ(store->getSegData(series.seriesId).value(QStringLiteral("maskFiles")).toArray().size(), maskCount);
        }
    }
}
