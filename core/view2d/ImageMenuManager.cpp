/*
 * Builds the context menu of one image view and carries out its entries. The parent's kind is
 * worked out afresh at each call; it decides which entries are built and which cast a slot may
 * use. The constructor sets up the menu and window presets, then the SetMenu* calls add or hide
 * entries, which stay alive while hidden. Slots find the chosen entry through sender(), by its
 * position in a list or the id in its data. Staging slots gather pixels, texts and numbers from
 * the view and pass them on by signal, so storing happens in whoever is connected.
 */
#include "ImageMenuManager.h"

#include "CVisualObject.h"
#include "ColorLUT.h"
#include "DicomTagDialog.h"
#include "I3DMenuSource.h"
#include "ICprMenuSource.h"
#include "IGlobalDisplayTarget.h"
#include "IMprMenuSource.h"
#include "ISeriesDisplayMode.h"
#include "ImageFilterKernel.h"
#include "SliceStaging.h"
#include "SlicerView.h"

#include "data/DBDataset.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QAction>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidgetAction>
#include <QtDebug>

#include <cstdlib>

namespace {

// Adds `action` at the end of `menu` unless it is null or there already.
void appendOnce(QMenu* menu, QAction* action)
{
    // The null test lets callers pass entries that this kind of view never gets, such as raw data
    // staging in a 3D view.
    if (action && !menu->actions().contains(action))
        menu->addAction(action);
}

// The common start of the SetMenu* switches of one entry: without a menu a warning naming
// `operation`; for `show` false the entry (when it exists) leaves the menu. True only when the
// entry is to be shown on an existing menu.
bool switchShowsEntry(QMenu* menu, QAction* action, bool show, const char* operation)
{
    if (!menu) {
        qWarning("%s: m_menu is null", operation);
        return false;
    }
    // removeAction only takes the entry off the menu. The action itself stays alive on the view,
    // so a later call can show the same object again.
    if (!show && action)
        menu->removeAction(action);
    return show;
}

} // namespace

// Order matters here: the parent must be set before setupWindowPresets, which asks parentKind(),
// and m_menu must exist by then so that the presets submenu can be hung into it. With a parent of
// no known kind m_menu stays null, which is why the other methods test it before use.
ImageMenuManager::ImageMenuManager(QObject* parent)
{
    setParent(parent);
    if (kindOf(parent) != ViewKind::None) {
        // The downcast from QObject relies on the parent being a widget, so a class that
        // implements one of the menu source interfaces must also derive from QWidget.
        m_menu = new QMenu(static_cast<QWidget*>(parent));
        m_menu->setStyleSheet(GlobalStyles::menuStyle());
    }
    setupWindowPresets();
}

// Only the main menu is deleted here. The submenus and actions are children of the view, which
// frees them, so their raw pointers are just cleared. When the view is being destroyed it may have
// deleted the menu already; the QPointer is null then and the delete is skipped.
ImageMenuManager::~ImageMenuManager()
{
    if (m_menu) {
        m_menu->disconnect();
        delete m_menu.data();
    }
    m_saveScreenshotAction = nullptr;
    m_storeScreenshotAction = nullptr;
    m_storeRawDataAction = nullptr;
    m_resetViewAction = nullptr;
    m_dicomInfoAction = nullptr;
    m_presetsMenu = nullptr;
    m_filterMenu = nullptr;
    m_colorMenu = nullptr;
    m_presetActions.clear();
    m_filterActions.clear();
    m_colorActions.clear();
}

// Returns the first match in a fixed order: SlicerView, then MPR, CPR and 3D, so an object that
// fits several tests gets the earliest kind. The casts look at the object's dynamic type, so the
// answer is right only once the view's own constructor body has started, and it falls back to None
// when destruction has reached the QObject part.
ImageMenuManager::ViewKind ImageMenuManager::kindOf(const QObject* object)
{
    if (!object)
        return ViewKind::None;
    if (qobject_cast<const SlicerView*>(object))
        return ViewKind::Slice2D;
    // The MPR, CPR and 3D views tell what they are by the interface they implement.
    if (dynamic_cast<const IMprMenuSource*>(object))
        return ViewKind::Mpr;
    if (dynamic_cast<const ICprMenuSource*>(object))
        return ViewKind::Cpr;
    if (dynamic_cast<const I3DMenuSource*>(object))
        return ViewKind::View3D;
    return ViewKind::None;
}

// Not cached: each call repeats the casts on the current parent. Slots use the result to justify
// their static_cast to SlicerView, so a new slot has to test it before casting too.
ImageMenuManager::ViewKind ImageMenuManager::parentKind() const
{
    return kindOf(parent());
}

QWidget* ImageMenuManager::parentView() const
{
    return qobject_cast<QWidget*>(parent());
}

// The action is a child of the view, not of this object, so it can outlive the manager. The
// connection has this object as receiver, and Qt drops it when either side dies, so a leftover
// action then triggers nothing.
QAction* ImageMenuManager::newAction(const QString& text, void (ImageMenuManager::*slot)())
{
    auto* action = new QAction(text, parentView());
    connect(action, &QAction::triggered, this, slot);
    return action;
}

