// The segmentation view model on a real view container under Xvfb: scalpel modes and history,
// region delete and keep grown over the rendered opacity, the transfers between the 3D mask and
// the masks with their questions (the panels' message boxes, answered by a timer that clicks the
// active modal box; without the panels the model itself opens no window), the cross-point sphere, cross lines, the focus point and the low-grey transfer functions.
#include "SegmentationViewModel.h"

#include "AnalogScalpelObj.h"
#include "BottomToolDock.h"
#include "MaskManager.h"
#include "OpenMpTeamWatch.h"
#include "SegmentationPanel.h"
#include "ViewModelPrompts.h"

#include "data/DBVolume.h"
#include "view2d/DrawObjManager.h"
#include "view3d/DrawMprPos.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <vtkActorCollection.h>
#include <vtkImageData.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using VM = SegmentationViewModel;

constexpr int kNx = 32, kNy = 20, kNz = 16;

// Two cubes (x 4..11 and 18..25; y and z 4..11) of a bright value in a dark volume: one label
// covers both, the dark gap between them is not rendered.
template <typename T>
vtkSmartPointer<vtkImageData> makePhantom(int scalarType, T bright, T dark)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kNx, kNy, kNz);
    image->AllocateScalars(scalarType, 1);
    auto* v = static_cast<T*>(image->GetScalarPointer());
    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x) {
                const bool inYZ = y >= 4 && y <= 11 && z >= 4 && z <= 11;
                const bool cube = inYZ && ((x >= 4 && x <= 11) || (x >= 18 && x <= 25));
                v[x + kNx * (y + kNy * z)] = cube ? bright : dark;
            }
    return image;
}

std::vector<unsigned char> bytesOf(vtkImageData* image)
{
    int dims[3];
    image->GetDimensions(dims);
    auto* p = static_cast<unsigned char*>(image->GetScalarPointer());
    return std::vector<unsigned char>(p, p + std::size_t(dims[0]) * dims[1] * dims[2]);
}

inline int idx(int x, int y, int z)
{
    return x + kNx * (y + kNy * z);
}

// Clicks, in the active modal window, the button with the given text; one answer per window. A
// modal window without that button (a progress box standing before the question, which a busy
// machine leaves up long enough to be seen) is left alone, the question comes after it; one that
// stays 20 s is a wrong window, closed as a failure.
class ModalClicker : public QObject
{
public:
    explicit ModalClicker(std::deque<QString> answers) : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* window = QApplication::activeModalWidget();
            if (!window || window->property("answeredByTest").toBool() || m_answers.empty())
                return;
            const QString text = m_answers.front();
            for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
                if (button->text() == text) {
                    window->setProperty("answeredByTest", true);
                    m_answers.pop_front();
                    if (auto* box = qobject_cast<QMessageBox*>(window))
                        questions << box->text();
                    button->click();
                    return;
                }
            if (window != m_unanswerable) {
                m_unanswerable = window;
                m_seen.start();
            } else if (m_seen.elapsed() > 20000) {
                ADD_FAILURE() << "no button " << text.toStdString();
                window->close();
            }
        });
        m_timer.start(20);
    }
    bool done() const { return m_answers.empty(); }
    QStringList questions;

private:
    std::deque<QString> m_answers;
    QTimer m_timer;
    QPointer<QWidget> m_unanswerable;
    QElapsedTimer m_seen;
};

class ViewModelOnViews : public ::testing::Test
{
protected:
    void load(vtkSmartPointer<vtkImageData> image)
    {
        data = image;
        volume = std::make_unique<DBVolume>(data, nullptr);
        int dims[3];
        data->GetDimensions(dims);
        vrMask = vtkSmartPointer<vtkImageData>::New();
        vrMask->SetDimensions(dims);
        vrMask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        std::memset(vrMask->GetScalarPointer(), 1, std::size_t(dims[0]) * dims[1] * dims[2]);
        volume->SetMask(vrMask);
        container = std::make_unique<MainView>();
        container->CreateStandardView();
        container->resize(800, 600);
        container->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
        container->GetView3D()->GetView3DWidgetBase()->grabFramebuffer();
        container->InitializeWithDBVolume(volume.get());
        QApplication::processEvents();
        model = std::make_unique<VM>();
        ViewModelPrompts::install(model.get());
        model->setMainView(container.get());
        model->setDBVolume(volume.get());
        texts = std::make_unique<QSignalSpy>(model.get(), &VM::statusMessage);
        ASSERT_EQ(view3D()->GetMask(), vrMask.Get());
    }
    void SetUp() override { load(makePhantom<short>(VTK_SHORT, 1000, -1000)); }
    void TearDown() override
    {
        if (model)
            model->cleanupCrossPoint();
        model.reset();
        container.reset();
    }

    View3DWidget* view3D() const { return container->GetView3D(); }
    View3DWidgetBase* render() const { return view3D()->GetRenderWidget(); }
    QString lastText() const { return texts->isEmpty() ? QString() : texts->last().at(0).toString(); }
    int actorCount() const { return render()->GetRenderer()->GetActors()->GetNumberOfItems(); }

    vtkSmartPointer<vtkImageData> data;
    std::unique_ptr<DBVolume> volume;
    vtkSmartPointer<vtkImageData> vrMask;
    std::unique_ptr<MainView> container;
    std::unique_ptr<VM> model;
    std::unique_ptr<QSignalSpy> texts;
};

// Voxels within two voxels (each axis) of the cube x 4..11, y 4..11, z 4..11.
bool inShellOfFirstCube(int x, int y, int z)
{
    return x >= 2 && x <= 13 && y >= 2 && y <= 13 && z >= 2 && z <= 13;
}

