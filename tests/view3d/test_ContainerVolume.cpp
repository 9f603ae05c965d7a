// The view container and the VR settings dialog with a real series: DICOM files written by the
// series fixtures, loaded by VolumeLoadWorker on its thread, handed to a container on a real
// display. The MPR pictures and the 3D picture are checked against the phantom, the dialog's
// controls against the render widget, presets are saved with a picture of the rendering,
// loaded and deleted, and a constant volume goes through the editors. Screenshots of the
// container and the dialog are written to the build's artefact folder.
#include "View3DFixtures.h"

#include "../data/SeriesFixtures.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/VolumeLoadWorker.h"
#include "view3d/Dlg_VRSetting.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/QGrayToColorWidget.h"
#include "view3d/QGrayToOpacityWidget.h"
#include "view3d/VRTemplateManager.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QGridLayout>

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>

using namespace view3dtest;

namespace {

constexpr int kCols = 40, kRows = 40, kSlices = 24;
// A bright marker column at columns 6..9, rows 28..31 through slices 6..17; a soft-tissue ball
// of radius 9 at the centre; air elsewhere.
int phantomValue(int x, int y, int k, int)
{
    if (x >= 6 && x <= 9 && y >= 28 && y <= 31 && k >= 6 && k <= 17)
        return 2000;
    const double dx = x - 19.5, dy = y - 19.5, dz = (k - 11.5) * 1.0;
    return dx * dx + dy * dy + dz * dz <= 81.0 ? 300 : -1000;
}

QString artefactDir()
{
    const QString dir = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(dir);
    return dir;
}

// A series on disk loaded by the worker on its own thread, as the viewer loads one.
struct LoadedSeries
{
    DBVolume volume;
    std::unique_ptr<DBDataset> dataset;
    QString failure;
};

std::unique_ptr<LoadedSeries> loadPhantom()
{
    auto loaded = std::make_unique<LoadedSeries>();
    seriestest::SeriesSpec spec;
    spec.columns = kCols;
    spec.rows = kRows;
    spec.slices = kSlices;
    spec.columnSpacing = spec.rowSpacing = 1.0;
    spec.sliceSpacing = spec.sliceThickness = 1.0;
    spec.origin[0] = spec.origin[1] = spec.origin[2] = 0.0;
    spec.value = phantomValue;
    const seriestest::Series series = seriestest::writeSeries(QStringLiteral("phantom"), spec, &loaded->failure);
    if (series.files.isEmpty())
        return loaded;
    VolumeLoadWorker::registerMetaTypes();
    QThread thread;
    auto* worker = new VolumeLoadWorker(series.files);
    worker->moveToThread(&thread);
    QObject receiver;
    QEventLoop loop;
    QObject::connect(&thread, &QThread::started, worker, &VolumeLoadWorker::loadVolume);
    QObject::connect(worker, &VolumeLoadWorker::volumeAndDatasetReady, &receiver,
                     [&](vtkImageData* data, DBDataset* dataset) {
                         loaded->volume.SetVolumeData(data);
                         loaded->dataset.reset(dataset);
                         loaded->volume.SetDataset(dataset);
                     },
                     Qt::QueuedConnection);
    QObject::connect(worker, &VolumeLoadWorker::loadingFailed, &receiver,
                     [&](const QString& message) { loaded->failure = message; }, Qt::QueuedConnection);
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.quit();
    thread.wait();
    delete worker;
    QApplication::processEvents();
    return loaded;
}

// Mean row of the pure red pixels (an axial plane's frame), −1 without any.
double redRow(const QImage& image)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60) {
                sum += y;
                ++count;
            }
        }
    return count ? sum / count : -1.0;
}

// Answers the modal dialogs and menus that a slot opens, one answer per window, in order.
class ModalAnswers : public QObject
{
public:
    using Answer = std::function<void(QWidget*)>;
    explicit ModalAnswers(std::deque<Answer> answers) : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* window = QApplication::activePopupWidget();
            if (!window)
                window = QApplication::activeModalWidget();
            // A window is answered once (a new one may reuse a closed one's address).
            if (!window || window->property("answeredByTest").toBool() || m_answers.empty())
                return;
            window->setProperty("answeredByTest", true);
            Answer answer = std::move(m_answers.front());
            m_answers.pop_front();
            answer(window);
        });
        m_timer.start(30);
    }
    bool done() const { return m_answers.empty(); }
    QStringList texts;