// ---------------------------------------------------------------------------------------------
// Building the menu

void ImageMenuManager::setupWindowPresets()
{
    // Actions of an earlier run go first; otherwise the new ones would be appended behind them and
    // the indexes would no longer match the table.
    for (QAction* action : std::as_const(m_presetActions)) {
        if (m_presetsMenu)
            m_presetsMenu->removeAction(action);
        delete action;
    }
    m_presetActions.clear();

    // Each entry is name, window width, window centre. A window reaches half its width to either
    // side of the centre: 400/40 spans -160 to 240, and 1500/-600 spans -1350 to 150.
    m_windowPresets = {
        {QStringLiteral("默认"), 400, 40},   {QStringLiteral("头窗"), 80, 40},
        {QStringLiteral("胆管"), 350, 80},   {QStringLiteral("脊柱"), 400, 50},
        {QStringLiteral("骨窗"), 2000, 400}, {QStringLiteral("肺窗"), 1500, -600},
        {QStringLiteral("腹部"), 350, 50},   {QStringLiteral("肝脏"), 150, 60},
        {QStringLiteral("心脏"), 400, 40},   {QStringLiteral("结肠"), 350, 50},
        {QStringLiteral("软组织"), 350, 50},
    };

    const ViewKind kind = parentKind();
    if (kind != ViewKind::Slice2D && kind != ViewKind::Mpr && kind != ViewKind::Cpr)
        return;
    QWidget* view = parentView();
    if (!m_presetsMenu) {
        m_presetsMenu = new QMenu(QStringLiteral("窗宽/窗位"), view);
        m_presetsMenu->setStyleSheet(GlobalStyles::menuStyle());
    }
    for (const WindowPreset& preset : std::as_const(m_windowPresets)) {
        QAction* action = newAction(preset.name, &ImageMenuManager::windowWWWCC);
        m_presetsMenu->addAction(action);
        m_presetActions.append(action);
    }
    // A submenu is represented in its parent menu by its menuAction(), so that is what has to be
    // looked for to avoid adding it twice.
    if (m_menu && !m_menu->actions().contains(m_presetsMenu->menuAction()))
        m_menu->addMenu(m_presetsMenu);
}

// Completes the menu for the views that show slices. The DICOM entry, the filters and the colour
// tables are added only for a 2D slice view, so for MPR and CPR this comes down to the screenshot
// and staging entries followed by the presets.
void ImageMenuManager::SetMenuTypeToImage2D()
{
    SetMenuSaveScreenshot(true);
    if (parentKind() == ViewKind::Slice2D && m_menu && !m_dicomInfoAction) {
        m_dicomInfoAction = newAction(QStringLiteral("DICOM信息"), &ImageMenuManager::showDicomInfo);
        m_menu->addAction(m_dicomInfoAction);
    }
    // The constructor has already put the presets into the menu, ahead of the actions added above.
    // Taking the submenu out and adding it again moves it to the end without rebuilding it.
    if (m_menu && m_presetsMenu) {
        // The presets come after the actions.
        m_menu->removeAction(m_presetsMenu->menuAction());
        m_menu->addMenu(m_presetsMenu);
    }
    setupFilterMenu();
    setupColorLUTMenu();
}

void ImageMenuManager::SetMenuTypeTo3D()
{
    if (!m_menu) {
        qCritical() << "ImageMenuManager::SetMenuTypeTo3D: m_menu is null, parent type:"
                    << (parent() ? parent()->metaObject()->className() : "null");
        return;
    }
    // The actions are created before the switches below run, because SetMenuStoreScreenshot only
    // shows an existing action and SetMenuSaveScreenshot would otherwise create its entry with its
    // own 3D caption.
    if (parentKind() == ViewKind::View3D) {
        if (!m_saveScreenshotAction)
            m_saveScreenshotAction =
                newAction(QStringLiteral("导出截屏..."), &ImageMenuManager::captureScreen);
        if (!m_storeScreenshotAction)
            m_storeScreenshotAction =
                newAction(QStringLiteral("暂存截屏图像"), &ImageMenuManager::storeScreenshotToTempStorage);
        if (!m_resetViewAction)
            m_resetViewAction = newAction(QStringLiteral("恢复默认"), &ImageMenuManager::resetView);
    }
    SetMenuSaveScreenshot(true);
    SetMenuStoreScreenshot(true);
    SetMenuResetView(true);
}

// Takes away the export entry alone; staging entries, presets and submenus that are already on the
// menu stay.
void ImageMenuManager::SetMenuTypeToFilm()
{
    SetMenuSaveScreenshot(false);
}

