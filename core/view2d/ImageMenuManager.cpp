#include "ImageMenuManager.h"

#include "CVisualObject.h"
#include "ColorLUT.h"
#include "ImageFilterKernel.h"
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

ImageMenuManager::ImageMenuManager(QObject* parent)
{
    setParent(parent);
    if (kindOf(parent) != ViewKind::None) {
        m_menu = new QMenu(static_cast<QWidget*>(parent));
        m_menu->setStyleSheet(GlobalStyles::menuStyle());
    }
    setupWindowPresets();
}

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

ImageMenuManager::ViewKind ImageMenuManager::kindOf(const QObject* object)
{
    if (!object)
        return ViewKind::None;
    if (qobject_cast<const SlicerView*>(object))
        return ViewKind::Slice2D;
    // The MPR, CPR and 3D views live in other parts of the library; they are told by class name.
    if (object->inherits("MPRView"))
        return ViewKind::Mpr;
    if (object->inherits("CPRView"))
        return ViewKind::Cpr;
    if (object->inherits("View3DWidget"))
        return ViewKind::View3D;
    return ViewKind::None;
}

ImageMenuManager::ViewKind ImageMenuManager::parentKind() const
{
    return kindOf(parent());
}

QWidget* ImageMenuManager::parentView() const
{
    return qobject_cast<QWidget*>(parent());
}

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
    for (QAction* action : std::as_const(m_presetActions)) {
        if (m_presetsMenu)
            m_presetsMenu->removeAction(action);
        delete action;
    }
    m_presetActions.clear();

    m_windowPresets = {
        {QStringLiteral("默认"), 400, 40},    {QStringLiteral("头窗"), 80, 40},     {QStringLiteral("胆管"), 350, 80},
        {QStringLiteral("脊柱"), 400, 50},    {QStringLiteral("骨窗"), 2000, 400},  {QStringLiteral("肺窗"), 1500, -600},
        {QStringLiteral("腹部"), 350, 50},    {QStringLiteral("肝脏"), 150, 60},    {QStringLiteral("心脏"), 400, 40},
        {QStringLiteral("结肠"), 350, 50},    {QStringLiteral("软组织"), 350, 50},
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
    if (m_menu && !m_menu->actions().contains(m_presetsMenu->menuAction()))
        m_menu->addMenu(m_presetsMenu);
}

