// The 3D view under a real X display (Xvfb, Mesa llvmpipe), with volumes of at most 64³: the
// clip mask with its history, the focus point and its signal, the render-mode menu, mouse
// drags and the context menu.
#include "View3DFixtures.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "foundation/GlobalStyles.h"
#include "view3d/Draw3DTextObj.h"
#include "view3d/VR3DDrawFocusPointObj.h"
#include "view3d/VR3DInteraction.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace view3dtest;

namespace {

// Receives the focus point by the signature text the segmentation plug-in uses.
class PickReceiver : public QObject
{
    Q_OBJECT
public:
    // The values are copied rather than the pointer kept, so a test can still read them once the
    // emission is over.
    std::vector<std::array<double, 3>> points;
public Q_SLOTS:
    // The parameter text has to match the SLOT() string below, because that connection is looked
    // up by text at run time. Three doubles are read from p, so it must not be null.
    void onPicked(const double* p) { points.push_back({p[0], p[1], p[2]}); }
};

} // namespace

// Each step is checked against a full copy of the mask's voxels, with the expected states worked
// out here rather than taken from the view. The order matters, since each check relies on the
// history the steps before it have left.
TEST(View3DWidget, ClipInvertEraseUndoRedo)
{
    Shown s = showSphere(96, 96);
    ASSERT_TRUE(s.view);
    View3DWidget& view = *s.view;
    // This pointer is fetched once and read to the end of the history checks, so the clip
    // operations have to change the mask in place. A swapped array would look here like an edit
    // that did nothing.
    unsigned char* m = maskVoxels(s.mask);
    const std::size_t n = std::size_t(s.mask->GetNumberOfPoints());
    // Voxels 0, 97, 194 and so on are cut, so the mask holds both values and an inversion cannot
    // be mistaken for a plain fill. Index 5 is not among them.
    for (std::size_t i = 0; i < n; i += 97)
        m[i] = 0;
    m[5] = 2; // other values survive inversion
    const std::vector<unsigned char> original(m, m + n);
    auto current = [&] { return std::vector<unsigned char>(m, m + n); };
    std::vector<unsigned char> inverted = original;
    for (unsigned char& v : inverted)
        v = v == 0 ? 1 : (v == 1 ? 0 : v);

    // Writing voxels directly does not pass through the history, so there is nothing to undo yet.
    EXPECT_FALSE(view.CanClipUndo());
    ASSERT_TRUE(view.InvertAnalogScalpel());
    EXPECT_EQ(current(), inverted);
    EXPECT_EQ(m[5], 2);
    ASSERT_TRUE(view.InvertAnalogScalpel());
    EXPECT_EQ(current(), original);
    // Two steps are stored, original to inverted and back. The first undo therefore shows the
    // inverted mask, the second the original, and a third has nothing left and returns false.
    ASSERT_TRUE(view.ClipUndo());
    EXPECT_EQ(current(), inverted);
    ASSERT_TRUE(view.ClipUndo());
    EXPECT_EQ(current(), original);
    EXPECT_FALSE(view.ClipUndo());
    ASSERT_TRUE(view.ClipRedo());
    EXPECT_EQ(current(), inverted);
    // Only one of the two undone steps has been redone, so one is still waiting.
    EXPECT_TRUE(view.CanClipRedo());

    // Erasing is one step: undo brings back exactly the state before it.
    ASSERT_TRUE(view.EraseAnalogScalpel());
    EXPECT_EQ(current(), std::vector<unsigned char>(n, 1));
    // A new edit drops the redo step that was still waiting. The history is now the first
    // inversion followed by the erase, which the two undos below walk back.
    EXPECT_FALSE(view.CanClipRedo());
    ASSERT_TRUE(view.ClipUndo());
    EXPECT_EQ(current(), inverted);
    ASSERT_TRUE(view.ClipUndo());
    EXPECT_EQ(current(), original);

    // One step more than the limit: the 21st inversion pushes out the oldest, so 20 undos succeed
    // and the next returns false.
    for (int i = 0; i < 21; ++i)
        ASSERT_TRUE(view.InvertAnalogScalpel());
    int undone = 0;
    while (view.ClipUndo())
        ++undone;
    EXPECT_EQ(undone, 20);
    // The count is still 20 after everything was undone, so it covers the stored steps, not just
    // those that can still be undone.
    EXPECT_EQ(view.GetUndoRedoStats().stepCount, 20);
    EXPECT_EQ(view.GetClipUndoManager()->GetMaxSteps(), 20);

    // Showing a volume again starts a new history.
    ASSERT_TRUE(view.InvertAnalogScalpel());
    auto other = makeSphere(kSide, 8, 1000);
    DBVolume second(other, nullptr);
    second.SetMask(makeMask(other, 1));
    ASSERT_TRUE(view.initializeWithVolume(&second));
    // The inversion just before left a step that could be undone, so a count of 0 shows that
    // initializeWithVolume emptied the history.
    EXPECT_EQ(view.GetUndoRedoStats().stepCount, 0);
    EXPECT_FALSE(view.ClipUndo());
}