// Creates the export entry on first use and later only shows or hides it. For 2D, MPR and CPR
// views the first call also creates the two staging entries. Hiding removes the export entry and
// cuts its connection, but leaves the staging entries where they are.
void ImageMenuManager::SetMenuSaveScreenshot(bool show)
{
    if (!m_menu) {
        qWarning("ImageMenuManager::SetMenuSaveScreenshot: m_menu is null");
        return;
    }
    if (!show) {
        if (m_saveScreenshotAction) {
            m_menu->removeAction(m_saveScreenshotAction);
            // The connection has to be restored when the entry is shown again, which the branch
            // below does.
            disconnect(m_saveScreenshotAction, &QAction::triggered, this, &ImageMenuManager::captureScreen);
        }
        return;
    }
    // UniqueConnection makes the connect harmless when the entry was never hidden: newAction has
    // already connected the same slot, and a second connection would open the save dialog twice
    // per click. Showing also brings back staging entries that had been taken off the menu; those
    // that were never created are null and get skipped.
    if (m_saveScreenshotAction) {
        // Shown again after being hidden: the entry works again.
        connect(m_saveScreenshotAction, &QAction::triggered, this, &ImageMenuManager::captureScreen,
                Qt::UniqueConnection);
        appendOnce(m_menu, m_saveScreenshotAction);
        appendOnce(m_menu, m_storeScreenshotAction);
        appendOnce(m_menu, m_storeRawDataAction);
        return;
    }
    switch (parentKind()) {
    case ViewKind::View3D:
        m_saveScreenshotAction = newAction(QStringLiteral("保存截屏"), &ImageMenuManager::captureScreen);
        m_menu->addAction(m_saveScreenshotAction);
        break;
    case ViewKind::Slice2D:
    case ViewKind::Mpr:
    case ViewKind::Cpr: {
        m_saveScreenshotAction = newAction(QStringLiteral("导出截屏..."), &ImageMenuManager::captureScreen);
        QAction* before = m_presetsMenu ? m_presetsMenu->menuAction() : nullptr;
        // In MPR and CPR views the export entry goes in front of the presets submenu. In a 2D
        // slice view it is simply appended, since SetMenuTypeToImage2D moves the presets behind
        // the actions anyway.
        if (parentKind() != ViewKind::Slice2D && before && m_menu->actions().contains(before))
            m_menu->insertAction(before, m_saveScreenshotAction);
        else
            m_menu->addAction(m_saveScreenshotAction);
        if (!m_storeScreenshotAction)
            m_storeScreenshotAction =
                newAction(QStringLiteral("暂存截屏图像"), &ImageMenuManager::storeScreenshotToTempStorage);
        appendOnce(m_menu, m_storeScreenshotAction);
        if (!m_storeRawDataAction)
            m_storeRawDataAction =
                newAction(QStringLiteral("暂存原始数据"), &ImageMenuManager::storeRawDataToTempStorage);
        appendOnce(m_menu, m_storeRawDataAction);
        break;
    }
    case ViewKind::None: break;
    }
}

// Never creates the action: it has to come from SetMenuTypeTo3D or SetMenuSaveScreenshot first,
// otherwise a request to show it ends in a warning.
void ImageMenuManager::SetMenuStoreScreenshot(bool show)
{
    if (!switchShowsEntry(m_menu, m_storeScreenshotAction, show, "ImageMenuManager::SetMenuStoreScreenshot"))
        return;
    if (!m_storeScreenshotAction) {
        qWarning("ImageMenuManager::SetMenuStoreScreenshot: m_storeScreenshotAction is null");
        return;
    }
    appendOnce(m_menu, m_storeScreenshotAction);
}

// Unlike the staging switch, this one creates its action when needed, but only for a 3D view; for
// other kinds a request to show it is dropped without a message.
void ImageMenuManager::SetMenuResetView(bool show)
{
    if (!switchShowsEntry(m_menu, m_resetViewAction, show, "ImageMenuManager::SetMenuResetView"))
        return;
    if (!m_resetViewAction) {
        if (parentKind() != ViewKind::View3D)
            return;
        m_resetViewAction = newAction(QStringLiteral("恢复默认"), &ImageMenuManager::resetView);
    }
    appendOnce(m_menu, m_resetViewAction);
}

// Built once per 2D slice view; a later call returns early because m_filterMenu is set, so
// repeated menu setup does not duplicate the submenu.
void ImageMenuManager::setupFilterMenu()
{
    if (parentKind() != ViewKind::Slice2D || !m_menu || m_filterMenu)
        return;
    m_filterMenu = new QMenu(QStringLiteral("图像滤波"), parentView());
    m_filterMenu->setStyleSheet(GlobalStyles::menuStyle());
    m_menu->addMenu(m_filterMenu);
    for (const ImageFilterKernel& kernel : ImageFilterKernel::getAllFilters()) {
        QAction* action = newAction(kernel.name(), &ImageMenuManager::onFilterSelected);
        // The filter type travels as an int in the action's data, and onFilterSelected casts it
        // back. The order of the entries therefore has no meaning here, unlike with the window
        // presets.
        action->setData(int(kernel.type()));
        m_filterMenu->addAction(action);
        m_filterActions.append(action);
    }
}