private:
    std::deque<Answer> m_answers;
    QTimer m_timer;
};

// The window as the expected kind, or null after closing it (so a wrong window fails the test
// instead of blocking it).
template <typename Kind>
Kind* expectWindow(QWidget* w)
{
    auto* kind = qobject_cast<Kind*>(w);
    if (!kind) {
        ADD_FAILURE() << "unexpected window " << w->metaObject()->className();
        w->close();
    }
    return kind;
}

// Types a name into the input dialog and accepts it.
ModalAnswers::Answer typeName(const QString& name)
{
    return [name](QWidget* w) {
        if (auto* input = expectWindow<QInputDialog>(w)) {
            input->setTextValue(name);
            input->accept();
        }
    };
}

ModalAnswers::Answer acceptBox(QStringList* seen)
{
    return [seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        seen->append(box ? box->text() : QStringLiteral("<not a message box>"));
        if (box)
            box->accept();
        else
            w->close();
    };
}

class ContainerWithSeries : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_series = loadPhantom().release(); }
    static void TearDownTestSuite()
    {
        delete s_series;
        s_series = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(s_series, nullptr);
        ASSERT_NE(s_series->volume.GetVolumeData(), nullptr) << s_series->failure.toStdString();
        container = std::make_unique<MainView>();
        container->CreateStandardView();
        container->resize(900, 700);
        container->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
        container->GetView3D()->GetView3DWidgetBase()->grabFramebuffer();
        container->InitializeWithDBVolume(&s_series->volume);
        QApplication::processEvents();
    }

    View3DWidgetBase* widget() const { return container->GetView3D()->GetView3DWidgetBase(); }

    static LoadedSeries* s_series;
    std::unique_ptr<MainView> container;
};

LoadedSeries* ContainerWithSeries::s_series = nullptr;

} // namespace

TEST_F(ContainerWithSeries, ViewsShowTheLoadedSeries)
{
    vtkImageData* data = s_series->volume.GetVolumeData();
    int dims[3];
    data->GetDimensions(dims);
    EXPECT_EQ(dims[0], kCols);
    EXPECT_EQ(dims[1], kRows);
    EXPECT_EQ(dims[2], kSlices);
    EXPECT_EQ(container->GetDBVolume(), &s_series->volume);
    EXPECT_EQ(container->GetDataset(), s_series->dataset.get());
    EXPECT_EQ(widget()->GetDBVolume(), &s_series->volume);

    // The axial picture: the marker (columns 6..9, rows 28..31) bright, the ball grey, air dark.
    MPRView* axial = container->GetMPRView(0);
    ASSERT_NE(axial->GetQImage(), nullptr);
    const QImage& picture = *axial->GetQImage();
    ASSERT_EQ(picture.size(), QSize(kCols, kRows));
    double markerDevice[3] = {7.5, 29.5, 11.0};
    double mx = 0, my = 0;
    ASSERT_TRUE(axial->DeviceToMprImage(markerDevice, mx, my));
    EXPECT_GT(brightness(picture.pixel(int(mx), int(my))), 600);
    double airDevice[3] = {31.5, 29.5, 11.0};
    ASSERT_TRUE(axial->DeviceToMprImage(airDevice, mx, my));
    EXPECT_LT(brightness(picture.pixel(int(mx), int(my))), 60);
    for (int mode = 0; mode < 3; ++mode)
        EXPECT_EQ(container->GetMPRView(mode)->GetDataset(), s_series->dataset.get());

    // The 3D picture shows the ball and the marker.
    const QImage rendering = grab(*container->GetView3D());
    EXPECT_GT(brightPixels(rendering), 200);
    const QImage shot = container->grab().toImage();
    EXPECT_TRUE(shot.save(artefactDir() + QStringLiteral("/container_standard.png")));
    container->SetVrLeftView();
    QApplication::processEvents();
    EXPECT_TRUE(container->grab().toImage().save(artefactDir() + QStringLiteral("/container_vrleft.png")));
}

