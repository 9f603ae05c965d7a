// Viewer2DPage: the function panel (selector, boxes, button groups), the grid host and the
// series panel, their connections, and the button grids laid out by the panel's width.
#include "Viewer2DPage.h"

#include "Main2DView.h"
#include "Viewer2DLog.h"

#include "staging/SeriesSelectorWidget.h"
#include "staging/Sidelist2D.h"

#include "foundation/GlobalStyles.h"
#include "foundation/ScaleManager.h"
#include "view2d/ColorLUT.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Takes the two sizes that GlobalStyles chooses from or scales. The pair 36, 32 recurs as the
// height of the boxes and the lower limit of the button size, so change it in all those places
// together.
int s(int n, int m)
{
    return GlobalStyles::getScaledSize(n, m);
}

// The three colours go in with one call and fill %1 to %3; the number then fills %4, the lowest
// marker left. Markers are matched by number, not by position in the text, so %4 may stand before
// the later uses of %1 to %3.
QString comboStyle()
{
    return QStringLiteral("QComboBox { background-color: %1; color: white; border: 1px solid %2; border-radius: 6px;"
                          " padding: 8px 12px; font-size: %4px; }"
                          "QComboBox:hover { border: 1px solid %3; }"
                          "QComboBox:disabled { color: #808080; }"
                          "QComboBox::drop-down { border: none; width: 20px; }"
                          "QComboBox QAbstractItemView { background-color: %1; color: white; border: 1px solid %2;"
                          " selection-background-color: %3; }")
        .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_ACCENT_BLUE)
        .arg(s(13, 11));
}

// A label above a box, as one cell of the panel's grids.
QVBoxLayout* labelledCell(const QString& text, QWidget* box, QWidget* parent)
{
    // The layout is created without a parent, so the caller has to add it to another layout, which
    // then owns it. The label gets its parent here, while the box keeps the one it was made with
    // until the cell joins a layout that belongs to a widget.
    auto* cell = new QVBoxLayout();
    cell->setSpacing(2);
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                             .arg(GlobalStyles::COLOR_TEXT_LIGHT)
                             .arg(s(13, 11)));
    cell->addWidget(label);
    cell->addWidget(box);
    return cell;
}

} // namespace

// Needs m_functionPanel to exist, since it becomes the button's parent. The sizes are a starting
// point: fillButtonGrid later fixes both button and icon size from the panel's width.
QPushButton* Viewer2DPage::makeIconButton(const QString& tip, const QString& icon, bool checkable)
{
    const int b = s(36, 32);
    // The icon takes 70 percent of the button's side, rounded: 36 gives 25.2 and so 25, 32 gives
    // 22.4 and so 22.
    const int i = int(std::lround(b * 0.7));
    auto* button = new QPushButton(m_functionPanel);
    button->setMinimumSize(b, b);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    button->setToolTip(tip);
    button->setIcon(GlobalStyles::createDisabledIcon(icon));
    button->setIconSize(QSize(i, i));
    button->setStyleSheet(GlobalStyles::darkButtonStyle());
    button->setCheckable(checkable);
    return button;
}

// Returns an empty box that is not connected. Whoever fills it after connecting its change signal
// has to block it, because the first item added to an empty box moves the index from -1 to 0 and
// emits the signal.
QComboBox* Viewer2DPage::makeCombo()
{
    auto* combo = new QComboBox(m_functionPanel);
    combo->setMinimumHeight(s(36, 32));
    combo->setStyleSheet(comboStyle());
    return combo;
}

