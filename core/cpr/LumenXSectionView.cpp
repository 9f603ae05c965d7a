/*
 * Shows a straightened vessel together with five cross-sections cut around a marker on it, and
 * exports the whole as a picture or as raw pixels. Init stores the sampling and has the lumen view
 * generate its image; the marker position then goes through CenterLinePosChanged, which cuts the
 * sections again. Dragging the marker, stepping from a section and changing the display range end
 * in that same method. Window and activation changes in one child are handed to the composite,
 * which tells sender and siblings apart or blocks signals to avoid echoes. Raw export validates
 * the six images and leaves the assembly to LumenXSectionStitch.
 */
#include "cpr/LumenXSectionView.h"

#include "cpr/CPRAlgorithm.h"
#include "cpr/CprMouse.h"
#include "cpr/DrawLumenViewLinePos.h"
#include "cpr/LumenView.h"
#include "cpr/LumenXSectionStitch.h"
#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/Image2D.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QAction>
#include <QDebug>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QString kDescription = QStringLiteral("短轴+拉直");

// One entry of the window menu. Width and centre travel to onWindowPreset as the x and y of a
// QPoint in the action's data.
struct WindowPreset
{
    const char* name;
    int width;
    int centre;
};

// The order here is the order in the menu; an added row becomes a menu entry without further code.
constexpr WindowPreset kPresets[] = {
    {"默认", 400, 40},   {"头窗", 80, 40},     {"胆管", 350, 80},   {"脊柱", 400, 50},
    {"骨窗", 2000, 400}, {"肺窗", 1500, -600}, {"腹部", 350, 50},   {"肝脏", 150, 60},
    {"心脏", 400, 40},   {"结肠", 350, 50},    {"软组织", 350, 50},
};

} // namespace

LumenXSectionView::LumenXSectionView(QWidget* parent) : CVisualObject(parent)
{
    setWindowFlag(Qt::FramelessWindowHint, true);
    setMouseTracking(true);
    setMinimumSize(1, 1);
    m_lumenView = new LumenView(this);
    m_lumenView->SetZoomEnabled(false);
    // The sections are objects held by this class, not allocated with new. Their destructors run
    // before the QWidget base deletes its children, and they leave the child list by themselves,
    // so the parent set here does not delete them a second time.
    for (XSectionView& xs : m_xsections) {
        xs.setParent(this);
        xs.SetDefaultWidthCenter(int(m_lumenView->GetWindowWidth()), int(m_lumenView->GetWindowCenter()));
    }
    m_linePos = new DrawLumenViewLinePos(m_lumenView);
    m_linePos->SetOwner(m_lumenView);
    // The lumen view's manager gets the marker while this class keeps its own pointer to it; the
    // destructor takes it out of the manager before deleting it.
    m_lumenView->GetDrawObjManager()->PushDrawObject(m_linePos, QStringLiteral("LumenDrawLineObj"));

    connect(m_linePos, &DrawLumenViewLinePos::CenterLinePosChanged, this,
            &LumenXSectionView::CenterLinePosChanged);
    // All six children report to the same slot, which uses sender() to find out which of them
    // changed. It therefore has to be reached by a signal, not by a plain call.
    connect(m_lumenView, &CVisualObject::EmitWindowWiCcChanged, this,
            &LumenXSectionView::OnWindowWiCcChanged);
    for (XSectionView& xs : m_xsections) {
        connect(&xs, &CVisualObject::EmitWindowWiCcChanged, this, &LumenXSectionView::OnWindowWiCcChanged);
        connect(&xs, &CVisualObject::EmitWindowActived, this, &LumenXSectionView::OnChildViewActived);
        connect(&xs, &CVisualObject::EmitLeftmouseDoubleClicked, this,
                &LumenXSectionView::OnChildViewDoubleClicked);
        connect(&xs, &XSectionView::RequestLinePosDelta, this,
                &LumenXSectionView::OnXSectionRequestLinePosDelta);
        connect(&xs, &XSectionView::DisplayRangeChanged, this,
                &LumenXSectionView::OnXSectionDisplayRangeChanged);
        connect(&xs, &XSectionView::RightClickedForMenu, this,
                &LumenXSectionView::OnChildRightClickedForMenu);
    }
    connect(m_lumenView, &CVisualObject::EmitWindowActived, this, &LumenXSectionView::OnChildViewActived);
    connect(m_lumenView, &CVisualObject::EmitLeftmouseDoubleClicked, this,
            &LumenXSectionView::OnChildViewDoubleClicked);
    connect(m_lumenView, &LumenView::RightClickedForMenu, this,
            &LumenXSectionView::OnChildRightClickedForMenu);
    buildMenu();
}