// Everything 0 within the shell of the first cube, 1 elsewhere.
void expectFirstCubeAndShellCleared(const std::vector<unsigned char>& after)
{
    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x)
                ASSERT_EQ(after[std::size_t(idx(x, y, z))], inShellOfFirstCube(x, y, z) ? 0 : 1)
                    << x << "," << y << "," << z;
}

} // namespace

TEST_F(ViewModelOnViews, RegionDeleteClearsOneCubeAndItsShellOnly)
{
    vtkPiecewiseFunction* opacity = render()->GetActualRenderedLabelOpacity(1);
    ASSERT_NE(opacity, nullptr);
    ASSERT_GT(opacity->GetValue(1000), 1.0 / 255.0) << "the cubes must be rendered";
    ASSERT_LE(opacity->GetValue(-1000), 1.0 / 255.0) << "the gap must not be rendered";

    const double seed[3] = {8.0, 8.2, 7.6};
    ASSERT_TRUE(model->deleteVRRegion(view3D(), seed));
    const std::vector<unsigned char> after = bytesOf(vrMask);
    expectFirstCubeAndShellCleared(after);
    EXPECT_TRUE(model->canScalpelUndo());

    // The sphere at the cross point with the picture of the cut.
    model->setShowCross(true);
    render()->grabFramebuffer();
    const QImage picture = render()->grabFramebuffer();
    const QString dir = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(dir);
    picture.save(dir + QStringLiteral("/viewmodel_region_delete_sphere.png"));
    EXPECT_FALSE(picture.isNull());

    model->undoScalpelEdit();
    EXPECT_EQ(lastText(), QStringLiteral("撤销成功"));
    EXPECT_EQ(bytesOf(vrMask), std::vector<unsigned char>(std::size_t(kNx) * kNy * kNz, 1));
    model->redoScalpelEdit();
    EXPECT_EQ(bytesOf(vrMask), after);
}

TEST_F(ViewModelOnViews, RegionKeepLeavesOnlyTheGrownCube)
{
    const double seed[3] = {21.0, 6.0, 10.0};
    ASSERT_TRUE(model->keepVRRegion(view3D(), seed));
    const std::vector<unsigned char> after = bytesOf(vrMask);
    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x) {
                const bool second = x >= 18 && x <= 25 && y >= 4 && y <= 11 && z >= 4 && z <= 11;
                ASSERT_EQ(after[std::size_t(idx(x, y, z))], second ? 1 : 0) << x << "," << y << "," << z;
            }
}

TEST_F(ViewModelOnViews, RegionPickRefusesHiddenSeedsAndPointsOutside)
{
    static_cast<unsigned char*>(vrMask->GetScalarPointer())[idx(8, 8, 8)] = 0;
    const std::vector<unsigned char> before = bytesOf(vrMask);
    const double onZero[3] = {8.0, 8.0, 8.0};
    const double outside[3] = {-3.0, 8.0, 8.0};
    EXPECT_FALSE(model->deleteVRRegion(view3D(), onZero));
    EXPECT_FALSE(model->keepVRRegion(view3D(), outside));
    EXPECT_FALSE(model->keepVRRegion(nullptr, onZero));
    EXPECT_EQ(bytesOf(vrMask), before);
    EXPECT_FALSE(model->canScalpelUndo());
}

TEST_F(ViewModelOnViews, CancelledGrowthChangesNothingAndASecondRegionOperationIsRefused)
{
    const std::vector<unsigned char> before = bytesOf(vrMask);
    const double seed[3] = {8.0, 8.0, 8.0};
    bool secondRefused = false;
    bool busySeen = false;
    QSignalSpy tools(model.get(), &VM::toolChanged);
    model->setTool(VM::TOOL_PICK_ERASE);
    tools.clear();
    model->setVRRegionMode(1);
    // The first timer fires while the box is shown; the second one inside the growth.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            busySeen = model->isVRRegionBusy();
            secondRefused = !model->keepVRRegion(view3D(), seed);
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("正在计算删除区域..."));
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("取消"))
                    button->click();
        });
    });
    model->floodFillPick(seed);
    EXPECT_TRUE(busySeen);
    EXPECT_TRUE(secondRefused);
    EXPECT_EQ(lastText(), QStringLiteral("删除操作已取消"));
    EXPECT_EQ(bytesOf(vrMask), before);
    EXPECT_FALSE(model->canScalpelUndo());
    EXPECT_EQ(model->currentTool(), VM::TOOL_NONE);
    EXPECT_EQ(tools.count(), 0);
    EXPECT_EQ(model->getVRRegionMode(), 0);
    EXPECT_TRUE(view3D()->isEnabled());

    // Afterwards a pick runs to its end.
    model->setVRRegionMode(2);
    model->floodFillPick(seed);
    EXPECT_EQ(lastText(), QStringLiteral("保留操作完成"));
    EXPECT_TRUE(model->canScalpelUndo());
}

// A second pick that arrives while the first one shows its progress box (before its growth has
// begun) is refused: the first pick cuts its cube and the other cube stays whole.
TEST_F(ViewModelOnViews, ASecondPickWhileTheFirstStartsIsRefused)
{
    const double first[3] = {8.0, 8.0, 8.0};
    const double second[3] = {21.0, 6.0, 10.0};
    model->setVRRegionMode(1);
    bool secondTried = false;
    QTimer::singleShot(0, [&] {
        secondTried = true;
        model->floodFillPick(second);
    });
    model->floodFillPick(first);
    ASSERT_TRUE(secondTried);
    EXPECT_TRUE(texts->contains(QList<QVariant>{QStringLiteral("正在计算区域，请稍候")}));
    EXPECT_EQ(lastText(), QStringLiteral("删除操作完成"));
    expectFirstCubeAndShellCleared(bytesOf(vrMask));
    EXPECT_FALSE(model->isVRRegionBusy());
}