// Builds the page from the inside out: panel, buttons, boxes, panel contents, then the grid and
// the side panel. The order counts, as the button and box helpers use m_functionPanel as parent
// and the setup calls fill boxes that must already exist. The two button grids are left empty for
// updateDynamicButtonLayout.
void Viewer2DPage::setupUI()
{
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; } QLabel { background: transparent; }"
                                 "QGroupBox, QTabWidget::pane { background-color: %2; }")
                      .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BG_PANEL));
    m_mainLayout = new QHBoxLayout(this);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);

    const int screenClass = int(GlobalStyles::ScaleManager::getResolutionType());
    // Only screen class 0 gets a scroll area, which lets a panel taller than the window be
    // scrolled vertically. In the other classes the panel sits directly in the page, and later
    // code tests this pointer to tell which arrangement is in use.
    if (screenClass == 0) {
        m_functionScrollArea = new QScrollArea(this);
        m_functionScrollArea->setWidgetResizable(true);
        m_functionScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_functionScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_functionScrollArea->setMinimumWidth(0);
        m_functionScrollArea->setStyleSheet(
            QStringLiteral("QScrollArea { background: transparent; border: none; }"
                           "QScrollBar:vertical { width: 10px; background: %1; border-radius: 5px; }"
                           "QScrollBar::handle:vertical { background: %2; min-height: 30px; border-radius: 5px; }"
                           "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }")
                .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_LIGHT));
    }
    m_functionPanel = new QWidget(m_functionScrollArea ? static_cast<QWidget*>(m_functionScrollArea) : this);
    m_functionPanel->setObjectName(QStringLiteral("functionPanel"));
    // With an ignored horizontal policy the contents' preferred width has no say, so the panel
    // follows the width it is given instead of pushing beyond the viewport, where no horizontal
    // scroll bar would reach it.
    m_functionPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_functionPanel->setMinimumWidth(0);
    // The selector matches by object name, so the background stays on the panel itself and is not
    // handed to every child widget. The name is set first because the style is matched against it.
    m_functionPanel->setStyleSheet(QStringLiteral("QWidget#functionPanel { background-color: #2C2F43; border: none; }"));
    if (m_functionScrollArea)
        m_functionScrollArea->setWidget(m_functionPanel);
    m_functionLayout = new QVBoxLayout(m_functionPanel);
    m_functionLayout->setSpacing(s(10, 8));
    const int margin = s(15, 12);
    m_functionLayout->setContentsMargins(margin, margin, margin, margin);

    // ---- buttons ----
    m_exitButton = new QPushButton(QStringLiteral("退出"), m_functionPanel);
    m_view3DButton = new QPushButton(QStringLiteral("3D阅片"), m_functionPanel);
    // These two carry text and stay outside the button grids, so fillButtonGrid never gives them a
    // fixed square size; a minimum height is all they need.
    for (QPushButton* b : {m_exitButton, m_view3DButton}) {
        b->setStyleSheet(GlobalStyles::darkButtonStyle());
        b->setMinimumHeight(s(36, 32));
    }
    m_layoutButton = makeIconButton(QStringLiteral("布局"),
                                    QStringLiteral(":/imageviewer2d/image/layout_adjust.png"), false);
    m_showTitleButton = makeIconButton(QStringLiteral("标题"),
                                       QStringLiteral(":/imageviewer2d/image/annotation_info.png"), true);
    // Titles start switched on. onShowTitleButtonClicked passes the button's checked state to the
    // slot, so the button has to begin in the state the views are meant to have, or the first
    // click would ask for what is already shown.
    m_showTitleButton->setChecked(true);
    m_inversionButton =
        makeIconButton(QStringLiteral("反色"), QStringLiteral(":/imageviewer2d/image/invert.png"), true);
    m_flipLRButton =
        makeIconButton(QStringLiteral("左右翻转"), QStringLiteral(":/imageviewer2d/image/flip_h.png"), false);
    m_flipTLButton =
        makeIconButton(QStringLiteral("上下翻转"), QStringLiteral(":/imageviewer2d/image/flip_v.png"), false);
    m_resetViewButton =
        makeIconButton(QStringLiteral("重置"), QStringLiteral(":/imageviewer2d/image/reset_view.png"), false);
    m_lineDistanceButton =
        makeIconButton(QStringLiteral("距离测量"), QStringLiteral(":/imageviewer2d/image/Length.png"), false);
    m_angleButton =
        makeIconButton(QStringLiteral("角度测量"), QStringLiteral(":/imageviewer2d/image/Angle.png"), false);
    m_rectROIButton =
        makeIconButton(QStringLiteral("矩形ROI"), QStringLiteral(":/imageviewer2d/image/area.png"), false);
    m_ellipseROIButton = makeIconButton(QStringLiteral("椭圆ROI"),
                                        QStringLiteral(":/imageviewer2d/image/Circular.png"), false);
    m_polygonROIButton = makeIconButton(QStringLiteral("多边形ROI"),
                                        QStringLiteral(":/imageviewer2d/image/FreeHand.png"), false);
    m_arrowButton =
        makeIconButton(QStringLiteral("箭头标注"), QStringLiteral(":/imageviewer2d/image/Arrow.png"), false);
    m_textButton =
        makeIconButton(QStringLiteral("文本标注"), QStringLiteral(":/imageviewer2d/image/Text.png"), false);
    m_cancelToolButton =
        makeIconButton(QStringLiteral("取消工具"), QStringLiteral(":/imageviewer2d/image/Cancel.png"), false);
    m_clearAnnotationsButton = makeIconButton(QStringLiteral("清除标注"),
                                              QStringLiteral(":/imageviewer2d/image/DeleteAll.png"), false);

    // The slots hang on clicked, not on toggled. That way syncUIFromActiveContainer can set the
    // checkable buttons to match another slot without the commands running and writing back to it.
    connect(m_layoutButton, &QPushButton::clicked, this, &Viewer2DPage::onLayoutButtonClicked);
    connect(m_showTitleButton, &QPushButton::clicked, this, &Viewer2DPage::onShowTitleButtonClicked);
    connect(m_inversionButton, &QPushButton::clicked, this, &Viewer2DPage::onInversionButtonClicked);
    connect(m_flipLRButton, &QPushButton::clicked, this, &Viewer2DPage::onFlipLRButtonClicked);
    connect(m_flipTLButton, &QPushButton::clicked, this, &Viewer2DPage::onFlipTLButtonClicked);
    connect(m_resetViewButton, &QPushButton::clicked, this, &Viewer2DPage::onResetViewButtonClicked);
    connect(m_lineDistanceButton, &QPushButton::clicked, this, &Viewer2DPage::onLineDistanceToolClicked);
    connect(m_angleButton, &QPushButton::clicked, this, &Viewer2DPage::onAngleToolClicked);
    connect(m_rectROIButton, &QPushButton::clicked, this, &Viewer2DPage::onRectROIToolClicked);
    connect(m_ellipseROIButton, &QPushButton::clicked, this, &Viewer2DPage::onEllipseROIToolClicked);
    connect(m_polygonROIButton, &QPushButton::clicked, this, &Viewer2DPage::onPolygonROIToolClicked);
    connect(m_arrowButton, &QPushButton::clicked, this, &Viewer2DPage::onArrowAnnotationClicked);
    connect(m_textButton, &QPushButton::clicked, this, &Viewer2DPage::onTextAnnotationClicked);
    connect(m_cancelToolButton, &QPushButton::clicked, this, &Viewer2DPage::onCancelCurrentToolClicked);
    connect(m_clearAnnotationsButton, &QPushButton::clicked, this, &Viewer2DPage::onClearAnnotationsClicked);
    connect(m_view3DButton, &QPushButton::clicked, this, &Viewer2DPage::onView3DButtonClicked);
    connect(m_exitButton, &QPushButton::clicked, this, &Viewer2DPage::onExitButtonClicked);

    // ---- view-layout menu ----
    m_viewLayoutMenu = new QMenu(this);
    m_viewLayoutMenu->setStyleSheet(
        QStringLiteral("QMenu { background-color: %1; color: white; border: 1px solid %2; border-radius: 8px; }"
                       "QMenu::item { padding: 8px 20px; }"
                       "QMenu::item:selected, QMenu::item:pressed { background-color: %3; }")
            .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_BG_INPUT));
    m_viewLayout1x1Action = m_viewLayoutMenu->addAction(QStringLiteral("视图 1x1"));
    m_viewLayout2x2Action = m_viewLayoutMenu->addAction(QStringLiteral("视图 2x2"));
    m_viewLayout3x3Action = m_viewLayoutMenu->addAction(QStringLiteral("视图 3x3"));
    m_viewLayout4x4Action = m_viewLayoutMenu->addAction(QStringLiteral("视图 4x4"));
    connect(m_viewLayout1x1Action, &QAction::triggered, this, &Viewer2DPage::onViewLayout1x1);
    connect(m_viewLayout2x2Action, &QAction::triggered, this, &Viewer2DPage::onViewLayout2x2);
    connect(m_viewLayout3x3Action, &QAction::triggered, this, &Viewer2DPage::onViewLayout3x3);
    connect(m_viewLayout4x4Action, &QAction::triggered, this, &Viewer2DPage::onViewLayout4x4);

    // ---- boxes ----
    m_windowPresetCombo = makeCombo();
    // This box is connected while still empty, so setupWindowPresets and other code that fills it
    // later has to deal with the change signal itself.
    connect(m_windowPresetCombo, &QComboBox::currentIndexChanged, this, &Viewer2DPage::onWindowPresetChanged);
    m_syncModeCombo = makeCombo();
    // Connected before setupSyncMode fills the box; that method blocks the box so that adding
    // items does not count as a change of mode. The interaction box below works the same way.
    connect(m_syncModeCombo, &QComboBox::currentIndexChanged, this, &Viewer2DPage::onSyncModeChanged);
    m_interactionModeCombo = makeCombo();
    connect(m_interactionModeCombo, &QComboBox::currentIndexChanged, this, &Viewer2DPage::onInteractionModeChanged);
    m_sortModeCombo = makeCombo();
    connect(m_sortModeCombo, &QComboBox::currentIndexChanged, this, &Viewer2DPage::onImageSortChanged);
    m_filterKernelCombo = makeCombo();
    // The position of a name becomes the item's data, which onFilterKernelChanged casts to
    // FilterType. The list must therefore keep the order of that enum; a name inserted in the
    // middle would shift the filters behind it.
    static const char* const filters[] = {"无滤波", "锐化", "强锐化", "平滑", "边缘增强", "高斯平滑", "浮雕"};
    for (int i = 0; i < 7; ++i)
        m_filterKernelCombo->addItem(QString::fromUtf8(filters[i]), i);
    // Connected after the items are in, because the first addItem selects index 0 and would
    // otherwise run onFilterKernelChanged during construction. The colour table and layout boxes
    // follow the same order.
    connect(m_filterKernelCombo, &QComboBox::currentIndexChanged, this, &Viewer2DPage::onFilterKernelChanged);
    m_colorLUTCombo = makeCombo();
    auto* lutView = new QListView(m_colorLUTCombo);
    // The popup list and the closed box each have their own icon size. Both are set to the 60 by
    // 16 at which the previews are drawn, so the colour strips are shown without scaling.
    lutView->setIconSize(QSize(60, 16));
    lutView->setStyleSheet(QStringLiteral("QListView { background-color: #252839; color: white; border: 1px solid #3D4159; }"
                                          "QListView::item { padding: 4px; }"
                                          "QListView::item:selected { background-color: #4A90D9; }"));
    // The box takes ownership of the list view, so it is not deleted separately.
    m_colorLUTCombo->setView(lutView);
    m_colorLUTCombo->setIconSize(QSize(60, 16));
    for (const ColorLUT& lut : ColorLUT::getAllLUTs())
        m_colorLUTCombo->addItem(QIcon(lut.generatePreviewPixmap(60, 16)), lut.name(), int(lut.type()));
    connect(m_colorLUTCombo, &QComboBox::currentIndexChanged, this, &Viewer2DPage::onColorLUTChanged);
    m_multiSeriesLayoutCombo = makeCombo();
    // The numbers are values of MultiSeriesLayoutMode, cast back in onMultiSeriesLayoutChanged.
    // Modes 4 and 5 are not offered, so position and mode part ways after the fourth item: index 4
    // is mode 6 and index 5 is mode 7. Look entries up by data, not by index.
    const QList<QPair<const char*, int>> layouts = {{"单序列", 0},        {"双序列-左右", 1},  {"双序列-上下", 2},
                                                    {"四序列 (2×2)", 3}, {"六序列 (2×3)", 6}, {"九序列 (3×3)", 7}};
    for (const auto& [text, mode] : layouts)
        m_multiSeriesLayoutCombo->addItem(QString::fromUtf8(text), mode);
    connect(m_multiSeriesLayoutCombo, &QComboBox::currentIndexChanged, this, &Viewer2DPage::onMultiSeriesLayoutChanged);
    // Made without makeCombo because updateMultiSeriesLinkageStyle gives it one of two style
    // sheets of its own. It starts off and greyed, in keeping with the single layout that the
    // layout box selects first.
    m_multiSeriesLinkageCombo = new QComboBox(m_functionPanel);
    m_multiSeriesLinkageCombo->setMinimumHeight(s(36, 32));
    // The data decides here: onMultiSeriesLinkageChanged treats 1 as on. Other code sets the box
    // by index, so index and data have to stay equal.
    m_multiSeriesLinkageCombo->addItem(QStringLiteral("禁用"), 0);
    m_multiSeriesLinkageCombo->addItem(QStringLiteral("启用"), 1);
    m_multiSeriesLinkageCombo->setCurrentIndex(0);
    updateMultiSeriesLinkageStyle(false);
    connect(m_multiSeriesLinkageCombo, &QComboBox::currentIndexChanged, this,
            &Viewer2DPage::onMultiSeriesLinkageChanged);

    // These run after the boxes have been created, since setupSyncMode and setupInteractionMode
    // use theirs without a null test. The grid does not exist yet at this point, so nothing called
    // from here may count on m_main2DView.
    setupWindowPresets();
    loadCustomWindows();
    setupSyncMode();
    setupInteractionMode();
    setupImageSort();

    // ---- panel contents ----
    m_seriesSelector = new SeriesSelectorWidget(m_functionPanel);
    connect(m_seriesSelector, &SeriesSelectorWidget::seriesSelected, this, &Viewer2DPage::onSeriesSelected);
    m_functionLayout->addWidget(m_seriesSelector);

    auto* multiGrid = new QGridLayout();
    // setSpacing sets both directions, so the horizontal value has to follow it. The result is 5
    // between rows and 8 between columns; in the other order the 8 would be lost.
    multiGrid->setSpacing(5);
    multiGrid->setHorizontalSpacing(8);
    multiGrid->addLayout(labelledCell(QStringLiteral("多序列布局"), m_multiSeriesLayoutCombo, m_functionPanel), 0, 0);
    multiGrid->addLayout(labelledCell(QStringLiteral("多序列翻页"), m_multiSeriesLinkageCombo, m_functionPanel), 0, 1);
    m_functionLayout->addLayout(multiGrid);

    auto* separator = new QFrame(m_functionPanel);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setStyleSheet(QStringLiteral("color: #3D4159; background-color: #3D4159;"));
    m_functionLayout->addWidget(separator);

    auto* settingsGroup = new QGroupBox(m_functionPanel);
    // This group has no title, so the top margin that the shared style reserves is removed. The
    // replacement works on exact text: if groupBoxStyle changes its wording or the 18, 15 pair,
    // nothing matches and the margin stays.
    settingsGroup->setStyleSheet(GlobalStyles::groupBoxStyle().replace(
        QStringLiteral("margin-top: %1px;").arg(s(18, 15)), QStringLiteral("margin-top: 0px;")));
    auto* settingsLayout = new QVBoxLayout(settingsGroup);
    settingsLayout->setSpacing(5);
    settingsLayout->setContentsMargins(0, 5, 0, 5);
    auto* settingsGrid = new QGridLayout();
    settingsGrid->setSpacing(5);
    settingsGrid->setHorizontalSpacing(8);
    settingsGrid->addLayout(labelledCell(QStringLiteral("窗宽窗位"), m_windowPresetCombo, settingsGroup), 0, 0);
    settingsGrid->addLayout(labelledCell(QStringLiteral("联动模式"), m_syncModeCombo, settingsGroup), 0, 1);
    settingsGrid->addLayout(labelledCell(QStringLiteral("交互方式"), m_interactionModeCombo, settingsGroup), 1, 0);
    settingsGrid->addLayout(labelledCell(QStringLiteral("排序方式"), m_sortModeCombo, settingsGroup), 1, 1);
    settingsGrid->addLayout(labelledCell(QStringLiteral("图像滤波"), m_filterKernelCombo, settingsGroup), 2, 0);
    settingsGrid->addLayout(labelledCell(QStringLiteral("颜色映射"), m_colorLUTCombo, settingsGroup), 2, 1);
    // The boxes were created as children of the function panel. Adding the grid to a layout that
    // belongs to settingsGroup moves them, along with the labels, under the group.
    settingsLayout->addLayout(settingsGrid);
    m_functionLayout->addWidget(settingsGroup);

    // The grid parameter is a reference to a pointer, so the new layout lands directly in the
    // member passed in. The grid is left empty: until updateDynamicButtonLayout runs, the icon
    // buttons are children of the panel but belong to no layout.
    auto makeGroup = [this](const QString& title, const QString& name, QGridLayout*& grid) {
        auto* group = new QGroupBox(title, m_functionPanel);
        group->setObjectName(name);
        group->setStyleSheet(GlobalStyles::groupBoxStyle());
        auto* layout = new QVBoxLayout(group);
        layout->setSpacing(5);
        layout->setContentsMargins(0, 5, 0, 5);
        grid = new QGridLayout();
        layout->addLayout(grid);
        m_functionLayout->addWidget(group);
    };
    makeGroup(QStringLiteral("图像控制"), QStringLiteral("imageControlGroup"), m_imageControlGrid);
    makeGroup(QStringLiteral("测量工具"), QStringLiteral("measureToolGroup"), m_measureToolGrid);

    // The stretch takes up the spare height, which holds the 3D and exit buttons at the bottom of
    // the panel.
    m_functionLayout->addStretch(1);
    m_functionLayout->addWidget(m_view3DButton);
    m_functionLayout->addWidget(m_exitButton);

    // ---- grid and series panel ----
    auto* viewHost = new QWidget(this);
    viewHost->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_viewHostLayout = new QVBoxLayout(viewHost);
    m_viewHostLayout->setSpacing(0);
    m_viewHostLayout->setContentsMargins(0, 0, 0, 0);
    // Created late, after the boxes are filled and connected. Slots that may run earlier test
    // m_main2DView for null and return.
    m_main2DView = new Main2DView(viewHost);
    m_viewHostLayout->addWidget(m_main2DView);
    connect(m_main2DView, &Main2DView::mouseMoved, this, &Viewer2DPage::onMouseMoved);
    // Window, zoom and offset changes come back from the grid to the page here and may be passed
    // on to the grid again. The m_isSyncing test in the three slots stops that from going round in
    // circles.
    connect(m_main2DView, &Main2DView::windowChanged, this, &Viewer2DPage::onSubViewWindowChanged);
    connect(m_main2DView, &Main2DView::zoomChanged, this, &Viewer2DPage::onSubViewZoomChanged);
    connect(m_main2DView, &Main2DView::offsetChanged, this, &Viewer2DPage::onSubViewOffsetChanged);
    connect(m_main2DView, &Main2DView::slicerNumChanged, this, &Viewer2DPage::updateAnnotationsForCurrentSlice);
    // The lambdas turn the enum values into the int the slots take. Those slots show the choice
    // with the box blocked, so a filter or colour table coming from the grid is not applied a
    // second time.
    connect(m_main2DView, &Main2DView::filterKernelChanged, this,
            [this](ImageFilterKernel::FilterType type) { onGlobalFilterKernelChanged(int(type)); });
    connect(m_main2DView, &Main2DView::colorLUTChanged, this,
            [this](ColorLUT::LUTType type) { onGlobalColorLUTChanged(int(type)); });
    connect(m_main2DView, &Main2DView::activeContainerStateChanged, this, &Viewer2DPage::onActiveContainerStateChanged);
    connect(m_main2DView, &Main2DView::seriesDropped, this, &Viewer2DPage::onSeriesDropped);

    m_sidePanel = new Sidelist2D(this);
    m_sidePanel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Choosing a series here and in the selector ends in the same slot, so both ways of loading
    // behave alike.
    connect(m_sidePanel, &Sidelist2D::seriesSelected, this, &Viewer2DPage::onSeriesSelected);
    connect(m_sidePanel, &Sidelist2D::seriesPreviewRequested, this, &Viewer2DPage::onSeriesPreviewRequested);
    connect(m_sidePanel, &Sidelist2D::multiSeriesCompareRequested, this, &Viewer2DPage::onMultiSeriesCompare);

    // Plain pixel widths by screen class: 400 for class 3, 300 for class 2 and 220 for the rest.
    // They do not pass through s(). The button grids derive their column count from the width that
    // results.
    const int panelWidth = screenClass == 3 ? 400 : screenClass == 2 ? 300 : 220;
    // The widget placed in the page is the scroll area if there is one, otherwise the panel
    // itself. In the second case the fixed policy set below replaces the ignored one the panel was
    // given earlier.
    QWidget* left = m_functionScrollArea ? static_cast<QWidget*>(m_functionScrollArea) : m_functionPanel;
    left->setFixedWidth(panelWidth);
    left->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_mainLayout->addWidget(left);
    m_mainLayout->addWidget(viewHost);
    m_mainLayout->addWidget(m_sidePanel);
}