// A new volume handed to the views paints nothing while it is handed over (a view painted then
// paints the whole window, the other views still showing the old volume); each view paints it
// with the next update.
TEST_F(ContainerWithSeries, HandingOverAVolumePaintsTheViewsOnceItIsDone)
{
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    };
    PaintCounter counters[3];
    for (int mode = 0; mode < 3; ++mode)
        container->GetMPRView(mode)->installEventFilter(&counters[mode]);
    container->InitializeWithDBVolume(&s_series->volume);
    for (int mode = 0; mode < 3; ++mode)
        EXPECT_EQ(counters[mode].paints, 0) << "view " << mode << " painted while the volume was handed over";
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        MPRView* view = container->GetMPRView(mode);
        EXPECT_TRUE(QTest::qWaitFor([&] { return counters[mode].paints > 0; }, 3000)) << "never painted";
        EXPECT_NE(view->GetQImage(), nullptr);
        view->removeEventFilter(&counters[mode]);
    }
}

// The 3D widget draws an MPR picture as a texture at the view's corners: a marker at a known
// patient point appears on the 3D plane at that point, not mirrored.
TEST_F(ContainerWithSeries, MprPlaneTextureIsOrientedInThe3DView)
{
    View3DWidgetBase* base = widget();
    // The volume itself invisible, so only the plane is seen.
    auto* clear = new VRTransferFunction();
    clear->AddOpacityPoint({-2000, 0});
    clear->AddOpacityPoint({4000, 0});
    clear->AddColorPoint({0, 1, 1, 1});
    base->SetMainTransferFunction(clear);
    container->SetShowOneView(0);
    QApplication::processEvents();
    vtkCamera* camera = base->GetRenderer()->GetActiveCamera();
    camera->SetFocalPoint(19.5, 19.5, 11.5);
    camera->SetPosition(19.5, 19.5, 400);
    camera->SetViewUp(0, 1, 0);
    base->GetRenderer()->ResetCamera();

    MPRView* axial = container->GetMPRView(0);
    axial->SetShow3DMPR(true);
    ASSERT_TRUE(base->AddMPRView(axial));
    base->updateVTK();
    QApplication::processEvents();
    const QImage rendering = grab(*container->GetView3D());
    rendering.save(artefactDir() + QStringLiteral("/mpr_plane_in_3d.png"));

    double mv[16];
    axial->Getmv(mv);
    const double slice = mv[14];
    const auto at = [&](double i, double j) {
        const double index[3] = {i, j, slice};
        int x = 0, y = 0;
        EXPECT_TRUE(base->IndexPosToWindowPosFor3D(index, x, y));
        return meanBrightness(rendering, QPoint(x, y), 1);
    };
    EXPECT_GT(at(7.5, 29.5), 500.0);  // the marker where it is
    EXPECT_LT(at(31.5, 29.5), 150.0); // not mirrored left-right
    EXPECT_LT(at(7.5, 9.5), 150.0);   // not mirrored top-bottom
    EXPECT_GT(at(19.5, 19.5), at(31.5, 29.5) + 60.0); // the ball's grey at the centre
}

