// The view container without a volume: layout presets at 1200 × 800 (their single-precision
// constants and the truncation to pixels), view areas, single-view mode, the CPR views coming
// and going, linking of window, activation and double click, and series drops.
#include "cpr/CPRView.h"
#include "cpr/LumenXSectionView.h"
#include "plugin/ViewContainerAccess.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QRect>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace {

// Owns a shown container of 1200 × 800 with the standard views, so each test starts from the same
// cells. The helpers take view indices, where 0 is the 3D view and plane mode m is view m + 1.
struct Container
{
    std::unique_ptr<MainView> view = std::make_unique<MainView>();
    Container()
    {
        // The views have to exist before ResizeView can place them. It is called last, once the
        // size is set and the pending show and resize events are handled, so the cells belong to
        // 1200 × 800.
        view->CreateStandardView();
        view->resize(1200, 800);
        view->show();
        QApplication::processEvents();
        view->ResizeView();
    }
    MainView* operator->() const { return view.get(); }
    // The rectangle is relative to the view's parent widget. The pointer is not checked, so the
    // index must have a view: GetViewWidget returns null for the others.
    QRect cell(int index) const { return view->GetViewWidget(index)->geometry(); }
    // Asks whether the view would be visible if the container were, so the answer depends on what
    // the layout hides and not on the state of the window.
    bool visible(int index) const { return view->GetViewWidget(index)->isVisibleTo(view.get()); }
};

struct LayoutCase
{
    const char* name;
    std::function<void(MainView&)> apply;
    // Expected cells of the views, by view index (4 the CPR view, 5 the lumen view).
    QList<QRect> cells;
};

// GoogleTest prints a failing parameter through this operator; the name says more than the bytes
// of the record.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

class Layouts : public ::testing::TestWithParam<LayoutCase>
{
};

} // namespace

TEST(MainViewStandard, HasFourViewsInTheirIndicesAndTheStandardLayout)
{
    Container c;
    EXPECT_EQ(c->GetViewNum(), 4);
    EXPECT_EQ(c->GetViewWidget(0), c->GetView3D());
    for (int mode = 0; mode < 3; ++mode) {
        EXPECT_EQ(c->GetMPRView(mode), c->GetViewWidget(mode + 1));
        EXPECT_EQ(c->GetMPRView(mode)->GetPlaneMode(), mode);
    }
    EXPECT_EQ(c->GetMPRView(0)->GetPlaneColor(), QColor(255, 0, 0));
    EXPECT_EQ(c->GetMPRView(1)->GetPlaneColor(), QColor(0, 255, 0));
    EXPECT_EQ(c->GetMPRView(2)->GetPlaneColor(), QColor(0, 0, 255));
    EXPECT_EQ(c->GetMPRView(3), nullptr);
    EXPECT_EQ(c->GetMPRView(-1), nullptr);
    EXPECT_EQ(c->GetViewWidget(4), nullptr);
    EXPECT_EQ(c->GetViewWidget(-1), nullptr);
    // Areas are fractions in the order left, top, width, height: 0.5 of 1200 × 800 in each place
    // is the cell (600, 400, 600, 400).
    EXPECT_EQ(c->GetViewSize(3), (ShowArea{0.5, 0.5, 0.5, 0.5}));
    const float* size = c->GetSize();
    EXPECT_EQ(size[2], 1.0f);
    EXPECT_TRUE(c->acceptDrops());
}

TEST_P(Layouts, PlaceEveryViewInItsCellAt1200x800)
{
    const LayoutCase& layout = GetParam();
    Container c;
    layout.apply(*c.view);
    for (int i = 0; i < layout.cells.size(); ++i) {
        SCOPED_TRACE(i);
        // Has to stop the test on a missing view, since cell() and visible() dereference the
        // widget.
        ASSERT_NE(c->GetViewWidget(i), nullptr);
        EXPECT_EQ(c.cell(i), layout.cells.at(i));
        EXPECT_TRUE(c.visible(i));
    }
}