TEST_F(ViewModelOnViews, ScalpelModesKeepTheFirstUntilItsLasso)
{
    model->deleteSelectedRegionByScalpel();
    model->keepSelectedRegionByScalpel();
    ASSERT_EQ(texts->count(), 1);
    EXPECT_EQ(lastText(), QStringLiteral("已进入删除选中区域模式，请在3D视图中勾画区域"));
    auto* scalpel = qobject_cast<AnalogScalpelObj*>(
        view3D()->GetDrawObjManager()->FindDrawObject(QStringLiteral("AnalogScalpelObj")));
    ASSERT_NE(scalpel, nullptr);
    EXPECT_TRUE(scalpel->deleteMode());
    EXPECT_EQ(scalpel->viewWidget(), view3D());
    EXPECT_EQ(render()->cursor().shape(), Qt::CrossCursor);
}

TEST_F(ViewModelOnViews, InvertResetAndHistoryTexts)
{
    QSignalSpy states(model.get(), &VM::undoRedoStateChanged);
    model->undoScalpelEdit();
    EXPECT_EQ(lastText(), QStringLiteral("已无3D手术刀可撤销的操作"));
    model->redoScalpelEdit();
    EXPECT_EQ(lastText(), QStringLiteral("已无3D手术刀可重做的操作"));
    EXPECT_EQ(states.count(), 0);

    model->invertEditMask();
    EXPECT_EQ(lastText(), QStringLiteral("已反转VR Mask"));
    EXPECT_EQ(bytesOf(vrMask), std::vector<unsigned char>(std::size_t(kNx) * kNy * kNz, 0));
    EXPECT_EQ(states.count(), 1);

    // The editable mask's history is emptied by a reset too.
    model->createMask();
    static_cast<unsigned char*>(model->maskManager()->editMaskData()->GetScalarPointer())[idx(5, 5, 5)] = 1;
    model->dilateEditMask(3);
    ASSERT_TRUE(model->canMaskUndo());
    model->resetEdit();
    EXPECT_EQ(lastText(), QStringLiteral("已复位编辑，所有修改已恢复"));
    EXPECT_EQ(bytesOf(vrMask), std::vector<unsigned char>(std::size_t(kNx) * kNy * kNz, 1));
    EXPECT_FALSE(model->canScalpelUndo());
    EXPECT_FALSE(model->canMaskUndo());
    model->saveVRToMask();
    EXPECT_EQ(lastText(), QStringLiteral("VR数据没有修改，无需保存"));
}

TEST_F(ViewModelOnViews, SaveVRToMaskAnswersEachWay)
{
    const double seed[3] = {8.0, 8.0, 8.0};
    ASSERT_TRUE(model->keepVRRegion(view3D(), seed));
    const std::vector<unsigned char> shown = bytesOf(vrMask);
    MaskManager* masks = model->maskManager();

    {
        ModalClicker clicker({QStringLiteral("取消")});
        model->saveVRToMask();
        EXPECT_TRUE(clicker.done());
        EXPECT_EQ(clicker.questions, QStringList{QStringLiteral("是否保存到新Mask？")});
        EXPECT_EQ(masks->maskCount(), 0);
    }
    {
        ModalClicker clicker({QStringLiteral("追加")});
        model->saveVRToMask();
        EXPECT_EQ(lastText(), QStringLiteral("没有可追加的Mask"));
        EXPECT_EQ(masks->maskCount(), 0);
    }
    {
        ModalClicker clicker({QStringLiteral("新建")});
        model->saveVRToMask();
        ASSERT_EQ(masks->maskCount(), 1);
        EXPECT_EQ(lastText(), QStringLiteral("已保存到新Mask"));
        EXPECT_EQ(bytesOf(masks->editMaskData()), shown);
    }
    {
        // Appending keeps what the mask held.
        static_cast<unsigned char*>(masks->editMaskData()->GetScalarPointer())[idx(30, 1, 1)] = 1;
        ModalClicker clicker({QStringLiteral("追加")});
        model->saveVRToMask();
        EXPECT_EQ(lastText(), QStringLiteral("已追加到当前Mask"));
        std::vector<unsigned char> expected = shown;
        expected[std::size_t(idx(30, 1, 1))] = 1;
        EXPECT_EQ(bytesOf(masks->editMaskData()), expected);
    }
    // Each copy is one undo step of the mask (the append added nothing new but the voxel set by
    // hand, which stays).
    model->undoMaskEdit();
    model->undoMaskEdit();
    std::vector<unsigned char> empty(shown.size(), 0);
    empty[std::size_t(idx(30, 1, 1))] = 1;
    EXPECT_EQ(bytesOf(masks->editMaskData()), empty);
}

// The 3D mask's actions run on the GUI thread: none may start an OpenMP thread team there, whose
// end would wait for a member that has no core yet.
TEST_F(ViewModelOnViews, RegionPicksAndTransfersStartNoThreadTeamOnTheGuiThread)
{
    ASSERT_TRUE(OpenMpTeamWatch::active());
    const double seed[3] = {8.0, 8.2, 7.6};
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"region delete and its undo",
         [&] {
             ASSERT_TRUE(model->deleteVRRegion(view3D(), seed));
             model->undoScalpelEdit();
         }},
        {"region keep", [&] { ASSERT_TRUE(model->keepVRRegion(view3D(), seed)); }},
        {"save to a new mask",
         [&] {
             ModalClicker clicker({QStringLiteral("新建")});
             model->saveVRToMask();
             ASSERT_EQ(model->maskManager()->maskCount(), 1);
         }},
        {"show the mask in 3D",
         [&] {
             ModalClicker clicker({QStringLiteral("仅显示")});
             model->updateMaskToVR();
             EXPECT_EQ(lastText(), QStringLiteral("已提交Mask数据（仅显示模式）"));
         }},
    };
    for (const auto& [name, act] : actions) {
        SCOPED_TRACE(name);
        OpenMpTeamWatch::watchThisThread();
        act();
        QApplication::processEvents();
        EXPECT_EQ(OpenMpTeamWatch::teamsStarted(), 0) << name;
    }
}