void ImageMenuManager::SetMenuTypeToImage2D()
{
    SetMenuSaveScreenshot(true);
    if (parentKind() == ViewKind::Slice2D && m_menu && !m_dicomInfoAction) {
        m_dicomInfoAction = newAction(QStringLiteral("DICOM信息"), &ImageMenuManager::showDicomInfo);
        m_menu->addAction(m_dicomInfoAction);
    }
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
    if (parentKind() == ViewKind::View3D) {
        if (!m_saveScreenshotAction)
            m_saveScreenshotAction = newAction(QStringLiteral("导出截屏..."), &ImageMenuManager::captureScreen);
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

void ImageMenuManager::SetMenuTypeToFilm()
{
    SetMenuSaveScreenshot(false);
}

void ImageMenuManager::SetMenuSaveScreenshot(bool show)
{
    if (!m_menu) {
        qWarning("ImageMenuManager::SetMenuSaveScreenshot: m_menu is null");
        return;
    }
    auto appendOnce = [this](QAction* action) {
        if (action && !m_menu->actions().contains(action))
            m_menu->addAction(action);
    };
    if (!show) {
        if (m_saveScreenshotAction) {
            m_menu->removeAction(m_saveScreenshotAction);
            disconnect(m_saveScreenshotAction, &QAction::triggered, this, &ImageMenuManager::captureScreen);
        }
        return;
    }
    if (m_saveScreenshotAction) {
        // Shown again after being hidden: the entry works again.
        connect(m_saveScreenshotAction, &QAction::triggered, this, &ImageMenuManager::captureScreen,
                Qt::UniqueConnection);
        appendOnce(m_saveScreenshotAction);
        appendOnce(m_storeScreenshotAction);
        appendOnce(m_storeRawDataAction);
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
        if (parentKind() != ViewKind::Slice2D && before && m_menu->actions().contains(before))
            m_menu->insertAction(before, m_saveScreenshotAction);
        else
            m_menu->addAction(m_saveScreenshotAction);
        if (!m_storeScreenshotAction)
            m_storeScreenshotAction =
                newAction(QStringLiteral("暂存截屏图像"), &ImageMenuManager::storeScreenshotToTempStorage);
        appendOnce(m_storeScreenshotAction);
        if (!m_storeRawDataAction)
            m_storeRawDataAction = newAction(QStringLiteral("暂存原始数据"), &ImageMenuManager::storeRawDataToTempStorage);
        appendOnce(m_storeRawDataAction);
        break;
    }
    case ViewKind::None:
        break;
    }
}

void ImageMenuManager::SetMenuStoreScreenshot(bool show)
{
    if (!m_menu) {
        qWarning("ImageMenuManager::SetMenuStoreScreenshot: m_menu is null");
        return;
    }
    if (!show) {
        if (m_storeScreenshotAction)
            m_menu->removeAction(m_storeScreenshotAction);
        return;
    }
    if (!m_storeScreenshotAction) {
        qWarning("ImageMenuManager::SetMenuStoreScreenshot: m_storeScreenshotAction is null");
        return;
    }
    if (!m_menu->actions().contains(m_storeScreenshotAction))
        m_menu->addAction(m_storeScreenshotAction);
}

void ImageMenuManager::SetMenuResetView(bool show)
{
    if (!m_menu) {
        qWarning("ImageMenuManager::SetMenuResetView: m_menu is null");
        return;
    }
    if (!show) {
        if (m_resetViewAction)
            m_menu->removeAction(m_resetViewAction);
        return;
    }
    if (!m_resetViewAction) {
        if (parentKind() != ViewKind::View3D)
            return;
        m_resetViewAction = newAction(QStringLiteral("恢复默认"), &ImageMenuManager::resetView);
    }
    if (!m_menu->actions().contains(m_resetViewAction))
        m_menu->addAction(m_resetViewAction);
}

void ImageMenuManager::setupFilterMenu()
{
    if (parentKind() != ViewKind::Slice2D || !m_menu || m_filterMenu)
        return;
    m_filterMenu = new QMenu(QStringLiteral("图像滤波"), parentView());
    m_filterMenu->setStyleSheet(GlobalStyles::menuStyle());
    m_menu->addMenu(m_filterMenu);
    for (const ImageFilterKernel& kernel : ImageFilterKernel::getAllFilters()) {
        QAction* action = newAction(kernel.name(), &ImageMenuManager::onFilterSelected);
        action->setData(int(kernel.type()));
        m_filterMenu->addAction(action);
        m_filterActions.append(action);
    }
}

void ImageMenuManager::setupColorLUTMenu()
{
    if (parentKind() != ViewKind::Slice2D || !m_menu || m_colorMenu)
        return;
    QWidget* view = parentView();
    m_colorMenu = new QMenu(QStringLiteral("颜色映射"), view);
    m_colorMenu->setStyleSheet(GlobalStyles::menuStyle());
    m_menu->addMenu(m_colorMenu);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    const int previewWidth = int(80 * ratio);
    const int previewHeight = int(16 * ratio);
    for (const ColorLUT& lut : ColorLUT::getAllLUTs()) {
        auto* action = new QWidgetAction(view);
        action->setData(int(lut.type()));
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

bool ImageMenuManager::mousePressEvent(QWidget*, QMouseEvent* event)
{
    if (event && event->button() == Qt::RightButton) {
        const QPoint p = event->position().toPoint();
        m_rightPressX = p.x();
        m_rightPressY = p.y();
    }
    return true;
}

bool ImageMenuManager::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event || event->button() != Qt::RightButton)
        return true;
    const QPoint p = event->position().toPoint();
    if (std::abs(p.x() - m_rightPressX) <= 2 && std::abs(p.y() - m_rightPressY) <= 2 &&
        kindOf(widget) != ViewKind::None)
        show_menu(QCursor::pos());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Entries

void ImageMenuManager::windowWWWCC()
{
    const int index = m_presetActions.indexOf(qobject_cast<QAction*>(sender()));
    if (index < 0 || index >= m_windowPresets.size())
        return;
    const WindowPreset& preset = m_windowPresets.at(index);
    switch (parentKind()) {
    case ViewKind::Slice2D: {
        auto* view = static_cast<SlicerView*>(parent());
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
    default:
        break;
    }
}

void ImageMenuManager::onFilterSelected()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || parentKind() != ViewKind::Slice2D)
        return;
    auto* view = static_cast<SlicerView*>(parent());
    const int id = action->data().toInt();
    view->SetFilterKernel(ImageFilterKernel::FilterType(id));
    if (DBDataset* dataset = view->GetCurrentDataset()) {
        dataset->filterType = id;
        dataset->hasFilterType = true;
    }
}

void ImageMenuManager::onColorLUTSelected()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || parentKind() != ViewKind::Slice2D)
        return;
    auto* view = static_cast<SlicerView*>(parent());
    const int id = action->data().toInt();
    view->SetColorLUT(ColorLUT::LUTType(id));
    if (DBDataset* dataset = view->GetCurrentDataset()) {
        dataset->lutType = id;
        dataset->hasLutType = true;
    }
}