// A cell is the fraction times 1200 or 800 with the remainder cut off: 0.333 × 1200 = 399.6 gives
// 399, and 0.3333335 × 1200 = 400.0002 gives 400. Cells may therefore leave gaps: in VrTop the
// second lower cell ends at 399 + 399 = 798 and the third starts at 800.
INSTANTIATE_TEST_SUITE_P(
    Presets, Layouts,
    ::testing::Values(
        LayoutCase{"Standard", [](MainView& v) { v.SetStandardView(); },
                   {QRect(0, 0, 600, 400), QRect(600, 0, 600, 400), QRect(0, 400, 600, 400), QRect(600, 400, 600, 400)}},
        LayoutCase{"VrLeft", [](MainView& v) { v.SetVrLeftView(); },
                   {QRect(0, 0, 800, 800), QRect(800, 0, 399, 266), QRect(800, 266, 399, 266), QRect(800, 533, 399, 266)}},
        // The first two lower cells are 0.333 wide: 399 pixels, the third 0.333333.
        LayoutCase{"VrTop", [](MainView& v) { v.SetVrTopView(); },
                   {QRect(0, 0, 1200, 533), QRect(0, 533, 399, 266), QRect(399, 533, 399, 266), QRect(800, 533, 399, 266)}},
        // 0.3333335f widened is a little above 1/3: 400 pixels, not 399.
        LayoutCase{"Cpr", [](MainView& v) { v.SetCPRLayout(); },
                   {QRect(0, 0, 400, 400), QRect(400, 0, 400, 400), QRect(0, 400, 400, 400), QRect(400, 400, 400, 400),
                    QRect(800, 0, 399, 800)}},
        // 0.3f, 0.6f and 0.4f lie a little above 0.3, 0.6 and 0.4.
        LayoutCase{"CprWithLumen", [](MainView& v) { v.SetCPRWithLumenXSectionViewLayout(); },
                   {QRect(0, 0, 360, 400), QRect(360, 0, 360, 400), QRect(0, 400, 360, 400), QRect(360, 400, 360, 400),
                    QRect(720, 0, 480, 400), QRect(720, 400, 480, 400)}},
        // Destroying the CPR view while the lumen view remains: the lumen view keeps its cell.
        LayoutCase{"LumenAfterCprDestroyed",
                   [](MainView& v) {
                       // The lumen view has index 5 here and moves down to 4 when the CPR view
                       // goes, which is why its cell is the fifth of the list below.
                       v.SetCPRWithLumenXSectionViewLayout();
                       v.DestroyCPRView();
                   },
                   {QRect(0, 0, 360, 400), QRect(360, 0, 360, 400), QRect(0, 400, 360, 400), QRect(360, 400, 360, 400),
                    QRect(720, 400, 480, 400)}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(MainViewLayout, AreasOfViewsOutsideTheLayoutAndThreeViewContainers)
{
    Container c;
    // An index without an area gives a default ShowArea and not an error.
    EXPECT_EQ(c->GetViewSize(7), ShowArea{});
    // An index outside the layout is appended and shown at the next ResizeView.
    c->SetStandardView();
    // Enlarges view 1 so that the double click has something to undo; -1 stands for no single
    // view.
    c->SetShowOneView(1);
    c->LeftMouseDoubleClicked();
    EXPECT_EQ(c->GetSingleView(), -1);
    // SetViewSize only stores the area; ResizeView turns it into pixels, here 0.25 × 1200 = 300
    // and 0.25 × 800 = 200 for the corner.
    c->SetViewSize(0, ShowArea{0.25, 0.25, 0.5, 0.5});
    EXPECT_EQ(c.cell(0), QRect(0, 0, 600, 400)); // not resized yet
    c->ResizeView();
    EXPECT_EQ(c.cell(0), QRect(300, 200, 600, 400));

    MainView bare;
    bare.resize(1200, 800);
    // Declared after the container, so they are destroyed before it. A QWidget leaves its parent
    // when it dies, whereas a parent that dies first deletes its children, which must not happen
    // to objects on the stack.
    QWidget a, b, d;
    ASSERT_FALSE(bare.AddViewWidget(nullptr));
    for (QWidget* w : {&a, &b, &d})
        ASSERT_TRUE(bare.AddViewWidget(w));
    bare.SetShowOneView(2);
    bare.SetVrTopView(); // fewer than four views: nothing changes, not even single-view mode
    EXPECT_EQ(bare.GetSingleView(), 2);
    EXPECT_TRUE(bare.GetShownViews().isEmpty());
    // An area can be stored for an index that has no view yet; it is kept and read back unchanged.
    bare.SetViewSize(5, ShowArea{0, 0, 1, 1});
    EXPECT_EQ(bare.GetViewSize(5), (ShowArea{0, 0, 1, 1}));
}

TEST(MainViewLayout, PlugInsRestoreTheStandardLayout)
{
    Container c;
    c->SetCPRLayout();
    c->SetShowOneView(2);
    // Null is accepted and changes nothing. The CPR layout and the single view set above are both
    // still there for the next call to undo.
    RestoreStandardView(nullptr);
    RestoreStandardView(c.view.get());
    EXPECT_EQ(c->GetSingleView(), -1);
    EXPECT_EQ(c->GetShownViews(), (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(c.cell(3), QRect(600, 400, 600, 400));
    EXPECT_FALSE(c.visible(4)); // the CPR view stays but is not shown
}

TEST(MainViewLayout, DoubleClickEnlargesAndRestoresAndSingleViewSwitchesDirectly)
{
    Container c;
    // Emitting the view's signal runs the container's real connection, which has to find out from
    // the sender which view to enlarge.
    Q_EMIT c->GetMPRView(1)->EmitLeftmouseDoubleClicked(); // view index 2
    EXPECT_EQ(c.cell(2), QRect(0, 0, 1200, 800));
    for (int i : {0, 1, 3})
        EXPECT_FALSE(c.visible(i)) << i;
    // Goes from one enlarged view to another without passing through the layout, so the view
    // enlarged before has to be hidden as well.
    c->SetShowOneView(3);
    EXPECT_EQ(c.cell(3), QRect(0, 0, 1200, 800));
    EXPECT_FALSE(c.visible(2));
    Q_EMIT c->GetMPRView(2)->EmitLeftmouseDoubleClicked(); // view 3 again: back to the layout
    EXPECT_EQ(c->GetSingleView(), -1);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(c.visible(i)) << i;
    EXPECT_EQ(c.cell(2), QRect(0, 400, 600, 400));
    // An index without a view leaves the container empty.
    c->SetShowOneView(9);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(c.visible(i)) << i;
}

TEST(MainViewCpr, CreationSignalsOnceAndDestructionRenumbersTheLayout)
{
    Container c;
    // The spy must be in place before the first layout call, because that call creates the CPR
    // view and emits the signal.
    QSignalSpy created(c.view.get(), &MainView::cprViewCreated);
    c->SetCPRWithLumenXSectionViewLayout();
    c->SetCPRLayout(); // the CPR view exists already
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(qvariant_cast<CPRView*>(created.first().at(0)), c->GetCPRView());
    EXPECT_EQ(c->GetViewNum(), 6);
    // SetCPRLayout above does not destroy the lumen view, so there are still six views; this
    // layout shows all of them again.
    c->SetCPRWithLumenXSectionViewLayout();
    EXPECT_EQ(c->GetShownViews(), (QList<int>{0, 1, 2, 3, 4, 5}));

    // Removing index 4 closes the gap: the lumen view, its place among the shown views and its
    // area all move from 5 to 4.
    c->DestroyCPRView();
    EXPECT_EQ(c->GetCPRView(), nullptr);
    EXPECT_EQ(c->GetViewNum(), 5);
    EXPECT_EQ(c->GetViewWidget(4), c->GetLumenXSectionView());
    EXPECT_EQ(c->GetShownViews(), (QList<int>{0, 1, 2, 3, 4}));
    // The fractions are stored as widened floats. 0.6f is about 0.60000002, so a comparison with
    // the double 0.6 would fail.
    EXPECT_EQ(c->GetViewSize(4), (ShowArea{double(0.6f), 0.5, double(0.4f), 0.5}));
    c->DestroyLumenXSectionView();
    // A second call finds no lumen view and must leave the four others alone.
    c->DestroyLumenXSectionView();
    EXPECT_EQ(c->GetViewNum(), 4);
    EXPECT_EQ(c->GetShownViews(), (QList<int>{0, 1, 2, 3}));
}

TEST(MainViewLinking, WindowReachesTheOtherViewsButNotItsSender)
{
    Container c;
    c->SetCPRLayout();
    MPRView* origin = c->GetMPRView(0);
    const double before = origin->GetSliceWindowWidth();
    // Emitted by hand, so the sender has not set 777 itself. That its width stays as it was shows
    // that the container does not send the window back to it.
    Q_EMIT origin->EmitWindowWiCcChanged(777, 55);
    for (int mode : {1, 2}) {
        EXPECT_EQ(c->GetMPRView(mode)->GetSliceWindowWidth(), 777.0) << mode;
        EXPECT_EQ(c->GetMPRView(mode)->GetSliceWindowCenter(), 55.0) << mode;
    }
    EXPECT_EQ(origin->GetSliceWindowWidth(), before);
    // Hosts reach every view.
    c->WindowWiCcChanged(300, 20);
    EXPECT_EQ(origin->GetSliceWindowWidth(), 300.0);
}

TEST(MainViewLinking, ActivatingOneViewDeactivatesTheOthers)
{
    Container c;
    c->SetCPRLayout();
    // Counts one signal per activation: the second one deactivates the MPR view, and that must not
    // be reported as another.
    QSignalSpy activated(c.view.get(), &MainViewBase::EmitWindowActived);
    c->GetMPRView(1)->SetActived(true);
    c->GetCPRView()->SetActived(true);
    EXPECT_EQ(activated.size(), 2);
    EXPECT_EQ(c->GetActiveViewWidget(), c->GetCPRView());
    EXPECT_FALSE(c->GetMPRView(1)->IsActived());
    EXPECT_TRUE(c->GetCPRView()->IsActived());
    // The active view is the one destroyed, so the container has to forget it; otherwise
    // GetActiveViewWidget would return a dangling pointer.
    c->DestroyCPRView();
    EXPECT_EQ(c->GetActiveViewWidget(), nullptr);
}

namespace {

// Qt delivers a drop only to the target of a running drag: the handlers are called directly.
struct DropTarget : MainView
{
    using MainView::dragEnterEvent;
    using MainView::dropEvent;
};

} // namespace

TEST(MainViewDrop, SeriesIdsAreEmittedEmptyDropsOnlyAccepted)
{
    DropTarget target;
    QSignalSpy dropped(&target, &MainView::seriesDropped);
    // Sends one series id through dropEvent and returns whether the handler accepted it. The flag
    // is cleared first, so that only the handler can have set it.
    const auto drop = [&](const QByteArray& id) {
        QMimeData data;
        data.setData(QStringLiteral("application/x-series-id"), id);
        // The event keeps only a pointer to the data, which therefore has to outlive it.
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        target.dropEvent(&event);
        return event.isAccepted();
    };
    EXPECT_TRUE(drop(QByteArray()));
    EXPECT_EQ(dropped.size(), 0);
    EXPECT_TRUE(drop(QByteArrayLiteral("1.2.840.99.7")));
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.first().at(0).toString(), QStringLiteral("1.2.840.99.7"));

    QSignalSpy entered(&target, &MainView::dragEnterReceived);
    QMimeData text;
    text.setText(QStringLiteral("x"));
    // Data without the series format must be neither accepted nor reported, so that drags of other
    // content pass the container by.
    QDragEnterEvent other(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    other.setAccepted(false);
    target.dragEnterEvent(&other);
    EXPECT_FALSE(other.isAccepted());
    EXPECT_EQ(entered.size(), 0);
    QMimeData series;
    series.setData(QStringLiteral("application/x-series-id"), "1");
    QDragEnterEvent ours(QPoint(5, 5), Qt::CopyAction, &series, Qt::LeftButton, Qt::NoModifier);
    ours.setAccepted(false);
    target.dragEnterEvent(&ours);
    EXPECT_TRUE(ours.isAccepted());
    EXPECT_EQ(entered.size(), 1);
}