TEST_F(ViewModelOnViews, UpdateMaskToVRAnswersEachWay)
{
    model->updateMaskToVR();
    EXPECT_EQ(lastText(), QStringLiteral("没有可提交的Mask数据"));
    model->createMask();
    auto* mask = static_cast<unsigned char*>(model->maskManager()->editMaskData()->GetScalarPointer());
    mask[idx(3, 3, 3)] = 1;
    // The 3D mask shows half of the volume.
    auto* shown = static_cast<unsigned char*>(vrMask->GetScalarPointer());
    for (int i = 0; i < kNx * kNy * kNz; ++i)
        shown[i] = (i % kNx) < 16 ? 1 : 0;
    shown[idx(3, 3, 3)] = 0;
    const std::vector<unsigned char> before = bytesOf(vrMask);
    QSignalSpy updated(model.get(), &VM::maskUpdatedToVR);
    {
        ModalClicker clicker({QStringLiteral("取消")});
        model->updateMaskToVR();
        EXPECT_EQ(clicker.questions, QStringList{QStringLiteral("确认提交数据显示？")});
        EXPECT_EQ(lastText(), QStringLiteral("已取消提交"));
        EXPECT_EQ(bytesOf(vrMask), before);
    }
    {
        ModalClicker clicker({QStringLiteral("追加显示")});
        model->updateMaskToVR();
        EXPECT_EQ(lastText(), QStringLiteral("已提交Mask数据（追加显示模式）"));
        std::vector<unsigned char> expected = before;
        expected[std::size_t(idx(3, 3, 3))] = 1;
        EXPECT_EQ(bytesOf(vrMask), expected);
    }
    {
        ModalClicker clicker({QStringLiteral("仅显示")});
        model->updateMaskToVR();
        EXPECT_EQ(lastText(), QStringLiteral("已提交Mask数据（仅显示模式）"));
        std::vector<unsigned char> expected(before.size(), 0);
        expected[std::size_t(idx(3, 3, 3))] = 1;
        EXPECT_EQ(bytesOf(vrMask), expected);
    }
    EXPECT_EQ(updated.count(), 2);
}

// The model opens no window itself: without the panels' prompts a question is answered with
// cancel and the region pick only announces its run; a side panel on the model brings the boxes.
TEST_F(ViewModelOnViews, WithoutThePanelsPromptsTheModelOpensNoWindow)
{
    model->cleanupCrossPoint();
    model = std::make_unique<VM>();
    model->setMainView(container.get());
    model->setDBVolume(volume.get());
    texts = std::make_unique<QSignalSpy>(model.get(), &VM::statusMessage);
    QSignalSpy started(model.get(), &VM::regionPickStarted);
    QSignalSpy finished(model.get(), &VM::regionPickFinished);

    bool viewDisabled = false;
    bool windowSeen = true;
    QTimer::singleShot(0, [&] {
        viewDisabled = !view3D()->isEnabled();
        windowSeen = QApplication::activeModalWidget() != nullptr;
    });
    model->setVRRegionMode(2);
    model->floodFillPick(std::array<double, 3>{21.0, 6.0, 10.0}.data());
    EXPECT_TRUE(viewDisabled);
    EXPECT_FALSE(windowSeen);
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toString(), QStringLiteral("正在计算保留区域..."));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(lastText(), QStringLiteral("保留操作完成"));
    EXPECT_TRUE(view3D()->isEnabled());

    // The 3D mask now differs from the shown-everything state: saving it asks.
    const std::vector<unsigned char> shown = bytesOf(vrMask);
    model->saveVRToMask();
    EXPECT_EQ(model->maskManager()->maskCount(), 0);
    EXPECT_EQ(bytesOf(vrMask), shown);

    QStringList asked;
    model->setThreeWayQuestion([&](const QString& text, const QString& yes, const QString& no, const QString& cancel) {
        asked << text << yes << no << cancel;
        return 0;
    });
    model->saveVRToMask();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("是否保存到新Mask？"), QStringLiteral("新建"), QStringLiteral("追加"),
                                  QStringLiteral("取消")}));
    ASSERT_EQ(model->maskManager()->maskCount(), 1);
    EXPECT_EQ(bytesOf(model->maskManager()->editMaskData()), shown);

    // The side panel installs the message boxes (and replaces the question set above).
    SegmentationPanel panel(model.get());
    ModalClicker clicker({QStringLiteral("取消")});
    model->saveVRToMask();
    EXPECT_TRUE(clicker.done());
    EXPECT_EQ(clicker.questions, QStringList{QStringLiteral("是否保存到新Mask？")});
    EXPECT_EQ(asked.size(), 4);
    EXPECT_EQ(model->maskManager()->maskCount(), 1);
}

TEST_F(ViewModelOnViews, TransfersRefuseMasksOfAnotherSize)
{
    auto other = vtkSmartPointer<vtkImageData>::New();
    other->SetDimensions(kNx, kNy, kNz - 1);
    other->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::memset(other->GetScalarPointer(), 1, std::size_t(kNx) * kNy * (kNz - 1));
    const int index = model->maskManager()->addMaskFromImage(QStringLiteral("small"), other, QColor());
    model->setEditMask(index);
    static_cast<unsigned char*>(vrMask->GetScalarPointer())[0] = 0;
    const std::vector<unsigned char> shown = bytesOf(vrMask);
    const std::vector<unsigned char> small = bytesOf(other);

    model->updateMaskToVR();
    EXPECT_EQ(lastText(), QStringLiteral("Mask尺寸与VR数据不一致，无法提交"));
    ModalClicker clicker({QStringLiteral("追加")});
    model->saveVRToMask();
    EXPECT_EQ(lastText(), QStringLiteral("Mask尺寸与VR数据不一致，无法保存"));
    EXPECT_EQ(bytesOf(vrMask), shown);
    EXPECT_EQ(bytesOf(model->maskManager()->editMaskData()), small);
}