LumenXSectionView::~LumenXSectionView()
{
    // The marker goes first, while the lumen view and its manager still exist; deleting the view
    // earlier would leave no manager to remove it from.
    m_lumenView->GetDrawObjManager()->RemoveDrawObject(m_linePos);
    delete m_linePos;
    m_linePos = nullptr;
    delete m_lumenView;
    m_lumenView = nullptr;
    m_sampling.line.clear();
}

void LumenXSectionView::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->setStyleSheet(GlobalStyles::menuStyle());
    connect(m_menu->addAction(QStringLiteral("导出截屏...")), &QAction::triggered, this,
            &LumenXSectionView::onCaptureScreen);
    connect(m_menu->addAction(QStringLiteral("暂存截屏图像")), &QAction::triggered, this,
            &LumenXSectionView::storeScreenshotToTempStorage);
    connect(m_menu->addAction(QStringLiteral("暂存原始数据")), &QAction::triggered, this,
            &LumenXSectionView::storeRawDataToTempStorage);
    m_windowMenu = m_menu->addMenu(QStringLiteral("窗宽/窗位"));
    m_windowMenu->setStyleSheet(GlobalStyles::menuStyle());
    for (const WindowPreset& preset : kPresets) {
        QAction* action = m_windowMenu->addAction(QString::fromUtf8(preset.name));
        action->setData(QPoint(preset.width, preset.centre));
        connect(action, &QAction::triggered, this, &LumenXSectionView::onWindowPreset);
    }
}

// ---------------------------------------------------------------------------------------------
// Vessel and marker

bool LumenXSectionView::Init(DBVolume* volume, double angle, QList<Point3D>& line, int columnsA, int columnsB,
                             double columnSpacing, double rowSpacing)
{
    // The sampling has to be stored before initFromSampling, which reads nothing but members. A
    // null volume skips SetDBVolume, so the children's datasets stay as they were.
    m_sampling = LumenSampling{volume, angle, line, columnsA, columnsB, columnSpacing, rowSpacing};
    initFromSampling();
    if (volume)
        SetDBVolume(volume);
    return true;
}

// Replaces the line and keeps the volume, angle, column counts and spacings of the last Init, so a
// volume must have been set before for images to appear.
bool LumenXSectionView::Init(QList<Point3D>& line)
{
    m_sampling.line = line;
    initFromSampling();
    return true;
}

// The lumen comes first because the sections take their window and the extension lengths from its
// view. The marker is put in the middle of the extended line: for 100 mm of vessel with 10 mm
// added at both ends, 0.5 is 60 mm along the extended line and 50 mm along the vessel. With
// unequal extensions it is not the middle of the vessel.
void LumenXSectionView::initFromSampling()
{
    m_lumenView->InitLumen(m_sampling);
    fitLumen();
    m_linePos->SetLinePos(0.5f);
    CenterLinePosChanged(m_linePos->GetLinePos(), m_linePos->GetLineDis());
    m_lumenView->repaint();
    for (XSectionView& xs : m_xsections)
        xs.SetWindowWiCc(int(m_lumenView->GetWindowWidth()), int(m_lumenView->GetWindowCenter()));
}

// Generates nothing. The sections use the new volume at the next CenterLinePosChanged, the lumen
// when UpdataImage or Init hands it the sampling.
void LumenXSectionView::SetDBVolume(DBVolume* volume)
{
    m_sampling.volume = volume;
    if (!volume)
        return;
    for (XSectionView& xs : m_xsections)
        xs.SetDataset(volume->GetDataset());
    m_lumenView->SetDataset(volume->GetDataset());
}