// The items carry no data, so their position is the mode: onSyncModeChanged takes index 2 as
// independent, and syncUIFromActiveContainer selects 0 or 2. Reordering them would change what
// each one does.
void Viewer2DPage::setupSyncMode()
{
    const QSignalBlocker blocker(m_syncModeCombo);
    m_syncModeCombo->clear();
    m_syncModeCombo->addItem(QStringLiteral("🔗 全局联动"));
    m_syncModeCombo->addItem(QStringLiteral("📊 仅窗宽窗位"));
    m_syncModeCombo->addItem(QStringLiteral("🔓 完全独立"));
    // The first addItem selects index 0, so the selection is cleared again. The box stays blank
    // and disabled until syncUIFromActiveContainer finds a slot with a series id.
    m_syncModeCombo->setCurrentIndex(-1);
    m_syncModeCombo->setEnabled(false);
}

// The data values are cast to WindowInteractionType when an item is chosen, so they must agree
// with that enum. Since the box is blocked, the change slot does not run and m_interactionType has
// to be set here to match the selected item.
void Viewer2DPage::setupInteractionMode()
{
    const QSignalBlocker blocker(m_interactionModeCombo);
    m_interactionModeCombo->clear();
    m_interactionModeCombo->addItem(QStringLiteral("翻页"), 0);
    m_interactionModeCombo->addItem(QStringLiteral("平移"), 1);
    m_interactionModeCombo->addItem(QStringLiteral("缩放"), 2);
    m_interactionModeCombo->addItem(QStringLiteral("窗宽窗位"), 3);
    m_interactionModeCombo->setCurrentIndex(0);
    m_interactionType = 0;
}