// Like the filter menu this is built once, but each entry is a QWidgetAction carrying a small row
// with a colour bar and the table's name, which a plain text action could not show.
void ImageMenuManager::setupColorLUTMenu()
{
    if (parentKind() != ViewKind::Slice2D || !m_menu || m_colorMenu)
        return;
    QWidget* view = parentView();
    m_colorMenu = new QMenu(QStringLiteral("颜色映射"), view);
    m_colorMenu->setStyleSheet(GlobalStyles::menuStyle());
    m_menu->addMenu(m_colorMenu);

    const QScreen* screen = QGuiApplication::primaryScreen();
    // The bar is drawn in device pixels and then marked with the ratio so that it stays sharp and
    // fills the 80 by 16 label. At a ratio of 1.5 the pixmap is 120 by 24 pixels and still shows
    // as 80 by 16. Without a screen the ratio is taken as 1.
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    const int previewWidth = int(80 * ratio);
    const int previewHeight = int(16 * ratio);
    for (const ColorLUT& lut : ColorLUT::getAllLUTs()) {
        auto* action = new QWidgetAction(view);
        action->setData(int(lut.type()));
        // The row is created without a parent because setDefaultWidget hands its ownership to the
        // action; layout and labels go with the row.
        auto* row = new QWidget;
        row->setStyleSheet(QStringLiteral("background: transparent;"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->setSpacing(8);
        auto* preview = new QLabel(row);
        preview->setFixedSize(80, 16);
        QPixmap bar = lut.generatePreviewPixmap(previewWidth, previewHeight);
        bar.setDevicePixelRatio(ratio);
        preview->setPixmap(bar);
        auto* name = new QLabel(lut.name(), row);
        name->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
        layout->addWidget(preview);
        layout->addWidget(name);
        layout->addStretch();
        action->setDefaultWidget(row);
        m_colorMenu->addAction(action);
        m_colorActions.append(action);
        connect(action, &QAction::triggered, this, &ImageMenuManager::onColorLUTSelected);
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

void ImageMenuManager::show_menu(QPoint global)
{
    if (m_menu && !m_menu->isVisible())
        m_menu->exec(global);
}

// Remembers only where the right button went down, in widget coordinates; the menu opens on
// release, so that dragging with the right button stays free for the view.
bool ImageMenuManager::mousePressEvent(QWidget*, QMouseEvent* event)
{
    if (event && event->button() == Qt::RightButton) {
        const QPoint p = event->position().toPoint();
        m_rightPressX = p.x();
        m_rightPressY = p.y();
    }
    return true;
}

// Each axis is compared on its own and a difference of 2 still counts as a click: a press at (100,
// 100) released at (102, 98) opens the menu, one released at (103, 100) is taken as a drag.
bool ImageMenuManager::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event || event->button() != Qt::RightButton)
        return true;
    const QPoint p = event->position().toPoint();
    if (std::abs(p.x() - m_rightPressX) > 2 || std::abs(p.y() - m_rightPressY) > 2 ||
        kindOf(widget) == ViewKind::None)
        return true;
    const QPointer<ImageMenuManager> self(this);
    // The menu needs a global position, so the cursor is asked instead of using the widget
    // coordinates of the event.
    show_menu(QCursor::pos());
    // The view (and this object with it) may have been destroyed while the menu ran: then the
    // view's handler must not go on.
    return !self.isNull();
}

// ---------------------------------------------------------------------------------------------
// Entries

void ImageMenuManager::windowWWWCC()
{
    // Called other than by a preset action, sender() gives null or a foreign object, indexOf
    // returns -1 and nothing happens.
    const int index = m_presetActions.indexOf(qobject_cast<QAction*>(sender()));
    if (index < 0 || index >= m_windowPresets.size())
        return;
    const WindowPreset& preset = m_windowPresets.at(index);
    switch (parentKind()) {
    case ViewKind::Slice2D: {
        auto* view = static_cast<SlicerView*>(parent());
        // The view itself is changed first, then the same two values are announced through its
        // signal.
        view->ViewWiCcChanged(preset.windowWidth, preset.windowCenter);
        Q_EMIT view->EmitWindowWiCcChanged(preset.windowWidth, preset.windowCenter);
        break;
    }
    case ViewKind::Mpr:
    case ViewKind::Cpr:
        if (auto* view = qobject_cast<CVisualObject*>(parent())) {
            view->ViewWiCcChanged(preset.windowWidth, preset.windowCenter);
            Q_EMIT view->EmitWindowWiCcChanged(preset.windowWidth, preset.windowCenter);
        }
        break;
    default: break;
    }
}

// Applies the chosen kernel either to the whole page or to this view. In global mode the page is
// looked up two levels above the view (view, container, page) and receives the id; if that widget
// is no IGlobalDisplayTarget, only this view is changed. Outside global mode the choice is also
// written to the current dataset, together with a flag saying that one was made.
void ImageMenuManager::onFilterSelected()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || parentKind() != ViewKind::Slice2D)
        return;
    auto* view = static_cast<SlicerView*>(parent());
    const int id = action->data().toInt();
    QWidget* container = view->parentWidget();
    // dynamic_cast of a null container gives null, so a view without a parent widget takes the
    // single view path, and inside the branch the container is known to exist.
    const auto* mode = dynamic_cast<const ISeriesDisplayMode*>(container);
    if (mode && mode->IsGlobalDisplayMode()) {
        if (auto* page = dynamic_cast<IGlobalDisplayTarget*>(container->parentWidget()))
            page->setGlobalFilterKernel(id);
        else
            view->SetFilterKernel(ImageFilterKernel::FilterType(id));
        return;
    }
    view->SetFilterKernel(ImageFilterKernel::FilterType(id));
    if (DBDataset* dataset = view->GetCurrentDataset()) {
        dataset->filterType = id;
        dataset->hasFilterType = true;
    }
}