// Indices 0 to 4 are the sections, 5 is the lumen, and anything else gives null.
QWidget* LumenXSectionView::GetView(int i)
{
    if (i >= 0 && i < 5)
        return &m_xsections[i];
    return i == 5 ? m_lumenView : nullptr;
}

XSectionView* LumenXSectionView::GetXSectionView(int i)
{
    return i >= 0 && i < 5 ? &m_xsections[i] : nullptr;
}

void LumenXSectionView::fitLumen()
{
    m_lumenView->FitOrDefer();
    m_lumenView->repaint();
}

void LumenXSectionView::SetLayoutMode(LumenXSectionLayoutMode mode)
{
    if (mode == m_layoutMode)
        return;
    m_layoutMode = mode;
    // Has to precede the regeneration and the fit: it sets the vertical flag that decides the
    // lumen's rotation and gives the view the size it is fitted to.
    updateLayout();
    if (m_lumenView->GetCenterLine().size() >= 2) {
        m_lumenView->UpdataImage();
        m_lumenView->FitOrDefer();
    }
    repaint();
}

void LumenXSectionView::SetLinePos(float pos)
{
    if (!m_linePos)
        return;
    m_linePos->SetLinePos(pos);
    // The position is read back from the marker, so the sections are cut at the value it holds and
    // not at the one asked for.
    CenterLinePosChanged(m_linePos->GetLinePos(), m_linePos->GetLineDis());
    m_lumenView->repaint();
}

float LumenXSectionView::GetLinePos() const
{
    return m_linePos ? m_linePos->GetLinePos() : -1.0f;
}

void LumenXSectionView::SetAngle(double angle)
{
    // Kept here as given, since UpdataImage passes m_sampling to InitLumen; the lumen view wraps
    // its own copy. With the lumen at 10 degrees, 370 wraps to 10, nothing changes there, and the
    // call below regenerates. With the lumen at 0, the same 370 is a change and the view
    // regenerates by itself.
    m_sampling.angle = angle;
    // The lumen is regenerated once either way: by its own angle change, or here.
    const double before = m_lumenView->GetAngle();
    m_lumenView->SetAngle(angle);
    if (m_lumenView->GetAngle() == before)
        m_lumenView->UpdataImage();
}

// Unlike initFromSampling this leaves the marker where it is, and cuts the sections again at that
// position.
void LumenXSectionView::UpdataImage()
{
    m_lumenView->InitLumen(m_sampling);
    fitLumen();
    CenterLinePosChanged(m_linePos->GetLinePos(), m_linePos->GetLineDis());
    m_lumenView->repaint();
}