TEST_F(ContainerWithSeries, DialogActsLiveOnTheView)
{
    View3DWidgetBase* base = widget();
    // A look of its own, so that reset has something to bring back.
    auto* own = new VRTransferFunction();
    own->AddOpacityPoint({0, 0});
    own->AddOpacityPoint({250, 0.4});
    own->AddOpacityPoint({2000, 1});
    own->AddColorPoint({0, 1, 0.5, 0});
    own->AddColorPoint({2000, 1, 1, 1});
    base->SetMainTransferFunction(own);
    base->SetAmbient(0.3);
    base->SetSpecularPower(40);

    QTemporaryDir store;
    Dlg_VRSetting dialog(nullptr, store.path());
    dialog.setVr3d(nullptr); // ignored
    dialog.setVr3d(container->GetView3D());
    dialog.setMprViews(container->GetMPRView(0), container->GetMPRView(2), container->GetMPRView(1));
    dialog.GetTabWidget()->setCurrentIndex(1);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QGrayToOpacityWidget* opacity = dialog.GetOpacityEditor();
    QGrayToColorWidget* colour = dialog.GetColorEditor();
    ASSERT_EQ(opacity->points.size(), 3);
    ASSERT_EQ(colour->points.size(), 2);
    EXPECT_EQ(opacity->minGray, -1000);
    EXPECT_EQ(opacity->maxGray, 2000);
    EXPECT_NEAR(opacity->points.at(1).x(), 1250.0 / 3000.0, 1e-6);
    EXPECT_NEAR(opacity->points.at(1).y(), 0.6, 1e-6);
    dialog.grab().save(artefactDir() + QStringLiteral("/dialog_parameters.png"));

    // Dragging the middle point down-right: the view's function follows.
    const QPoint from(int(opacity->points.at(1).x() * opacity->width()), int(opacity->points.at(1).y() * opacity->height()));
    const QPoint to = from + QPoint(70, 30);
    QTest::mousePress(opacity, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent drag(QEvent::MouseMove, QPointF(to), opacity->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(opacity, &drag);
    QTest::mouseRelease(opacity, Qt::LeftButton, Qt::NoModifier, to);
    const VRTransferFunction* tf = base->GetMainTransferFunction();
    ASSERT_EQ(tf->GetOpacityPointCount(), 3);
    EXPECT_NEAR(tf->GetOpacityPoint(1).x, -1000.0 + 3000.0 * opacity->points.at(1).x(), 1e-6);
    EXPECT_GT(tf->GetOpacityPoint(1).x, 250.0 + 200.0);
    EXPECT_LT(tf->GetOpacityPoint(1).opacity, 0.4 - 0.1);

    // Lighting and quality act at once.
    dialog.findChildren<QDoubleSpinBox*>().at(0)->setValue(0.55);
    EXPECT_DOUBLE_EQ(base->GetAmbient(), 0.55);
    dialog.findChild<QSlider*>()->setValue(15);
    EXPECT_FLOAT_EQ(base->GetSampleDistance(), 1.5f);

    // A mode change installs the mode's function and refreshes the editors.
    auto* mode = dialog.findChild<QComboBox*>();
    mode->setCurrentIndex(2);
    EXPECT_EQ(base->GetVRType(), View3DWidgetBase::VRType_MIPMax);
    ASSERT_EQ(opacity->points.size(), base->GetMainTransferFunction()->GetOpacityPointCount());
    EXPECT_NEAR(opacity->points.at(1).x(), 1300.0 / 3000.0, 1e-6);

    // Reset: the default mode with the kept lighting and function, as the spin boxes show.
    QPushButton* reset = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("复位"))
            reset = b;
    ASSERT_NE(reset, nullptr);
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(mode->currentIndex(), 0);
    EXPECT_EQ(base->GetVRType(), View3DWidgetBase::VRType_Composite);
    const auto spins = dialog.findChildren<QDoubleSpinBox*>();
    EXPECT_DOUBLE_EQ(base->GetAmbient(), 0.3);
    EXPECT_DOUBLE_EQ(spins.at(0)->value(), 0.3);
    EXPECT_DOUBLE_EQ(base->GetSpecularPower(), 40.0);
    EXPECT_DOUBLE_EQ(spins.at(3)->value(), 40.0);
    ASSERT_EQ(base->GetMainTransferFunction()->GetOpacityPointCount(), 3);
    EXPECT_EQ(base->GetMainTransferFunction()->GetOpacityPoint(1).x, 250.0);
    EXPECT_EQ(opacity->points.size(), 3);

    // The plane buttons show and hide the container's MPR planes.
    dialog.GetTabWidget()->setCurrentIndex(2);
    QToolButton* axialButton = nullptr;
    for (QToolButton* b : dialog.findChildren<QToolButton*>())
        if (b->text() == QStringLiteral("横断面"))
            axialButton = b;
    ASSERT_NE(axialButton, nullptr);
    QTest::mouseClick(axialButton, Qt::LeftButton);
    EXPECT_TRUE(base->IsMPRViewShown(container->GetMPRView(0)));
    EXPECT_TRUE(container->GetMPRView(0)->IsShow3DMPR());
    dialog.grab().save(artefactDir() + QStringLiteral("/dialog_slices.png"));
    container->grab().toImage().save(artefactDir() + QStringLiteral("/container_with_plane.png"));
    // Moving the plane redraws it in the 3D view through the container's link: seen from the
    // front, the axial plane's red edge moves down with a lower slice.
    const double before = redRow(grab(*container->GetView3D()));
    container->GetMPRView(0)->SetCurSliceNum(4);
    EXPECT_TRUE(base->IsMPRViewShown(container->GetMPRView(0)));
    QApplication::processEvents();
    const double after = redRow(grab(*container->GetView3D()));
    EXPECT_GT(before, 0.0);
    EXPECT_GT(after, before + 20.0);
    QTest::mouseClick(axialButton, Qt::LeftButton);
    EXPECT_FALSE(base->IsMPRViewShown(container->GetMPRView(0)));
}

TEST_F(ContainerWithSeries, TemplatesAreSavedWithAPictureLoadedAndDeleted)
{
    QTemporaryDir store;
    {
        VRTemplateManager seed(store.path());
        seed.Initialize();
        VRTemplate first;
        first.name = QStringLiteral("骨骼");
        first.category = QStringLiteral("默认");
        first.ambient = 0.2;
        ASSERT_TRUE(seed.SaveTemplate(first));
    }
    View3DWidgetBase* base = widget();
    base->SetDefaultVR();
    base->SetAmbient(0.25);
    Dlg_VRSetting dialog(nullptr, store.path());
    dialog.setVr3d(container->GetView3D());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QStringList seen;
    // Saving: the name asked for, then the success box.
    {
        ModalAnswers answers({typeName(QStringLiteral("亮面")),
                              acceptBox(&seen)});
        QPushButton* save = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("保存当前"))
                save = b;
        ASSERT_NE(save, nullptr);
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_TRUE(answers.done());
    }
    EXPECT_EQ(seen, QStringList{QStringLiteral("当前效果已保存")});
    VRTemplateManager* manager = dialog.GetTemplateManager();
    const QString picturePath = manager->pictureDir + QStringLiteral("/亮面.png");
    const QImage picture(picturePath);
    ASSERT_FALSE(picture.isNull());
    EXPECT_LE(picture.width(), 100);
    EXPECT_LE(picture.height(), 80);
    EXPECT_GT(brightPixels(picture.convertToFormat(QImage::Format_RGB32)), 10); // the rendering, not black
    const std::unique_ptr<VRTemplate> saved = manager->LoadTemplate(QStringLiteral("默认"), QStringLiteral("亮面"));
    ASSERT_NE(saved, nullptr);
    EXPECT_DOUBLE_EQ(saved->ambient, 0.25);
    ASSERT_TRUE(saved->transferFunction.has_value());
    EXPECT_EQ(saved->transferFunction->opacityPoints.size(), base->GetMainTransferFunction()->GetOpacityPointCount());
    dialog.grab().save(artefactDir() + QStringLiteral("/dialog_templates.png"));

    // Loading by a click on its button brings the lighting back.
    base->SetAmbient(0.9);
    QToolButton* button = nullptr;
    for (QToolButton* b : dialog.findChildren<QToolButton*>())
        if (b->property("templateName").toString() == QStringLiteral("亮面"))
            button = b;
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->icon().isNull());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(base->GetAmbient(), 0.25);

    // A name with a separator is refused; nothing is written outside the store.
    seen.clear();
    {
        ModalAnswers answers({typeName(QStringLiteral("../escape")),
                              acceptBox(&seen)});
        QMetaObject::invokeMethod(&dialog, "onSaveTemplateClicked");
        EXPECT_TRUE(answers.done());
    }
    EXPECT_EQ(seen.size(), 1);
    EXPECT_FALSE(QFile::exists(store.path() + QStringLiteral("/template/escape.cfg")));
    EXPECT_FALSE(QFile::exists(store.path() + QStringLiteral("/template_pic/../escape.png")));

    // Deleting from the context menu: the menu, the question (Yes), the success box.
    seen.clear();
    {
        ModalAnswers answers({[](QWidget* w) {
                                  auto* menu = expectWindow<QMenu>(w);
                                  if (!menu)
                                      return;
                                  menu->setActiveAction(menu->actions().first());
                                  QTest::keyClick(menu, Qt::Key_Return);
                              },
                              [&seen](QWidget* w) {
                                  auto* box = expectWindow<QMessageBox>(w);
                                  if (!box)
                                      return;
                                  seen.append(box->text());
                                  box->button(QMessageBox::Yes)->click();
                              },
                              acceptBox(&seen)});
        Q_EMIT button->customContextMenuRequested(QPoint(5, 5));
        EXPECT_TRUE(answers.done());
    }
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen.at(0), QStringLiteral("确定要删除模板 \"亮面\" 吗？\n\n此操作不可恢复！"));
    EXPECT_EQ(seen.at(1), QStringLiteral("模板已删除"));
    EXPECT_FALSE(manager->GetTemplateNames(QStringLiteral("默认")).contains(QStringLiteral("亮面")));
    EXPECT_FALSE(QFile::exists(picturePath));
}