// Follows one drag from the press on the marker to the emitted point. The point is turned back
// into an index position and must lie on the ball's surface, while the camera must not have moved.
TEST(View3DWidget, FocusPointDragEmitsThePickedPatientPoint)
{
    Shown s = showSphere(256, 256);
    ASSERT_TRUE(s.view);
    View3DWidget& view = *s.view;
    View3DWidgetBase* base = s.base();
    PickReceiver receiver;
    // A text-based connect fails only at run time, hence the assertion. The direct connection runs
    // the slot inside the emission, while the pointer it passes is still good.
    ASSERT_TRUE(QObject::connect(&view, SIGNAL(VRPointPicked(const double*)), &receiver,
                                 SLOT(onPicked(const double*)), Qt::DirectConnection));
    view.EnableFocusPoint(true);
    EXPECT_TRUE(view.IsFocusPointEnabled());
    const double* focus = view.GetFocusPointObj()->GetFocusIndex();
    EXPECT_DOUBLE_EQ(focus[0], kSide * 0.5);
    grab(view); // the marker follows its projection
    VR3DDrawFocusPointObj* marker = view.GetFocusPointObj();
    // The marker's position is a fraction of the view, so it is multiplied by the 256 px side.
    // Adding 0.5 before the cast rounds to the nearest pixel.
    const QPoint at(int(256 * marker->GetMarkerFractionX() + 0.5), int(256 * marker->GetMarkerFractionY() + 0.5));
    EXPECT_NEAR(at.x(), 131, 2); // index 24 lies half a voxel right of the centre 23.5

    // The two presses bracket the marker's grab range: at s8 pixels to the right it is missed, one
    // pixel nearer it is caught.
    const int s8 = GlobalStyles::getScaledSize(8, 6);
    press(base, Qt::LeftButton, at + QPoint(s8, 0));
    EXPECT_FALSE(marker->IsDragging());
    release(base, Qt::LeftButton, at + QPoint(s8, 0));

    // Read after the missed press, so that only the marker drag lies between the two camera
    // positions.
    double cameraBefore[3];
    base->GetRenderer()->GetActiveCamera()->GetPosition(cameraBefore);
    press(base, Qt::LeftButton, at + QPoint(s8 - 1, 0));
    EXPECT_TRUE(marker->IsDragging());
    move(base, Qt::LeftButton, QPoint(150, 110));
    release(base, Qt::LeftButton, QPoint(150, 110));
    EXPECT_FALSE(marker->IsDragging());
    // One point for the whole gesture: the missed press sent none, and the move and release of the
    // drag did not send one each.
    ASSERT_EQ(receiver.points.size(), 1u);
    double index[3];
    s.volume->DeviceToIndex(receiver.points[0].data(), index);
    // Voxel centres run from 0 to 47, so the middle is 47 * 0.5 = 23.5, between two voxels.
    const double centre[3] = {(kSide - 1) * 0.5, (kSide - 1) * 0.5, (kSide - 1) * 0.5};
    EXPECT_NEAR(distance3(index, centre), kRadius, 1.0);
    double cameraAfter[3];
    base->GetRenderer()->GetActiveCamera()->GetPosition(cameraAfter);
    EXPECT_EQ(distance3(cameraBefore, cameraAfter), 0.0); // the drag never reached the camera

    // A null point must not be emitted; the receiver would read through it.
    view.SendVRPointPick(nullptr);
    EXPECT_EQ(receiver.points.size(), 1u);
    view.EnableFocusPoint(false);
    EXPECT_FALSE(view.IsFocusPointEnabled());
}