// c is the marker's fraction of the extended line and d the step between neighbouring sections.
// Without a volume or two points it returns before the signal at the end.
void LumenXSectionView::CenterLinePosChanged(float c, float d)
{
    if (!m_sampling.volume || m_sampling.line.size() < 2)
        return;
    const int ww = int(m_lumenView->GetWindowWidth());
    const int wc = int(m_lumenView->GetWindowCenter());
    // The line is prolonged just as for the lumen image, with the lengths held by the lumen view;
    // otherwise the same fraction would mean different places in the lumen and in the sections.
    QList<Point3D> extended;
    const double e1 = m_lumenView->GetStartExtension(), e2 = m_lumenView->GetEndExtension();
    if (e1 > 0.0 || e2 > 0.0)
        CPRAlgorithm::ExtendCenterline(m_sampling.line, m_sampling.rowSpacing, e1, e2, extended);
    else
        extended = m_sampling.line;
    const float positions[5] = {c - 2 * d, c - d, c, c + d, c + 2 * d};
    // One spacing serves all five and is read from the first section, which relies on
    // OnXSectionDisplayRangeChanged keeping their ranges equal.
    const double spacing = m_xsections[0].GetDisplayRange() / kSectionSize;
    for (int i = 0; i < 5; ++i) {
        // With c = 0.05 and d = 0.05 the first position is -0.05: that section is skipped and
        // keeps its former image. Written as a negation, the test also skips NaN.
        if (!(positions[i] >= 0.0f && positions[i] <= 1.0f))
            continue;
        XSectionView& xs = m_xsections[i];
        xs.SetDefaultWidthCenter(ww, wc);
        // Zoom, spacing and whether an image was there are read now, because SetImage and
        // FitWindow below replace the state they describe.
        const double oldZoom = xs.GetZoom();
        const double oldSpacing = xs.GetPixelSpacingX();
        const bool shown = xs.GetImage() != nullptr;
        double centre[3];
        Image2D* image = CPRAlgorithm::GenerateXSectionImage(m_sampling.volume, extended, positions[i],
                                                             kSectionSize, spacing, centre);
        if (!image)
            continue;
        // Painting is held back until image and zoom are both final, so the passing state after
        // FitWindow is not seen.
        xs.setUpdatesEnabled(false);
        xs.SetImage(image, false);
        xs.FitWindow();
        // A millimetre keeps its size on screen.
        if (shown)
            xs.SetZoomCentred(oldSpacing * oldZoom / spacing);
        xs.setUpdatesEnabled(true);
        xs.repaint();
        // The middle section sits at the marker, and its centre is what CenterLinePosMoved
        // reports. If that section was skipped, the signal carries the centre stored last.
        if (i == 2)
            std::copy(centre, centre + 3, m_centre);
    }
    Q_EMIT CenterLinePosMoved(m_centre);
}

void LumenXSectionView::OnXSectionRequestLinePosDelta(float delta)
{
    if (!m_linePos)
        return;
    float low = 0.0f, high = 1.0f;
    // Stepping stops at the ends of the vessel itself. With 100 mm of line and 10 mm added at both
    // ends the range is about 0.083 to 0.917, so 0.9 + 0.05 ends at 0.917. The outer sections may
    // still lie in the extensions.
    m_lumenView->GetValidLinePosRange(low, high);
    const float pos = std::min(std::max(m_linePos->GetLinePos() + delta, low), high);
    m_linePos->SetLinePos(pos);
    CenterLinePosChanged(m_linePos->GetLinePos(), m_linePos->GetLineDis());
    m_lumenView->repaint();
}

void LumenXSectionView::OnXSectionDisplayRangeChanged(double rangeSize)
{
    QObject* origin = sender();
    for (XSectionView& xs : m_xsections) {
        if (&xs == origin)
            continue;
        // Without the block a sibling could report its new range back to this slot. The former
        // state is put back, so a block set elsewhere survives, and the sections are cut once
        // after the loop instead of once per sibling.
        const bool blocked = xs.blockSignals(true);
        xs.SetDisplayRange(rangeSize);
        xs.blockSignals(blocked);
    }
    CenterLinePosChanged(m_linePos->GetLinePos(), m_linePos->GetLineDis());
}

// ---------------------------------------------------------------------------------------------
// Window, zoom and activation

void LumenXSectionView::OnWindowWiCcChanged(int Wi, int Cc)
{
    // The view that reported the change already has the values and is left out. Outside views hear
    // of it only while linking is on; the children are kept alike either way.
    QObject* origin = sender();
    if (m_lumenView != origin)
        m_lumenView->SetWindowWiCc(Wi, Cc);
    for (XSectionView& xs : m_xsections)
        if (&xs != origin)
            xs.SetWindowWiCc(Wi, Cc);
    if (IsLinkWiCcChanged())
        Q_EMIT EmitWindowWiCcChanged(Wi, Cc);
}

void LumenXSectionView::OnZoomAndOffsetChanged(double zoom, QPoint offset)
{
    QObject* origin = sender();
    for (XSectionView& xs : m_xsections) {
        if (&xs == origin)
            continue;
        xs.SetZoom(zoom);
        xs.SetOffset(offset);
        xs.repaint();
    }
}