// Enables the box and swaps its look together, so the grey style and the disabled state do not
// drift apart. It does not touch the selection; onMultiSeriesLayoutChanged sets the index after
// calling it.
void Viewer2DPage::updateMultiSeriesLinkageStyle(bool enabled)
{
    if (!m_multiSeriesLinkageCombo)
        return;
    m_multiSeriesLinkageCombo->setEnabled(enabled);
    const QString common = QStringLiteral("border-radius: 4px; padding: 4px 8px; min-width: 80px;");
    if (enabled) {
        m_multiSeriesLinkageCombo->setStyleSheet(
            QStringLiteral("QComboBox { background-color: #3D4159; color: #FFFFFF; border: 1px solid #4A4F6B; %1 }"
                           "QComboBox:hover { background-color: #4A4F6B; }"
                           "QComboBox::drop-down { width: 20px; border: none; }"
                           "QComboBox::down-arrow { width: 0; height: 0; border-left: 5px solid transparent;"
                           " border-right: 5px solid transparent; border-top: 5px solid white; }"
                           "QComboBox QAbstractItemView { background-color: #3D4159; color: white;"
                           " selection-background-color: #4A90E2; }")
                .arg(common));
    } else {
        m_multiSeriesLinkageCombo->setStyleSheet(
            QStringLiteral("QComboBox { background-color: #2A2D3D; color: #808080; border: 1px solid #3D4159; %1 }"
                           "QComboBox::drop-down { width: 20px; border: none; }"
                           "QComboBox::down-arrow { width: 0; height: 0; border-left: 5px solid transparent;"
                           " border-right: 5px solid transparent; border-top: 5px solid #808080; }")
                .arg(common));
    }
}