TEST(View3DWidget, RenderModeMenuSwitchesTheRendering)
{
    Shown s = showSphere(256, 256);
    ASSERT_TRUE(s.view);
    View3DWidgetBase* base = s.base();
    // Set only when a popup was found, so a false value later means that no menu opened.
    bool answered = false;
    // The answer is queued before the press so that it can act while the menu is open; a menu that
    // blocks until it is closed would otherwise never be answered. The entry is captured by value,
    // because the parameter is gone when the timer fires.
    auto answer = [&answered](int entry) {
        QTimer::singleShot(150, [&answered, entry] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                menu->actions().at(entry)->trigger();
                menu->close();
                answered = true;
            }
        });
    };
    // 256 px high: h = 6, the box is 2 <= x <= 20, 245 <= y <= 251 for "体渲染".
    answer(1);
    press(base, Qt::LeftButton, QPoint(10, 248));
    release(base, Qt::LeftButton, QPoint(10, 248));
    EXPECT_TRUE(answered);
    EXPECT_EQ(base->GetVRType(), View3DWidgetBase::VRType_MIPMax);

    answered = false;
    // Starting from the unshaded mode, the Composite type checked below can only come from the
    // menu entry.
    base->SetVRNoShader();
    answer(0);
    press(base, Qt::LeftButton, QPoint(10, 248));
    release(base, Qt::LeftButton, QPoint(10, 248));
    EXPECT_TRUE(answered);
    EXPECT_EQ(base->GetVRType(), View3DWidgetBase::VRType_Composite);

    // Outside the box, or another button: no menu.
    answered = false;
    answer(2);
    // The release is 30 px across and 48 px up from the press, so this is a drag and not the right
    // click that opens the context menu.
    press(base, Qt::RightButton, QPoint(10, 248));
    release(base, Qt::RightButton, QPoint(40, 200));
    // Two pixels beyond the box's right edge at x = 20.
    press(base, Qt::LeftButton, QPoint(22, 248));
    release(base, Qt::LeftButton, QPoint(22, 248));
    // Longer than the 150 ms of the queued answer. Checked earlier, the flag would be false even
    // with a menu open.
    QTest::qWait(250);
    EXPECT_FALSE(answered);
    EXPECT_EQ(base->GetVRType(), View3DWidgetBase::VRType_Composite);

    // The size is 3% of the height, 600 giving 18 and 400 giving 12, up to a limit: 1000 would
    // give 30 but is held at 20.
    EXPECT_EQ(Draw3DTextObj::fontSizeForHeight(600, 1.0), 18);
    EXPECT_EQ(Draw3DTextObj::fontSizeForHeight(400, 1.0), 12);
    EXPECT_EQ(Draw3DTextObj::fontSizeForHeight(1000, 1.0), 20);
}