TEST_F(ViewModelOnViews, CrossPointSphereFollowsPagingAndGoes)
{
    const int actors = actorCount();
    model->setShowCross(true);
    model->setShowCross(true);
    ASSERT_NE(model->getCrossPointSphere(), nullptr);
    EXPECT_EQ(actorCount(), actors + 1);
    // The axial view's drawn cross point is known once that view has painted.
    container->GetMPRView(0)->repaint();
    QApplication::processEvents();
    double cross[3];
    container->GetMPRView(0)->GetDrawMprPos()->GetCrossPointDevice(cross);
    ASSERT_FALSE(cross[0] == 0.0 && cross[1] == 0.0 && cross[2] == 0.0);
    double bounds[6];
    model->getCrossPointSphere()->GetBounds(bounds);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR((bounds[2 * a] + bounds[2 * a + 1]) / 2, cross[a], 1e-6);
        EXPECT_NEAR(bounds[2 * a + 1] - bounds[2 * a], 10.0, 0.2);
    }
    // Paging the axial view moves the sphere with the cross point.
    MPRView* axial = container->GetMPRView(0);
    const double point[3] = {cross[0], cross[1], cross[2] + 3.0};
    axial->TranslationToNearestMprDevice(point, true);
    QApplication::processEvents();
    double moved[3];
    axial->GetDrawMprPos()->GetCrossPointDevice(moved);
    ASSERT_NE(moved[2], cross[2]);
    model->getCrossPointSphere()->GetBounds(bounds);
    EXPECT_NEAR((bounds[4] + bounds[5]) / 2, moved[2], 1e-6);
    EXPECT_EQ(actorCount(), actors + 1);

    model->setShowCross(false);
    EXPECT_EQ(model->getCrossPointSphere(), nullptr);
    EXPECT_EQ(actorCount(), actors);
    axial->TranslationToNearestMprDevice(cross, true);
    QApplication::processEvents();
    EXPECT_EQ(actorCount(), actors);

    // Cleanup removes a shown sphere too; the reset reports the switch.
    model->setShowCross(true);
    model->cleanupCrossPoint();
    EXPECT_EQ(actorCount(), actors);
    EXPECT_FALSE(model->isShowCross());
}

// Paging the coronal or the sagittal view moves the sphere at once to where the three planes now
// meet, before any view has repainted.
TEST_F(ViewModelOnViews, CrossPointSphereFollowsPagingOfEveryView)
{
    model->setShowCross(true);
    ASSERT_NE(model->getCrossPointSphere(), nullptr);
    for (int v = 1; v < 3; ++v) {
        SCOPED_TRACE(v);
        MPRView* view = container->GetMPRView(v);
        const int from = view->GetCurSliceNum();
        view->SetCurSliceNum(from >= 5 ? from - 5 : from + 5);
        ASSERT_NE(view->GetCurSliceNum(), from);
        // The plane's position along its normal is where the sphere must now lie on that normal.
        double normal[3], onPlane[3], bounds[6];
        view->GetActualNormalDevice(normal);
        ASSERT_TRUE(view->MprImageToDevice(0.0, 0.0, onPlane));
        model->getCrossPointSphere()->GetBounds(bounds);
        double offPlane = 0.0;
        for (int a = 0; a < 3; ++a)
            offPlane += normal[a] * ((bounds[2 * a] + bounds[2 * a + 1]) / 2 - onPlane[a]);
        EXPECT_NEAR(offPlane, 0.0, 1e-6);
        // And it still lies on the other two planes.
        for (int w = 0; w < 3; ++w) {
            MPRView* other = container->GetMPRView(w);
            other->GetActualNormalDevice(normal);
            ASSERT_TRUE(other->MprImageToDevice(0.0, 0.0, onPlane));
            double distance = 0.0;
            for (int a = 0; a < 3; ++a)
                distance += normal[a] * ((bounds[2 * a] + bounds[2 * a + 1]) / 2 - onPlane[a]);
            EXPECT_NEAR(distance, 0.0, 1e-6) << "plane of view " << w;
        }
    }
}

TEST_F(ViewModelOnViews, CrossLinesAndFocusPoint)
{
    model->setCrossLineVisible(false);
    EXPECT_EQ(lastText(), QStringLiteral("已隐藏定位线"));
    for (int v = 0; v < 3; ++v) {
        DrawMprPos* marks = container->GetMPRView(v)->GetDrawMprPos();
        EXPECT_FALSE(marks->IsLine1Visible());
        EXPECT_FALSE(marks->IsLine2Visible());
    }
    const int count = int(texts->count());
    model->setCrossLineVisible(false);
    EXPECT_EQ(texts->count(), count);

    model->setFocusPointEnabled(true);
    EXPECT_EQ(lastText(), QStringLiteral("已启用关注点"));
    EXPECT_TRUE(view3D()->IsFocusPointEnabled());
    model->onVRFocusPointPicked(nullptr);
    const double point[3] = {20.0, 7.0, 5.0};
    view3D()->SendVRPointPick(point); // through the connection by signature
    for (int v = 0; v < 3; ++v) {
        MPRView* view = container->GetMPRView(v);
        EXPECT_NEAR(view->DevicePosToMprDis(point), 0.0, 0.51) << "view " << v;
    }
    model->setFocusPointEnabled(false);
    EXPECT_EQ(lastText(), QStringLiteral("已关闭关注点"));
    EXPECT_FALSE(view3D()->IsFocusPointEnabled());
}