// ---------------------------------------------------------------------------------------------
// Button grids

void Viewer2DPage::fillButtonGrid(QGridLayout* grid, const QList<QPushButton*>& buttons, const QStringList& captions,
                                  int columns, int buttonSize, int iconSize)
{
    // Empty the grid: caption labels and cell layouts go, the buttons stay.
    while (QLayoutItem* item = grid->takeAt(0)) {
        // takeAt hands the item to the caller. For a nested layout, the item and the layout are
        // the same object, so the cell must be emptied here before the delete at the end of the
        // loop destroys it.
        if (QLayout* cell = item->layout()) {
            while (QLayoutItem* inner = cell->takeAt(0)) {
                QWidget* w = inner->widget();
                // The cast yields null for a label, which is not in the list, so captions are
                // deleted. A button that is in the list survives as a child widget and can be
                // placed again. A button left out of the list would be deleted, so callers pass
                // the full set each time.
                if (w && !buttons.contains(qobject_cast<QPushButton*>(w)))
                    delete w;
                // Frees the layout item alone; a QWidgetItem does not own its widget, so the
                // button it wrapped is unaffected.
                delete inner;
            }
        } else if (QWidget* w = item->widget()) {
            if (!buttons.contains(qobject_cast<QPushButton*>(w)))
                delete w;
        }
        delete item;
    }
    grid->setVerticalSpacing(s(12, 10));
    grid->setHorizontalSpacing(10);
    // Captions are matched to buttons by position, so there must be at least as many of them. The
    // labels are made anew on each call, because the loop above deleted the old ones.
    for (int k = 0; k < buttons.size(); ++k) {
        auto* cell = new QVBoxLayout();
        cell->setSpacing(2);
        QPushButton* button = buttons.at(k);
        // A fixed size overrides the expanding policy from makeIconButton, so the buttons stay
        // square when the cell is wider.
        button->setFixedSize(buttonSize, buttonSize);
        button->setIconSize(QSize(iconSize, iconSize));
        cell->addWidget(button, 0, Qt::AlignHCenter | Qt::AlignVCenter);
        auto* caption = new QLabel(captions.at(k), m_functionPanel);
        caption->setAlignment(Qt::AlignCenter);
        caption->setStyleSheet(QStringLiteral("color: white; font-size: %1px;").arg(s(11, 9)));
        cell->addWidget(caption);
        // Fills row by row: with 4 columns, the sixth button has k = 5 and lands in row 1, column
        // 1, counted from 0. columns must not be 0, which the clamp in updateDynamicButtonLayout
        // guarantees.
        grid->addLayout(cell, k / columns, k % columns);
    }
}