// Follows the same path as onFilterSelected with colour tables: the page in global mode, otherwise
// the view plus a note in its dataset. A change to the routing in one of the two slots normally
// belongs in the other as well.
void ImageMenuManager::onColorLUTSelected()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || parentKind() != ViewKind::Slice2D)
        return;
    auto* view = static_cast<SlicerView*>(parent());
    const int id = action->data().toInt();
    QWidget* container = view->parentWidget();
    const auto* mode = dynamic_cast<const ISeriesDisplayMode*>(container);
    if (mode && mode->IsGlobalDisplayMode()) {
        if (auto* page = dynamic_cast<IGlobalDisplayTarget*>(container->parentWidget()))
            page->setGlobalColorLUT(ColorLUT::LUTType(id));
        else
            view->SetColorLUT(ColorLUT::LUTType(id));
        return;
    }
    view->SetColorLUT(ColorLUT::LUTType(id));
    if (DBDataset* dataset = view->GetCurrentDataset()) {
        dataset->lutType = id;
        dataset->hasLutType = true;
    }
}

// The two casts are independent, so a 3D view that is also a CVisualObject gets both resets, first
// the view, then the rendering defaults.
void ImageMenuManager::resetView()
{
    if (auto* view = qobject_cast<CVisualObject*>(parent()))
        view->ResetView();
    if (auto* rendering = dynamic_cast<I3DMenuSource*>(parent()))
        rendering->RestoreDefaultRendering();
}

void ImageMenuManager::showDicomInfo()
{
    if (parentKind() != ViewKind::Slice2D)
        return;
    auto* view = static_cast<SlicerView*>(parent());
    DBDataset* image = view->GetCurrentDataset();
    DcmDataset* dataset = image ? image->CreatDataSet() : nullptr;
    if (!dataset)
        return;
    auto* dialog = new DicomTagDialog(view);
    // The dialog is shown without blocking and no pointer to it is kept, so it has to delete
    // itself when closed. As a child of the view it also goes away with the view.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setDataset(dataset, nullptr);
    dialog->show();
}

// ---------------------------------------------------------------------------------------------
// Screenshots

QImage ImageMenuManager::grabParent() const
{
    if (auto* rendering = dynamic_cast<I3DMenuSource*>(parent()))
        return rendering->GrabRendering();
    QWidget* view = parentView();
    return view ? view->grab().toImage() : QImage();
}