TEST_F(ViewModelOnViews, LowGreyModeSwitchesTransferFunctionsAndClearsTheHistory)
{
    const double seed[3] = {8.0, 8.0, 8.0};
    ASSERT_TRUE(model->deleteVRRegion(view3D(), seed));
    ASSERT_TRUE(model->canScalpelUndo());

    model->setLowPixMode(true);
    EXPECT_EQ(lastText(), QStringLiteral("已启用低灰度分割模式"));
    VRTransferFunction* tf = render()->GetMainTransferFunction();
    ASSERT_NE(tf, nullptr);
    ASSERT_EQ(tf->GetOpacityPointCount(), 3);
    EXPECT_EQ(tf->GetOpacityPoint(0).x, -1023.0);
    EXPECT_EQ(tf->GetOpacityPoint(2).x, -200.0);
    EXPECT_EQ(tf->GetOpacityPoint(2).opacity, 0.0);
    EXPECT_EQ(tf->GetColorPoint(0).g, 1.0);

    model->setLowPixMode(false);
    EXPECT_EQ(lastText(), QStringLiteral("已关闭低灰度分割模式"));
    tf = render()->GetMainTransferFunction();
    ASSERT_EQ(tf->GetOpacityPointCount(), 2);
    QList<QPair<double, double>> points;
    for (int i = 0; i < 2; ++i)
        points << qMakePair(tf->GetOpacityPoint(i).x, tf->GetOpacityPoint(i).opacity);
    std::sort(points.begin(), points.end());
    EXPECT_EQ(points, (QList<QPair<double, double>>{{100.0, 0.0}, {500.0, 1.0}}));
    EXPECT_EQ(tf->GetColorPoint(0).x, 148.0);
    EXPECT_EQ(tf->GetColorPoint(1).b, 139.0 / 255.0);
    // The clipping is erased and its history with it: an undo cannot bring back the cut.
    EXPECT_EQ(bytesOf(vrMask), std::vector<unsigned char>(std::size_t(kNx) * kNy * kNz, 1));
    EXPECT_FALSE(model->canScalpelUndo());
    model->undoScalpelEdit();
    EXPECT_EQ(bytesOf(vrMask), std::vector<unsigned char>(std::size_t(kNx) * kNy * kNz, 1));
}

TEST_F(ViewModelOnViews, Smooth2DUsesTheMprViewOfTheActiveAxis)
{
    model->createMask();
    auto* mask = static_cast<unsigned char*>(model->maskManager()->editMaskData()->GetScalarPointer());
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            mask[idx(x, y, container->GetMPRView(0)->GetCurSliceNum())] = 1;
    model->setActiveSliceAxis(-1);
    model->smooth2D(1.0);
    EXPECT_EQ(lastText(), QStringLiteral("请先点击一个MPR视图再进行平滑操作"));
    model->setActiveSliceAxis(2);
    model->smooth2D(1.0);
    const int slice = VM::getMprSliceIndex(container->GetMPRView(0));
    EXPECT_EQ(lastText(), QStringLiteral("单层平滑完成（中，切片%1）").arg(slice));
}

class ViewModelOn8BitVolume : public ViewModelOnViews
{
protected:
    void SetUp() override { load(makePhantom<unsigned char>(VTK_UNSIGNED_CHAR, 250, 0)); }
};

TEST_F(ViewModelOn8BitVolume, RegionDeleteReadsTheVolumeByItsType)
{
    vtkPiecewiseFunction* opacity = render()->GetActualRenderedLabelOpacity(1);
    ASSERT_NE(opacity, nullptr);
    ASSERT_GT(opacity->GetValue(250), 1.0 / 255.0);
    ASSERT_LE(opacity->GetValue(0), 1.0 / 255.0);
    const double seed[3] = {8.0, 8.0, 8.0};
    ASSERT_TRUE(model->deleteVRRegion(view3D(), seed));
    const std::vector<unsigned char> after = bytesOf(vrMask);
    expectFirstCubeAndShellCleared(after);
}

TEST_F(ViewModelOnViews, SliceIndexRoundsTheTranslationOfTheViewsAxis)
{
    const int element[3] = {14, 13, 12};
    for (int mode = 0; mode < 3; ++mode) {
        MPRView* view = container->GetMPRView(mode);
        for (const auto& [translation, slice] : {std::pair{41.6, 42}, std::pair{41.4, 41}, std::pair{3.5, 4}}) {
            double mv[16];
            view->Getmv(mv);
            mv[element[mode]] = translation;
            view->Setmv(mv);
            EXPECT_EQ(VM::getMprSliceIndex(view), slice) << "plane mode " << mode << " at " << translation;
        }
    }
    EXPECT_EQ(VM::getMprSliceIndex(nullptr), 0);
}

TEST_F(ViewModelOnViews, ResetForNewDataRemovesTheSphereAndItsConnections)
{
    const int actors = actorCount();
    model->setShowCross(true);
    model->setFocusPointEnabled(true);
    ASSERT_EQ(actorCount(), actors + 1);
    QSignalSpy cross(model.get(), &VM::showCrossChanged);
    model->resetForNewData();
    EXPECT_EQ(cross.count(), 1);
    EXPECT_EQ(model->getCrossPointSphere(), nullptr);
    EXPECT_EQ(actorCount(), actors);
    EXPECT_FALSE(view3D()->IsFocusPointEnabled());
    double cross0[3];
    container->GetMPRView(0)->GetDrawMprPos()->GetCrossPointDevice(cross0);
    const double point[3] = {cross0[0], cross0[1], cross0[2] + 2.0};
    container->GetMPRView(0)->TranslationToNearestMprDevice(point, true);
    QApplication::processEvents();
    EXPECT_EQ(actorCount(), actors);
    // Switching on again works after the reset.
    model->setShowCross(true);
    EXPECT_EQ(actorCount(), actors + 1);
}