// The way in for a window changed elsewhere, ignored while linking is off. It passes the values
// down and does not emit EmitWindowWiCcChanged itself.
void LumenXSectionView::ViewWiCcChanged(int ww, int wc)
{
    if (!IsLinkWiCcChanged())
        return;
    m_lumenView->ViewWiCcChanged(ww, wc);
    for (XSectionView& xs : m_xsections)
        xs.ViewWiCcChanged(ww, wc);
    UpdataImageWwCc();
}

bool LumenXSectionView::UpdataImageWwCc()
{
    m_lumenView->UpdataImageWwCc();
    for (XSectionView& xs : m_xsections)
        xs.UpdataImageWwCc();
    return true;
}

void LumenXSectionView::onWindowPreset()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QPoint pair = action->data().toPoint();
    m_lumenView->SetWindowWiCc(pair.x(), pair.y());
    for (XSectionView& xs : m_xsections)
        xs.SetWindowWiCc(pair.x(), pair.y());
    UpdataImageWwCc();
    if (IsLinkWiCcChanged())
        Q_EMIT EmitWindowWiCcChanged(pair.x(), pair.y());
}

void LumenXSectionView::SetActived(bool active)
{
    m_actived = active;
    // A child's EmitWindowActived leads to OnChildViewActived, which emits for the composite. With
    // the children blocked, activation is announced once, by the emit below.
    const bool lumenBlocked = m_lumenView->blockSignals(true);
    m_lumenView->SetActived(active);
    m_lumenView->blockSignals(lumenBlocked);
    for (XSectionView& xs : m_xsections) {
        const bool blocked = xs.blockSignals(true);
        xs.SetActived(active);
        xs.blockSignals(blocked);
    }
    if (active)
        Q_EMIT EmitWindowActived();
    repaint();
}

void LumenXSectionView::OnChildViewActived()
{
    // A further click in an active composite is not announced again. The flag is set directly
    // because SetActived would also activate the siblings.
    if (IsActived())
        return;
    m_actived = true;
    repaint();
    Q_EMIT EmitWindowActived();
}

void LumenXSectionView::OnChildViewDoubleClicked()
{
    Q_EMIT EmitLeftmouseDoubleClicked();
}

void LumenXSectionView::SetShowTitle(bool show)
{
    m_lumenView->SetShowTitle(show);
    for (XSectionView& xs : m_xsections)
        xs.SetShowTitle(show);
}

void LumenXSectionView::SetInteractionType(WindowInteractionType type)
{
    CVisualObject::SetInteractionType(type);
    m_lumenView->SetInteractionType(type);
    for (XSectionView& xs : m_xsections)
        xs.SetInteractionType(type);
}

// ---------------------------------------------------------------------------------------------
// Layout, painting and the menu

void LumenXSectionView::updateLayout()
{
    if (!m_lumenView)
        return;
    const int w = width(), h = height();
    const bool vertical = m_layoutMode == LumenXSectionLayout_Vertical;
    m_lumenView->SetVertical(vertical);
    m_linePos->SetVertical(vertical);
    for (XSectionView& xs : m_xsections)
        xs.SetDragVertical(vertical);
    if (!vertical) {
        m_lumenView->setGeometry(1, int(0.4 * h), w - 2, int(0.6 * h) - 2);
        for (int k = 0; k < 5; ++k)
            m_xsections[k].setGeometry(1 + k * (w / 5), 1, w / 5, int(0.4 * h));
    } else {
        // For 1000 × 500, left is 700: the lumen takes 698 × 498 at (1, 1), and the sections are
        // 299 × 99 at x = 700 and y = 1, 101, 201, 301 and 401. The pixel left free at the edge
        // shows the frame from paintEvent, which children would cover.
        const int left = int(0.7 * w);
        m_lumenView->setGeometry(1, 1, left - 2, h - 2);
        for (int k = 0; k < 5; ++k)
            m_xsections[k].setGeometry(left, 1 + k * (h / 5), w - left - 1, h / 5 - 1);
    }
}

void LumenXSectionView::resizeEvent(QResizeEvent* event)
{
    // This also resizes the lumen view, which lets a fit that FitOrDefer had put off take place.
    updateLayout();
    CVisualObject::resizeEvent(event);
}