TEST(ContainerConstantVolume, EditorsGetFinitePositionsAndEditsStayFinite)
{
    QTemporaryDir store;
    auto view = makeView(200, 200);
    ASSERT_NE(view, nullptr);
    vtkNew<vtkImageData> flat;
    flat->SetDimensions(16, 16, 16);
    flat->AllocateScalars(VTK_SHORT, 1);
    auto* voxels = static_cast<short*>(flat->GetScalarPointer());
    std::fill(voxels, voxels + 16 * 16 * 16, short(100));
    DBVolume volume(flat, nullptr);
    ASSERT_TRUE(view->initializeWithVolume(&volume));
    // A coarse sampling at attachment: the slider stops at its end, the label tells the value.
    view->GetView3DWidgetBase()->SetSampleDistance(5.0f);
    Dlg_VRSetting dialog(nullptr, store.path());
    dialog.setVr3d(view.get());
    EXPECT_EQ(dialog.findChild<QSlider*>()->value(), 30);
    bool labelShown = false;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        labelShown = labelShown || label->text() == QStringLiteral("5.0");
    EXPECT_TRUE(labelShown);
    QGrayToOpacityWidget* opacity = dialog.GetOpacityEditor();
    EXPECT_EQ(opacity->minGray, 100);
    EXPECT_EQ(opacity->maxGray, 101);
    ASSERT_FALSE(opacity->points.isEmpty());
    for (const QPointF& p : opacity->points)
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    for (const PointTFColor& p : dialog.GetColorEditor()->points)
        EXPECT_TRUE(std::isfinite(p.x));
    dialog.GetTabWidget()->setCurrentIndex(1);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(opacity, Qt::LeftButton, Qt::NoModifier, QPoint(350, 75));
    const VRTransferFunction* tf = view->GetView3DWidgetBase()->GetMainTransferFunction();
    for (int i = 0; i < tf->GetOpacityPointCount(); ++i)
        EXPECT_TRUE(std::isfinite(tf->GetOpacityPoint(i).x));
    dialog.grab().save(artefactDir() + QStringLiteral("/dialog_constant_volume.png"));

    // The view closed while the dialog stays open: the controls no longer reach it.
    view.reset();
    dialog.findChild<QSlider*>()->setValue(12);
    QMetaObject::invokeMethod(&dialog, "onResetClicked");
    QMetaObject::invokeMethod(&dialog, "onOpacityFunctionChanged");
    EXPECT_EQ(dialog.findChild<QSlider*>()->value(), 12);
}