// The corner texts of the 3D view are drawn once and shown again while nothing they show
// changes; a new patient, a new render mode or a new size draws them anew.
TEST(View3DWidget, CornerTextsFollowTheirPatientModeAndSize)
{
    Shown s = showSphere(320, 240);
    ASSERT_TRUE(s.view);
    View3DWidgetBase* base = s.base();
    ASSERT_TRUE(base);
    // The two patients differ in the name alone, so a change in the top rows can only come from
    // the name.
    const auto patient = [](const char* name) {
        auto* header = new DcmDataset;
        header->putAndInsertString(DCM_PatientName, name);
        header->putAndInsertString(DCM_PatientID, "P-17");
        header->putAndInsertString(DCM_Modality, "CT");
        return std::make_unique<DBDataset>(header);
    };
    const std::unique_ptr<DBDataset> alpha = patient("Alpha^Ann"), beta = patient("Beta^Bob");
    // One object serves all the draws, because texts kept from an earlier draw are what could
    // wrongly show up in a later one.
    Draw3DTextObj texts;
    // Each draw starts on a fresh black picture of the widget's present size, so whatever is on it
    // comes from this call. The painter is ended before the picture is handed out.
    const auto draw = [&] {
        QImage picture(base->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        texts.drawDcmTextInfoQPainter(base, &painter);
        painter.end();
        return picture;
    };
    // The first text line (the name) and the bottom line (the mode) are compared on their own.
    const auto nameRows = [](const QImage& picture) { return picture.copy(0, 0, picture.width() / 2, 30); };
    const auto modeRows = [](const QImage& picture) {
        return picture.copy(0, picture.height() - 30, picture.width() / 2, 30);
    };

    // QImage equality also looks at size and format, so the black picture takes both from the one
    // it is compared with.
    const auto blank = [](const QImage& like) {
        QImage black(like.size(), like.format());
        black.fill(Qt::black);
        return black;
    };

    texts.SetDataset(alpha.get());
    const QImage first = draw();
    EXPECT_EQ(draw(), first);
    EXPECT_NE(nameRows(first), blank(nameRows(first))) << "no name drawn";

    texts.SetDataset(beta.get());
    const QImage other = draw();
    EXPECT_NE(nameRows(other), nameRows(first)) << "the name of the patient shown before stayed";
    EXPECT_EQ(modeRows(other), modeRows(first));

    base->SetVRMIPMax();
    const QImage mip = draw();
    EXPECT_NE(modeRows(mip), modeRows(other)) << "the mode shown before stayed";
    EXPECT_EQ(nameRows(mip), nameRows(other));

    texts.SetDataset(nullptr);
    const QImage none = draw();
    EXPECT_EQ(nameRows(none), blank(nameRows(none))) << "a view without a patient still showed one";

    s.view->resize(360, 300);
    QApplication::processEvents();
    // The render widget has to have taken the view's new height first, since the draw takes its
    // size from the widget.
    ASSERT_EQ(base->height(), 300);
    const QImage taller = draw();
    EXPECT_EQ(taller.size(), base->size());
    EXPECT_NE(modeRows(taller), blank(modeRows(taller)))
        << "the mode line is drawn at the bottom of the new size";
    // Rows 210 to 239 were the bottom 30 rows at the old height of 240; at 300 the mode line
    // belongs in rows 270 to 299.
    EXPECT_EQ(taller.copy(0, 210, 160, 30), blank(taller.copy(0, 210, 160, 30)))
        << "the mode line stayed where the old size put it";
}

TEST(View3DWidget, DragsZoomMoveTheTransferFunctionAndRotate)
{
    Shown s = showSphere(480, 540);
    ASSERT_TRUE(s.view);
    View3DWidget& view = *s.view;
    View3DWidgetBase* base = s.base();
    ASSERT_EQ(base->height(), 540);

    // Right drag: 10 px down on 540 px shifts by +10, then 5 px right on 480 px narrows by 0.9.
    press(base, Qt::RightButton, QPoint(200, 200));
    move(base, Qt::RightButton, QPoint(200, 201));
    move(base, Qt::RightButton, QPoint(200, 202));
    // The first two small moves change nothing, but they are not lost: at y = 210 the shift is the
    // whole 10 px since the press, not the 8 px since the last move.
    EXPECT_EQ(opacityXs(base->GetMainTransferFunction()), (std::vector<double>{100, 500})); // skipped
    move(base, Qt::RightButton, QPoint(200, 210));
    const std::vector<double> shifted = opacityXs(base->GetMainTransferFunction());
    ASSERT_EQ(shifted.size(), 2u);
    EXPECT_NEAR(shifted[0], 110, 1e-9);
    EXPECT_NEAR(shifted[1], 510, 1e-9);
    move(base, Qt::RightButton, QPoint(205, 210));
    const std::vector<double> narrowed = opacityXs(base->GetMainTransferFunction());
    // The points 110 and 510 are 400 apart around 310. Narrowed by 0.9 they are 360 apart around
    // the same middle, which gives 130 and 490.
    EXPECT_NEAR(narrowed[0], 130, 1e-9);
    EXPECT_NEAR(narrowed[1], 490, 1e-9);
    release(base, Qt::RightButton, QPoint(205, 210));

    // Zoom mode on an 800 × 600 view: 100 px up gives 1.3; a long step down is held at 0.1.
    view.resize(800, 600);
    QTest::qWait(50);
    ASSERT_EQ(base->height(), 600);
    view.SetInteractionType(WindowInteraction_Zoom);
    vtkCamera* camera = base->GetRenderer()->GetActiveCamera();
    // In a parallel projection a smaller scale means a larger picture, so the zoom factor divides
    // it.
    const double scale = camera->GetParallelScale();
    press(base, Qt::LeftButton, QPoint(400, 300));
    move(base, Qt::LeftButton, QPoint(400, 299));
    move(base, Qt::LeftButton, QPoint(400, 298));
    EXPECT_DOUBLE_EQ(camera->GetParallelScale(), scale);
    move(base, Qt::LeftButton, QPoint(400, 200));
    EXPECT_NEAR(camera->GetParallelScale(), scale / 1.3, 1e-9);
    move(base, Qt::LeftButton, QPoint(400, 600));
    // The second step multiplies onto the first, so its factor counts from the last applied
    // position. Without the lower limit a long drag could bring the factor to zero or below, and
    // the scale would no longer be a usable positive number.
    EXPECT_NEAR(camera->GetParallelScale(), scale / 1.3 / VR3DInteraction::kMinimumZoomFactor, 1e-9);
    EXPECT_GT(camera->GetParallelScale(), 0.0);
    release(base, Qt::LeftButton, QPoint(400, 600));

    // Left mode 0: the drag rotates the camera, and the signal still fires.
    base->ResetView();
    view.SetInteractionType(WindowInteraction_Page);
    QSignalSpy moved(&view, &View3DWidget::LeftMousePressedAndMoved);
    double before[3];
    camera = base->GetRenderer()->GetActiveCamera();
    camera->GetPosition(before);
    press(base, Qt::LeftButton, QPoint(400, 300));
    // Twelve moves of 5 px each, so the turn is built up in steps as a real drag would do it.
    for (int x = 405; x <= 460; x += 5)
        move(base, Qt::LeftButton, QPoint(x, 300));
    release(base, Qt::LeftButton, QPoint(460, 300));
    QTest::qWait(50);
    double after[3];
    base->GetRenderer()->GetActiveCamera()->GetPosition(after);
    EXPECT_GT(distance3(before, after), 1.0);
    EXPECT_GT(moved.count(), 0);
}

// The right-click menu of the 3D view: "恢复默认" brings back the default camera and rendering.
TEST(View3DWidget, ContextMenuRestoresTheDefaultView)
{
    Shown s = showSphere(256, 256);
    ASSERT_TRUE(s.view);
    View3DWidgetBase* base = s.base();
    // Both the mode and the camera are moved away from their defaults, so that the menu entry has
    // something to restore in each.
    base->SetVRMIPMax();
    base->GetRenderer()->GetActiveCamera()->Azimuth(90);
    QStringList entries;
    // Queued before the click, as the menu must be answered while it is open. The texts are
    // gathered before the action runs, and a failure then lists what the menu really held.
    QTimer::singleShot(200, [&entries] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                entries << action->text();
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("恢复默认"))
                    action->trigger();
            menu->close();
        }
    });
    press(base, Qt::RightButton, QPoint(100, 100));
    // A release one pixel away from the press still counts as a click and opens the menu.
    release(base, Qt::RightButton, QPoint(101, 100));
    EXPECT_TRUE(entries.contains(QStringLiteral("恢复默认"))) << entries.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(base->GetVRType(), View3DWidgetBase::VRType_Composite);
    double position[3];
    // This is the viewing direction, not a place: (0, 1, 0) looks along +y, from the front of the
    // patient toward the back.
    base->GetRenderer()->GetActiveCamera()->GetDirectionOfProjection(position);
    EXPECT_NEAR(position[1], 1.0, 1e-9); // looking from the front again
    EXPECT_TRUE(s.view->IsActived());
}

#include "test_View3DWidget.moc"