void LumenXSectionView::paintEvent(QPaintEvent* event)
{
    CVisualObject::paintEvent(event);
    if (!IsActived())
        return;
    QPainter painter(this);
    painter.setPen(QPen(QColor(57, 125, 220), 1));
    // A one-pixel pen draws the right and bottom lines at x + width and y + height, hence the -1
    // to keep them inside the widget.
    painter.drawRect(QRect(0, 0, width() - 1, height() - 1));
}

void LumenXSectionView::mousePressEvent(QMouseEvent* event)
{
    m_rightClick.press(event);
    CVisualObject::mousePressEvent(event);
}

void LumenXSectionView::mouseReleaseEvent(QMouseEvent* event)
{
    // popup returns at once, unlike exec, so the base class still gets the release while the menu
    // is open.
    if (m_rightClick.released(event) && m_menu)
        m_menu->popup(event->globalPosition().toPoint());
    CVisualObject::mouseReleaseEvent(event);
}

void LumenXSectionView::OnChildRightClickedForMenu(QPoint globalPos)
{
    if (m_menu)
        m_menu->popup(globalPos);
}

// ---------------------------------------------------------------------------------------------
// Export and staging

bool LumenXSectionView::SaveScreenshot(const QString& path)
{
    const QPixmap shot = grab();
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target at commit, so an existing
    // picture survives a failed save. The order matters: commit is reached only after the PNG was
    // written in full.
    const bool saved = file.open(QIODevice::WriteOnly) && shot.save(&file, "PNG") && file.commit();
    if (!saved) {
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("[LumenXSectionView] Screenshot not saved to %1: %2")
                                        .arg(path, file.errorString()),
                                    false);
        QMessageBox::warning(this, QStringLiteral("导出截屏"), QStringLiteral("截屏保存失败: %1").arg(path));
    }
    return saved;
}

void LumenXSectionView::onCaptureScreen()
{
    QFileDialog dialog(this, QStringLiteral("保存截屏"), QString(), QStringLiteral("PNG图像 (*.png)"));
    // Native dialogs ignore Qt style sheets, so the style set below needs Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(QStringLiteral("screenshot.png"));
    dialog.setStyleSheet(GlobalStyles::fileDialogStyle());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    if (!path.isEmpty())
        SaveScreenshot(path);
}

void LumenXSectionView::stageScreenshotNow(bool reactivate)
{
    // Grabbed before reactivation, which would bring the frame back; the composite is active again
    // by the time the picture is handed out.
    const QImage image = grab().toImage();
    if (reactivate) {
        SetActived(true);
        repaint();
    }
    Q_EMIT screenshotStoreRequested(image, kDescription);
    LogManager::instance()->log(LogManager::Info,
                                QStringLiteral("[LumenXSectionView] 短轴+拉直截图已暂存: %1 (%2x%3)")
                                    .arg(kDescription)
                                    .arg(image.width())
                                    .arg(image.height()),
                                false);
}

void LumenXSectionView::storeScreenshotToTempStorage()
{
    // An inactive composite draws no frame, so it can be grabbed at once.
    if (!IsActived()) {
        stageScreenshotNow(false);
        return;
    }
    // The blue frame of the active view is not part of the picture. The timer dies with the
    // composite, so a composite destroyed meanwhile stages nothing.
    SetActived(false);
    repaint();
    QTimer::singleShot(50, this, [this] { stageScreenshotNow(true); });
}