TEST(VRSettingDialogTemplates, DefaultCategoryIsChosenAndSevenTemplatesFillRowsOfThree)
{
    QTemporaryDir store;
    {
        VRTemplateManager seed(store.path());
        seed.Initialize();
        for (const QString& category : {QStringLiteral("Aa"), QStringLiteral("默认")})
            for (int i = 0; i < (category == QStringLiteral("Aa") ? 1 : 7); ++i) {
                VRTemplate preset;
                preset.name = QStringLiteral("t%1").arg(i);
                preset.category = category;
                ASSERT_TRUE(seed.SaveTemplate(preset));
            }
    }
    Dlg_VRSetting dialog(nullptr, store.path());
    auto* tree = dialog.findChild<QTreeWidget*>();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Aa"));
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("默认"));

    QGridLayout* grid = nullptr;
    for (QGridLayout* g : dialog.findChildren<QGridLayout*>())
        if (g->count() == 7)
            grid = g;
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 7; ++i) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        EXPECT_EQ(row, i / 3) << i;
        EXPECT_EQ(column, i % 3) << i;
    }
    // Another category replaces the grid.
    tree->setCurrentItem(tree->topLevelItem(0));
    QMetaObject::invokeMethod(&dialog, "onCategoryTreeClicked");
    EXPECT_EQ(grid->count(), 1);
}