// Picks the column count and button size from the available width, then rebuilds both grids with
// the same values so that their columns line up. Calls made before setupUI has created the grids
// return without effect.
void Viewer2DPage::updateDynamicButtonLayout()
{
    if (!m_functionPanel || !m_imageControlGrid || !m_measureToolGrid)
        return;
    // With a visible scroll area the viewport is measured, because a vertical scroll bar can take
    // part of the width. Before the first layout the width may be 0; then a fifth of the page's
    // width serves as an estimate, and if that is 0 too, nothing is built.
    int w = m_functionScrollArea && m_functionScrollArea->isVisible() ? m_functionScrollArea->viewport()->width()
                                                                      : m_functionPanel->width();
    if (w < 1)
        w = width() / 5;
    if (w < 1)
        return;
    // If s() returns its first argument, a width of 300 gives 280 / 55 = 5 columns, cells of (300
    // - 50 - 20) / 5 = 46, a button of 46 and an icon of 30. The 10 is the horizontal gap set in
    // fillButtonGrid, so change both together.
    const int columns = std::clamp((w - 20) / (s(45, 36) + 10), 3, 6);
    const int cell = (w - 10 * columns - 20) / columns;
    // The upper limit is applied first and the lower one last, so the minimum wins. At a width of
    // 60 the clamp still asks for 3 columns and the cell shrinks to 3 pixels, yet the button keeps
    // its smallest size.
    const int buttonSize = std::max(s(36, 32), std::min(s(70, 50), cell));
    const int iconSize = int(std::lround(buttonSize * 0.65f));
    fillButtonGrid(m_imageControlGrid,
                   {m_layoutButton, m_showTitleButton, m_inversionButton, m_flipLRButton, m_flipTLButton,
                    m_resetViewButton},
                   {QStringLiteral("布局"), QStringLiteral("标题"), QStringLiteral("反色"), QStringLiteral("左右翻转"),
                    QStringLiteral("上下翻转"), QStringLiteral("重置")},
                   columns, buttonSize, iconSize);
    // Nine buttons against six in the grid above: with 5 columns they take two rows, with 3
    // columns three. Buttons and captions are parallel lists, so add, move or remove entries in
    // both.
    fillButtonGrid(m_measureToolGrid,
                   {m_lineDistanceButton, m_angleButton, m_rectROIButton, m_ellipseROIButton, m_polygonROIButton,
                    m_arrowButton, m_textButton, m_cancelToolButton, m_clearAnnotationsButton},
                   {QStringLiteral("距离"), QStringLiteral("角度"), QStringLiteral("矩形"), QStringLiteral("椭圆"),
                    QStringLiteral("多边形"), QStringLiteral("箭头"), QStringLiteral("文本"), QStringLiteral("取消"),
                    QStringLiteral("清除")},
                   columns, buttonSize, iconSize);
}