namespace {

// A study's grid (5 MiB of 3D mask): two cubes of a bright value in a dark volume, as the small
// phantom above.
constexpr int kSx = 256, kSy = 256, kSz = 80;
constexpr std::size_t kStudyVoxels = std::size_t(kSx) * kSy * kSz;

inline std::size_t sidx(int x, int y, int z)
{
    return std::size_t(x) + std::size_t(kSx) * (std::size_t(y) + std::size_t(kSy) * std::size_t(z));
}

bool inStudyCube(int x, int y, int z, int x0)
{
    return x >= x0 && x < x0 + 60 && y >= 40 && y < 100 && z >= 10 && z < 50;
}

class ViewModelOnStudyViews : public ViewModelOnViews
{
protected:
    void SetUp() override
    {
        auto image = vtkSmartPointer<vtkImageData>::New();
        image->SetDimensions(kSx, kSy, kSz);
        image->AllocateScalars(VTK_SHORT, 1);
        auto* v = static_cast<short*>(image->GetScalarPointer());
        for (int z = 0; z < kSz; ++z)
            for (int y = 0; y < kSy; ++y)
                for (int x = 0; x < kSx; ++x)
                    v[sidx(x, y, z)] = inStudyCube(x, y, z, 40) || inStudyCube(x, y, z, 140) ? 1000 : -1000;
        load(image);
    }
    std::vector<unsigned char> expected(const std::function<unsigned char(int, int, int)>& value) const
    {
        std::vector<unsigned char> bytes(kStudyVoxels);
        for (int z = 0; z < kSz; ++z)
            for (int y = 0; y < kSy; ++y)
                for (int x = 0; x < kSx; ++x)
                    bytes[sidx(x, y, z)] = value(x, y, z);
        return bytes;
    }
};

} // namespace