void LumenXSectionView::storeRawDataToTempStorage()
{
    if (!m_lumenView) {
        qWarning() << "短轴+拉直: 拉直视图不存在";
        return;
    }
    const CurveImage* lumen = m_lumenView->GetLumenImage();
    if (!lumen) {
        qWarning() << "短轴+拉直: 无法获取拉直图像";
        return;
    }
    // Establishes what Stitch requires of its caller. The negated comparisons also reject NaN
    // spacings.
    if (!lumen->pixels || lumen->width < 1 || lumen->height < 1 || !(lumen->columnSpacing > 0.0) ||
        !(lumen->rowSpacing > 0.0)) {
        qWarning() << "短轴+拉直: 拉直图像数据无效";
        return;
    }
    LumenXSectionStitch::Input input;
    // The input points into the views' own images without copying. Stitch runs to its end before
    // control returns to the event loop, so they are not replaced meanwhile.
    input.lumen = {lumen->pixels, lumen->width, lumen->height};
    input.columnSpacing = lumen->columnSpacing;
    input.rowSpacing = lumen->rowSpacing;
    // Stitch takes 0 as horizontal and anything else as vertical, so the enum's numeric values
    // have to agree with that.
    input.mode = int(m_layoutMode);
    for (int k = 0; k < 5; ++k) {
        const Image2D* image = m_xsections[k].GetImage();
        // One missing section ends the export with nothing staged, as the frame needs all five. A
        // section whose position has so far been off the line can be the cause.
        if (!image) {
            qWarning() << "短轴+拉直: 横截面" << k << "图像不存在";
            return;
        }
        if (!image->pixels || image->width < 1 || image->height < 1 || !(image->spacingX > 0.0)) {
            qWarning() << "短轴+拉直: 横截面" << k << "数据无效";
            return;
        }
        input.sections[k] = {image->pixels, image->width, image->height};
        // One spacing is enough because Stitch scales rows and columns of a section by the same
        // factor.
        input.sectionSpacing[k] = image->spacingX;
    }
    const LumenXSectionStitch::Frame frame = LumenXSectionStitch::Stitch(input);
    qDebug() << "短轴+拉直: 目标spacing=" << input.columnSpacing;
    qDebug() << "短轴+拉直: 横截面spacing=" << input.sectionSpacing[0] << ", 缩放比例=" << frame.scale[0];
    qDebug() << "短轴+拉直: 原始横截面尺寸=" << input.sections[0].width << "x" << input.sections[0].height;
    qDebug() << "短轴+拉直: 缩放后横截面尺寸=" << frame.scaledWidth[0] << "x" << frame.scaledHeight[0];
    qDebug() << "短轴+拉直: spacingX=" << input.columnSpacing << ", spacingY=" << input.rowSpacing;
    qDebug() << "短轴+拉直: PixelSpacing=" << frame.pixelSpacing << " (格式:Y\\X)";
    qDebug() << "短轴+拉直: 布局模式=" << (m_layoutMode == LumenXSectionLayout_Horizontal ? "横向" : "竖向");
    qDebug() << "短轴+拉直: 拉直显示方向=" << (m_lumenView->IsVertical() ? "竖向(旋转90度)" : "横向(不旋转)");
    qDebug() << "短轴+拉直: 拼接尺寸=" << frame.width << "x" << frame.height;
    if (frame.lumenResampled)
        qDebug() << "短轴+拉直: 拉直图像行距" << input.rowSpacing << "重采样为" << input.columnSpacing;
    DBDataset* dataset = m_sampling.volume ? m_sampling.volume->GetDataset() : nullptr;
    const double ww = m_lumenView->GetWindowWidth(), wc = m_lumenView->GetWindowCenter();
    // The pixels go out without a window applied; ww and wc travel beside them for display.
    // Without a dataset the modality and study fields are empty strings.
    Q_EMIT rawDataStoreRequested(frame.pixels, frame.width, frame.height, ww, wc, QString(), QString(),
                                 frame.pixelSpacing, 0.0, dataset ? dataset->GetModality() : QString(),
                                 dataset ? dataset->StudyInstanceUID() : QString(), QString(),
                                 QStringLiteral("短轴+拉直 原始数据 (5横截面+拉直)"));
    qDebug() << "短轴+拉直: 暂存原始数据信号已发送";
    qDebug() << "  - 拼接后尺寸:" << frame.width << "x" << frame.height;
    qDebug() << "  - 数据大小:" << frame.width * frame.height << "个short";
    qDebug() << "  - 窗宽/窗位:" << ww << "/" << wc;
    qDebug() << "  - 拉直视图:" << lumen->width << "x" << lumen->height;
    qDebug() << "  - 横截面区域高度(缩放后):" << frame.maxHeight;
}