void ImageMenuManager::saveScreenshotWithDialog(QWidget* owner, const QPixmap& shot)
{
    QFileDialog dialog(owner, QStringLiteral("保存截屏"), QString(), QStringLiteral("PNG图像 (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets this one: "knee" is saved as "knee.png".
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(QStringLiteral("screenshot.png"));
    // A native dialog would ignore the style sheet set on the next line, so Qt's own dialog is
    // requested.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setStyleSheet(GlobalStyles::fileDialogStyle());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().constFirst();
    if (file.isEmpty())
        return;
    // A null picture skips the save and ends in the same failure message as a write error, so the
    // user hears about both.
    if (!shot.isNull() && shot.save(file, "png"))
        return;
    LogManager::instance()->log(
        LogManager::Error, QStringLiteral("[ImageMenuManager] Saving the screenshot to %1 failed").arg(file),
        false);
    QMessageBox::warning(owner, QStringLiteral("保存截屏"), QStringLiteral("截屏保存失败: %1").arg(file));
}

void ImageMenuManager::captureScreen()
{
    QWidget* view = parentView();
    const ViewKind kind = parentKind();
    if (!view || kind == ViewKind::None)
        return;
    if (kind == ViewKind::View3D) {
        // The 3D view's own framebuffer, never the desktop (which would take in whatever
        // overlaps the view), without the outermost pixel on every side.
        if (m_menu)
            m_menu->hide();
        const QImage full = grabParent();
        // This also catches the null image, whose sides are 0, before a border is cut from it.
        if (full.width() <= 2 || full.height() <= 2) {
            LogManager::instance()->log(
                LogManager::Warning,
                QStringLiteral("[ImageMenuManager] The 3D view has no rendering to save"), false);
            return;
        }
        // The image is measured in device pixels, so the border grows with the pixel ratio: at a
        // ratio of 2, an 800 by 600 image loses 2 pixels per side and becomes 796 by 596.
        const int border = qMax(1, qRound(full.devicePixelRatio()));
        const QRect inner{border, border, full.width() - 2 * border, full.height() - 2 * border};
        saveScreenshotWithDialog(view, QPixmap::fromImage(full.copy(inner)));
        return;
    }
    saveScreenshotWithDialog(view, view->grab());
}

// ---------------------------------------------------------------------------------------------
// Staging

void ImageMenuManager::emitViewScreenshot(const QImage& image)
{
    QString description;
    QString kindName;
    switch (parentKind()) {
    case ViewKind::Mpr: {
        // The cast cannot give null here, because parentKind() has just recognised the parent by
        // the very same cast.
        const auto* mpr = dynamic_cast<const IMprMenuSource*>(parent());
        description = QStringLiteral("MPR %1 切片 %2/%3")
                          .arg(SliceStaging::mprPlaneName(mpr->GetPlaneMode()))
                          .arg(mpr->GetCurrentSliceIndex() + 1)
                          .arg(mpr->GetSliceCount());
        kindName = QStringLiteral("MPR");
        break;
    }
    case ViewKind::Cpr:
        description = QStringLiteral("CPR 曲面重建");
        kindName = QStringLiteral("CPR");
        break;
    case ViewKind::Slice2D:
        description =
            QStringLiteral("2D 切片 %1").arg(static_cast<SlicerView*>(parent())->GetSlicerNum() + 1);
        kindName = QStringLiteral("2D SlicerView");
        break;
    default: return;
    }
    Q_EMIT screenshotStoreRequested(image, description);
    LogManager::instance()->log(LogManager::Info,
                                QStringLiteral("[ImageMenuManager] %1截图已暂存: %2 (%3x%4)")
                                    .arg(kindName, description)
                                    .arg(image.width())
                                    .arg(image.height()),
                                false);
}

void ImageMenuManager::storeScreenshotToTempStorage()
{
    const ViewKind kind = parentKind();
    if (kind == ViewKind::View3D) {
        const QImage image = grabParent();
        const QString description = QStringLiteral("VR 体绘制");
        Q_EMIT screenshotStoreRequested(image, description);
        qDebug() << "VR: 暂存截屏图像，尺寸:" << image.size() << "描述:" << description;
        return;
    }
    if (kind != ViewKind::Mpr && kind != ViewKind::Cpr && kind != ViewKind::Slice2D)
        return;
    auto* view = qobject_cast<CVisualObject*>(parent());
    if (!view)
        return;
    // An inactive view needs no change of look, so it is grabbed and sent at once; only the active
    // one takes the detour through the timer.
    if (!view->IsActived()) {
        emitViewScreenshot(grabParent());
        return;
    }
    // The active view is taken without its active look, a moment later.
    view->SetActived(false);
    view->repaint();
    // Having this object as context cancels the call if the manager is destroyed within the 50 ms.
    // The picture is taken before the active state is restored and sent afterwards, so the view
    // already looks normal again when the receivers run.
    QTimer::singleShot(50, this, [this]() {
        auto* current = qobject_cast<CVisualObject*>(parent());
        if (!current)
            return;
        const QImage image = grabParent();
        current->SetActived(true);
        current->repaint();
        emitViewScreenshot(image);
    });
}

void ImageMenuManager::storeRawDataToTempStorage()
{
    switch (parentKind()) {
    case ViewKind::Mpr: storeMprRawData(); break;
    case ViewKind::Cpr: storeCprRawData(); break;
    case ViewKind::Slice2D: storeSliceRawData(); break;
    default: break;
    }
}

namespace {

// Writes one debug message from the values that were sent. A null position or orientation leaves
// out its line, which the CPR path uses because it has no single plane to describe.
void debugSummary(const char* prefix, const QList<short>& pixels, int width, int height, double windowWidth,
                  double windowCenter, const QString* position, const QString* orientation,
                  const QString& spacing, double thickness, const QString& modality, const QString& study)
{
    QString text = QStringLiteral("%1: 暂存原始数据信号已发送\n").arg(QLatin1String(prefix));
    text += QStringLiteral("  - 尺寸: %1 x %2\n").arg(width).arg(height);
    text += QStringLiteral("  - 数据大小: %1 个short\n").arg(pixels.size());
    text += QStringLiteral("  - 窗宽/窗位: %1 / %2\n").arg(windowWidth).arg(windowCenter);
    if (position)
        text += QStringLiteral("  - ImagePosition: %1\n").arg(*position);
    if (orientation)
        text += QStringLiteral("  - ImageOrientation: %1\n").arg(*orientation);
    text += QStringLiteral("  - PixelSpacing: %1\n").arg(spacing);
    text += QStringLiteral("  - SliceThickness: %1\n").arg(thickness);
    text += QStringLiteral("  - Modality: %1\n").arg(modality);
    text += QStringLiteral("  - StudyInstanceUID: %1").arg(study);
    qDebug().noquote() << text;
}

} // namespace

// Collects the reformatted slice on show and emits it as raw data. Bad sizes or a missing buffer
// end with a warning and no signal. A missing reference image does not: the slice is still sent,
// with empty geometry, spacing, modality and study texts and a thickness of 0.
void ImageMenuManager::storeMprRawData()
{
    const auto* mpr = dynamic_cast<const IMprMenuSource*>(parent());
    if (!mpr)
        return;
    const int width = mpr->GetSliceWidth();
    const int height = mpr->GetSliceHeight();
    if (width < 1 || height < 1) {
        qWarning() << "MPR: 无效的切片尺寸:" << width << "x" << height;
        return;
    }
    const double windowWidth = mpr->GetSliceWindowWidth();
    const double windowCenter = mpr->GetSliceWindowCenter();
    const short* buffer = mpr->GetLastSliceBuffer();
    if (!buffer) {
        qWarning() << "MPR: 无法获取切片数据";
        return;
    }
    // The buffer must hold width times height values. Its rows are put in reverse order to meet
    // the top-row-first rule of the signal, and the receivers get a list of their own instead of
    // the view's buffer.
    const QList<short> pixels = SliceStaging::rowsReversed(buffer, width, height);

    QString position, orientation, spacing, modality, study;
    double thickness = 0.0;
    if (DBDataset* reference = mpr->GetReferenceImage()) {
        // The plane shown, not the reference image: a sagittal reformat is stored as sagittal.
        double corners[4][3];
        // The corners are read only if the view could fill them in. A failure costs just position
        // and orientation; spacing, thickness and the other texts below are still sent.
        if (!mpr->GetDisplayedPlaneCorners(corners) ||
            !SliceStaging::planeGeometryText(corners, width, height, position, orientation))
            LogManager::instance()->log(
                LogManager::Warning,
                QStringLiteral("[ImageMenuManager] The MPR slice has no plane geometry; "
                               "position and orientation are left empty"),
                false);
        const double sx = mpr->GetSlicePixelSpacingX();
        const double sy = mpr->GetSlicePixelSpacingY();
        // Y comes before X, as DICOM PixelSpacing names the distance between rows first. Swapping
        // the two would go unnoticed with square pixels and distort all others.
        spacing = SliceStaging::pixelSpacingText(sy, sx);
        thickness = reference->GetSliceThickness();
        modality = reference->GetModality();
        study = reference->StudyInstanceUID();
        qDebug() << "MPR: spacingX=" << sx << ", spacingY=" << sy;
        qDebug().noquote() << "MPR: PixelSpacing=" << spacing << " (格式:Y\\X)";
    }
    const QString description = QStringLiteral("MPR %1 原始数据 切片 %2/%3")
                                    .arg(SliceStaging::mprPlaneName(mpr->GetPlaneMode()))
                                    .arg(mpr->GetCurrentSliceIndex() + 1)
                                    .arg(mpr->GetSliceCount());
    // A connected slot may destroy the view, and this object with it. The QPointer then reads null
    // and the method returns at once.
    const QPointer<ImageMenuManager> self(this);
    Q_EMIT rawDataStoreRequested(pixels, width, height, windowWidth, windowCenter, position, orientation,
                                 spacing, thickness, modality, study, QString(), description);
    if (!self)
        return;
    debugSummary("MPR", pixels, width, height, windowWidth, windowCenter, &position, &orientation, spacing,
                 thickness, modality, study);
}

// Stages the curved reformat. Position and orientation are sent empty, since a curved surface has
// no single plane. Without a volume dataset the picture is still sent, only with empty modality
// and study.
void ImageMenuManager::storeCprRawData()
{
    const auto* cpr = dynamic_cast<const ICprMenuSource*>(parent());
    if (!cpr)
        return;
    CprCurveImageData curve;
    if (!cpr->GetCurveImageData(curve)) {
        qWarning() << "CPR: 无法获取CurveImage";
        return;
    }
    if (curve.width <= 0 || curve.height <= 0 || !curve.pixels) {
        qWarning() << "CPR: 无效的图像数据:" << curve.width << "x" << curve.height;
        return;
    }
    const double angle = SliceStaging::normalizedRotation(cpr->GetDisplayRotation());
    // The angle is normalised before the test, so the decision does not depend on how many turns
    // the view has gone through. A half turn makes the rows 1 2 3 and 4 5 6 into 6 5 4 and 3 2 1.
    // Otherwise the rows are copied in their given order, not reversed as in the MPR case.
    const bool flip = SliceStaging::cprHalfTurned(angle);
    qDebug() << "CPR: 旋转角度=" << angle << "度, 需要翻转=" << flip;
    // Near a half turn the picture is stored as the screen shows it: rows and columns reversed
    // (rows alone would store its mirror image).
    const QList<short> pixels = flip ? SliceStaging::halfTurned(curve.pixels, curve.width, curve.height)
                                     : SliceStaging::rowsCopied(curve.pixels, curve.width, curve.height);
    const double windowWidth = cpr->GetCprWindowWidth();
    const double windowCenter = cpr->GetCprWindowCenter();
    const QString spacing = SliceStaging::pixelSpacingText(curve.spacingY, curve.spacingX);
    qDebug() << "CPR: spacingX=" << curve.spacingX << ", spacingY=" << curve.spacingY;
    qDebug().noquote() << "CPR: PixelSpacing=" << spacing << " (格式:Y\\X)";
    const double thickness = cpr->GetCprThickness();
    QString modality, study;
    if (DBDataset* volume = cpr->GetVolumeDataset()) {
        modality = volume->GetModality();
        study = volume->StudyInstanceUID();
    }
    const QPointer<ImageMenuManager> self(this);
    Q_EMIT rawDataStoreRequested(pixels, curve.width, curve.height, windowWidth, windowCenter, QString(),
                                 QString(), spacing, thickness, modality, study, QString(),
                                 QStringLiteral("CPR 曲面重建 原始数据"));
    if (!self)
        return;
    debugSummary("CPR", pixels, curve.width, curve.height, windowWidth, windowCenter, nullptr, nullptr,
                 spacing, thickness, modality, study);
}

// Must be called for a 2D slice view only, as the static_cast checks nothing;
// storeRawDataToTempStorage ensures that. The values come from the dataset, not from the screen,
// so position and orientation are the image's own, while window width and centre are those
// currently set in the view.
void ImageMenuManager::storeSliceRawData()
{
    auto* view = static_cast<SlicerView*>(parent());
    DBDataset* image = view->GetCurrentDataset();
    if (!image) {
        qWarning() << "2D SlicerView: 无法获取数据集";
        return;
    }
    const int width = image->dimx();
    const int height = image->dimy();
    if (width <= 0 || height <= 0) {
        qWarning() << "2D SlicerView: 无效的图像尺寸:" << width << "x" << height;
        return;
    }
    // The view counts slices from 0, the descriptions from 1.
    const int sliceNumber = view->GetSlicerNum() + 1;
    const int spp = image->get_spp();
    // One sample per pixel means a grey image. Anything else, such as 3 for RGB, leaves through
    // the screenshot signal, so receivers of raw data never have to deal with colour.
    if (spp != 1) {
        // Colour pictures have no 16-bit raw form: the view's picture is staged instead.
        LogManager::instance()->log(
            LogManager::Info,
            QStringLiteral("[ImageMenuManager] 非灰度图像(spp=%1)，自动切换为截屏暂存方式").arg(spp), false);
        const QImage shot = grabParent();
        const QString description = QStringLiteral("2D 切片 %1 (彩色图像)").arg(sliceNumber);
        Q_EMIT screenshotStoreRequested(shot, description);
        LogManager::instance()->log(
            LogManager::Info,
            QStringLiteral("[ImageMenuManager] 2D SlicerView彩色图像已暂存为截屏: %1 (%2x%3)")
                .arg(description)
                .arg(shot.width())
                .arg(shot.height()),
            false);
        return;
    }
    QList<short> pixels;
    long long clamped = 0;
    // Fills the list and counts the values that had to be limited to -32768 to 32767. A sample of
    // 40000, for example, arrives as 32767 and counts as one. Limiting does not stop the staging;
    // it is only logged below.
    if (!SliceStaging::greySamples(image, pixels, clamped)) {
        qWarning() << "2D SlicerView: 无法获取数据集";
        return;
    }
    if (clamped > 0)
        LogManager::instance()->log(
            LogManager::Warning,
            QStringLiteral("[ImageMenuManager] %1 samples lie outside the signed 16-bit range "
                           "of staged raw data and were limited to it")
                .arg(clamped),
            false);
    const double windowWidth = view->GetWindowWidth();
    const double windowCenter = view->GetWindowCenter();
    const QString position = image->GetImagePositionPatient();
    const QString orientation = image->GetImageOrientationPatient();
    const QString spacing = SliceStaging::pixelSpacingText(image->spacingy(), image->spacingx());
    const double thickness = image->GetSliceThickness();
    const QString modality = image->GetModality();
    const QString study = image->StudyInstanceUID();
    const QPointer<ImageMenuManager> self(this);
    Q_EMIT rawDataStoreRequested(pixels, width, height, windowWidth, windowCenter, position, orientation,
                                 spacing, thickness, modality, study, QString(),
                                 QStringLiteral("2D 切片 %1 原始数据").arg(sliceNumber));
    if (!self)
        return;
    debugSummary("2D SlicerView", pixels, width, height, windowWidth, windowCenter, &position, &orientation,
                 spacing, thickness, modality, study);
}