// Every action on a study's 3D mask passes over it off the GUI thread, which serves events
// meanwhile (an inversion asked for then is refused with a text); the mask ends exactly as the
// action makes it, its history one step further, and the undo brings back every byte.
TEST_F(ViewModelOnStudyViews, EveryActionOnAStudys3DMaskRunsOffTheGuiThread)
{
    const std::vector<unsigned char> allShown(kStudyVoxels, 1);
    ASSERT_EQ(bytesOf(vrMask), allShown);
    struct Seen
    {
        int served = 0;
        QString refusal;
    };
    // Runs `act` with a zero-interval timer counting the turns of an event loop run while a pass
    // runs (the progress box stands, or a region is grown; the growth's own rounds of events,
    // served without a loop, do not count); the first asks for an inversion of the 3D mask.
    QSignalSpy boxes(model.get(), &VM::regionPickStarted), boxesClosed(model.get(), &VM::regionPickFinished);
    const auto whileRunning = [&](const std::function<void()>& act) {
        Seen seen;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (QThread::currentThread()->loopLevel() == 0 ||
                (boxes.count() == boxesClosed.count() && !model->isVRRegionBusy()))
                return;
            if (++seen.served == 1) {
                model->invertEditMask();
                seen.refusal = lastText();
            }
        });
        tick.start(0);
        act();
        tick.stop();
        return seen;
    };
    const auto expectServedAndRefused = [](const Seen& seen, const char* what) {
        EXPECT_GT(seen.served, 0) << what << ": the GUI thread passed over the mask itself";
        EXPECT_EQ(seen.refusal, QStringLiteral("正在处理Mask，请稍候")) << what;
    };
    const std::vector<unsigned char> inverted(kStudyVoxels, 0);
    const auto deleted = expected([](int x, int y, int z) {
        return x >= 38 && x < 102 && y >= 38 && y < 102 && z >= 8 && z < 52 ? 0 : 1;
    });
    const auto kept = expected([](int x, int y, int z) { return inStudyCube(x, y, z, 140) ? 1 : 0; });

    struct Row
    {
        const char* what;
        std::function<void()> act;
        std::vector<unsigned char> after; // empty: checked by the row itself
        int historySteps;                 // the 3D history's position after it
        const char* text;
    };
    const double inFirst[3] = {70.0, 70.2, 29.6}, inSecond[3] = {170.0, 70.0, 30.0};
    std::vector<unsigned char> cut;
    const std::vector<Row> rows = {
        {"invert", [&] { model->invertEditMask(); }, inverted, 1, "已反转VR Mask"},
        {"undo", [&] { model->undoScalpelEdit(); }, allShown, 0, "撤销成功"},
        {"redo", [&] { model->redoScalpelEdit(); }, inverted, 1, "重做成功"},
        {"reset", [&] { model->resetEdit(); }, allShown, 0, "已复位编辑，所有修改已恢复"},
        {"region delete", [&] { ASSERT_TRUE(model->deleteVRRegion(view3D(), inFirst)); }, deleted, 1,
         nullptr},
        {"undo of the delete", [&] { model->undoScalpelEdit(); }, allShown, 0, "撤销成功"},
        {"scalpel (delete inside a lasso)",
         [&] {
             model->deleteSelectedRegionByScalpel();
             QWidget* widget = render();
             const QPoint centre = widget->rect().center();
             QTest::mousePress(widget, Qt::LeftButton, {}, centre + QPoint(-30, -30));
             for (const QPoint corner : {QPoint(30, -30), QPoint(30, 30), QPoint(-30, 30)}) {
                 QMouseEvent move(QEvent::MouseMove, centre + corner, widget->mapToGlobal(centre + corner),
                                  Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                 QApplication::sendEvent(widget, &move);
             }
             QTest::mouseRelease(widget, Qt::LeftButton, {}, centre + QPoint(-30, 30));
             cut = bytesOf(vrMask);
         },
         {},
         1,
         nullptr},
        {"undo of the cut", [&] { model->undoScalpelEdit(); }, allShown, 0, "撤销成功"},
        {"region keep", [&] { ASSERT_TRUE(model->keepVRRegion(view3D(), inSecond)); }, kept, 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Seen seen = whileRunning(row.act);
        expectServedAndRefused(seen, row.what);
        if (row.after.empty()) {
            // The cut cleared voxels, and only 1s became 0s.
            std::size_t cleared = 0;
            for (std::size_t i = 0; i < kStudyVoxels; ++i) {
                ASSERT_LE(cut[i], 1);
                cleared += cut[i] == 0;
            }
            EXPECT_GT(cleared, 1000u);
            EXPECT_LT(cleared, kStudyVoxels);
        } else {
            EXPECT_TRUE(bytesOf(vrMask) == row.after) << "the 3D mask is not what the action makes";
        }
        EXPECT_EQ(view3D()->GetUndoRedoStats().currentIndex, row.historySteps);
        if (row.text)
            EXPECT_EQ(lastText(), QString::fromUtf8(row.text));
    }

    // The shown region into a new mask: the question, then the mask made on the background pool.
    MaskManager* masks = model->maskManager();
    {
        ModalClicker clicker({QStringLiteral("新建")});
        const Seen seen = whileRunning([&] { model->saveVRToMask(); });
        expectServedAndRefused(seen, "save to a new mask");
        ASSERT_TRUE(QTest::qWaitFor([&] { return lastText() == QStringLiteral("已保存到新Mask"); }, 60000));
        ASSERT_EQ(masks->maskCount(), 1);
        EXPECT_TRUE(bytesOf(masks->editMaskData()) == kept);
        EXPECT_TRUE(model->canMaskUndo()) << "one step of the mask";
    }
    // The mask shown alone in 3D, after the 3D mask was reset.
    model->resetEdit();
    {
        ModalClicker clicker({QStringLiteral("仅显示")});
        const Seen seen = whileRunning([&] { model->updateMaskToVR(); });
        expectServedAndRefused(seen, "show the mask in 3D");
        EXPECT_EQ(lastText(), QStringLiteral("已提交Mask数据（仅显示模式）"));
        EXPECT_TRUE(bytesOf(vrMask) == kept);
    }
    // Nothing changed since the reset but the mask shown: saving finds the 3D mask modified.
    model->resetEdit();
    const Seen seen = whileRunning([&] { model->saveVRToMask(); });
    expectServedAndRefused(seen, "save unchanged");
    EXPECT_EQ(lastText(), QStringLiteral("VR数据没有修改，无需保存"));
}

// An erase of a study's 3D mask that does not happen (the mask replaced while it runs, or refused
// because other mask work runs) is no reset: the histories stay, the only way back to the edits.
TEST_F(ViewModelOnStudyViews, AnEraseThatDidNotHappenKeepsTheHistories)
{
    QSignalSpy boxes(model.get(), &VM::regionPickStarted), boxesClosed(model.get(), &VM::regionPickFinished);
    // Runs `act`, calling `meanwhile` once from the event loop its pass serves.
    const auto whileRunning = [&](const std::function<void()>& act, const std::function<void()>& meanwhile) {
        bool called = false;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (called || QThread::currentThread()->loopLevel() == 0 || boxes.count() == boxesClosed.count())
                return;
            called = true;
            meanwhile();
        });
        tick.start(0);
        act();
        tick.stop();
        EXPECT_TRUE(called) << "the pass did not serve events";
    };
    model->createMask();
    static_cast<unsigned char*>(model->maskManager()->editMaskData()->GetScalarPointer())[sidx(5, 5, 5)] = 1;
    model->dilateEditMask(3);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->canMaskUndo() && boxes.count() > 0 && boxes.count() == boxesClosed.count(); },
        60000));
    model->invertEditMask();
    ASSERT_EQ(view3D()->GetUndoRedoStats().currentIndex, 1) << lastText().toStdString();

    // Switching low grey off while an inversion runs: the erase is refused, the clipping and its
    // history stay (the inversion's step follows the one before).
    model->setLowPixMode(true);
    whileRunning([&] { model->invertEditMask(); }, [&] { model->setLowPixMode(false); });
    EXPECT_FALSE(model->isLowPixMode());
    EXPECT_EQ(view3D()->GetUndoRedoStats().currentIndex, 2) << "the history was cleared without an erase";
    bool toldKept = false;
    for (const QList<QVariant>& text : *texts)
        toldKept = toldKept || text.at(0).toString() == QStringLiteral("已关闭低灰度分割模式，3D裁剪未清除");
    EXPECT_TRUE(toldKept) << "the switch did not say the clipping stayed";
    EXPECT_TRUE(bytesOf(vrMask) == std::vector<unsigned char>(kStudyVoxels, 1)) << "two inversions";

    // The reset's erase overtaken by a new 3D mask: it says so, and the new mask and the editable
    // mask's history are left alone.
    auto other = vtkSmartPointer<vtkImageData>::New();
    other->DeepCopy(vrMask);
    std::memset(other->GetScalarPointer(), 0, kStudyVoxels);
    whileRunning([&] { model->resetEdit(); }, [&] { view3D()->SetMask(other); });
    EXPECT_EQ(lastText(), QStringLiteral("复位编辑失败，3D Mask未改变"));
    EXPECT_TRUE(model->canMaskUndo())
        << "the editable mask's history was dropped by a reset that did not happen";
    EXPECT_TRUE(bytesOf(other) == std::vector<unsigned char>(kStudyVoxels, 0));

    // A reset that runs does it all.
    model->resetEdit();
    EXPECT_EQ(lastText(), QStringLiteral("已复位编辑，所有修改已恢复"));
    EXPECT_TRUE(bytesOf(other) == std::vector<unsigned char>(kStudyVoxels, 1));
    EXPECT_FALSE(model->canMaskUndo());
}