void ImageMenuManager::resetView()
{
    if (auto* view = qobject_cast<CVisualObject*>(parent()))
        view->ResetView();
}

void ImageMenuManager::showDicomInfo()
{
    // The tag table dialog attaches here.
}

void ImageMenuManager::captureScreen()
{
    QWidget* view = parentView();
    const ViewKind kind = parentKind();
    if (!view || kind == ViewKind::None)
        return;

    auto saveWithDialog = [](QWidget* owner, const QPixmap& shot) {
        QFileDialog dialog(owner, QStringLiteral("保存截屏"), QString(), QStringLiteral("PNG图像 (*.png)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("png"));
        dialog.selectFile(QStringLiteral("screenshot.png"));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setStyleSheet(GlobalStyles::fileDialogStyle());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        const QString file = dialog.selectedFiles().constFirst();
        if (file.isEmpty())
            return;
        if (!shot.save(file, "png")) {
            LogManager::instance()->log(LogManager::Error,
                                        QStringLiteral("[ImageMenuManager] Saving the screenshot to %1 failed").arg(file),
                                        false);
            QMessageBox::warning(owner, QStringLiteral("保存截屏"), QStringLiteral("截屏保存失败: %1").arg(file));
        }
    };

    if (kind != ViewKind::View3D) {
        saveWithDialog(view, view->grab());
        return;
    }
    // The 3D view renders into its own framebuffer: grab the view itself (never the desktop,
    // which would take in whatever overlaps it) once the menu has gone, without the outermost
    // pixel on every side.
    if (m_menu)
        m_menu->hide();
    QTimer::singleShot(350, view, [view, saveWithDialog]() {
        const QPixmap full = view->grab();
        if (full.width() <= 2 || full.height() <= 2)
            return;
        const int border = qMax(1, qRound(full.devicePixelRatio()));
        const QRect inner{border, border, full.width() - 2 * border, full.height() - 2 * border};
        saveWithDialog(view, full.copy(inner));
    });
}

void ImageMenuManager::storeScreenshotToTempStorage()
{
    // Staging of screenshots attaches here.
}

void ImageMenuManager::storeRawDataToTempStorage()
{
    // Staging of raw slices attaches here.
}
