/*
 * Lets the user draw a freehand lasso on the 3D view and cuts the view's mask with it. A left
 * press starts the point list, moves extend it and paintGL outlines it; the left release passes it
 * to cut, then dismiss takes the object off the view and schedules its deletion, so one object
 * serves one lasso. cut gathers the camera, viewport and voxel geometry on the calling thread and
 * changes the voxels inside the view's EditMask, together with the undo step. Either the view or
 * this object may disappear during that call.
 */
#include "AnalogScalpelObj.h"
#include "MaskImageSupport.h"

#include "ScalpelCut.h"

#include "data/DBVolume.h"
#include "view2d/DrawObjManager.h"
#include "view3d/MaskUndoRedoManager.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QCursor>
#include <QDebug>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <cmath>
#include <limits>
#include <utility>

namespace {

QCursor knifeCursor()
{
    // Qt reads ICO files through an image format plugin that may not be installed, hence the PNG;
    // if no picture loads, the cross cursor stands in. The hot spot is pixel (3, 4) of the
    // picture.
    const bool icoReadable = QImageReader::supportedImageFormats().contains("ico");
    QPixmap pixmap(icoReadable ? QStringLiteral(":/new/prefix1/image/knife.ico")
                               : QStringLiteral(":/new/prefix1/image/knife.png"));
    if (pixmap.isNull())
        pixmap.load(QStringLiteral(":/new/prefix1/image/knife.png"));
    return pixmap.isNull() ? QCursor(Qt::CrossCursor) : QCursor(pixmap, 3, 4);
}

} // namespace

AnalogScalpelObj::AnalogScalpelObj() = default;

AnalogScalpelObj::~AnalogScalpelObj() = default;

void AnalogScalpelObj::setViewWidget(View3DWidget* view)
{
    m_view = view;
    if (m_view)
        m_view->setCursor(knifeCursor());
}

View3DWidget* AnalogScalpelObj::viewWidget() const
{
    return m_view;
}

void AnalogScalpelObj::setDeleteMode(bool deleteInside)
{
    m_deleteMode = deleteInside;
}

bool AnalogScalpelObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (event->button() == Qt::RightButton) {
        if (!m_view)
            return true;
        // A right press abandons the lasso: it is emptied before dismiss redraws the view, and
        // nothing is cut.
        m_drawing = false;
        m_lasso.clear();
        dismiss();
        return false;
    }
    if (event->button() != Qt::LeftButton)
        return true;
    m_drawing = true;
    m_lasso.clear();
    m_lasso.push_back(event->position().toPoint());
    return false;
}

bool AnalogScalpelObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (m_drawing) {
        m_lasso.push_back(event->position().toPoint());
        if (m_view)
            m_view->updateVTK();
    }
    return true;
}

bool AnalogScalpelObj::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (event->button() != Qt::LeftButton)
        return true;
    const bool wasDrawing = m_drawing;
    // Cleared before the cut, so that mouse moves served while it runs add no points.
    m_drawing = false;
    if (!m_view)
        return true;
    // A study's cut serves events while it runs: this object may be gone after it.
    const QPointer<AnalogScalpelObj> alive(this);
    // The points are moved out of the member into a temporary that lives until cut returns, even
    // if this object does not. With m_lasso empty, paintGL draws no outline in the meantime.
    if (wasDrawing)
        cut(std::vector<QPoint>(std::exchange(m_lasso, {})));
    // No member may be touched once the object is gone, not even to dismiss it.
    if (!alive)
        return false;
    m_lasso.clear();
    dismiss();
    return false;
}

bool AnalogScalpelObj::paintEvent(QWidget* widget, QPaintEvent* event)
{
    Q_UNUSED(widget);
    Q_UNUSED(event);
    return false;
}

bool AnalogScalpelObj::paintGL(QWidget* widget)
{
    if (!widget || m_lasso.size() < 2)
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 255), 1));
    painter.setBrush(Qt::NoBrush);
    // drawPolygon joins the last point to the first, the same closing edge that rasterizeLasso
    // adds, so the outline shows the area to be cut.
    painter.drawPolygon(m_lasso.data(), int(m_lasso.size()));
    return true;
}

void AnalogScalpelObj::dismiss()
{
    if (m_view) {
        if (DrawObjManager* objects = m_view->GetDrawObjManager()) {
            // Another object may have become the top one; only this object's own claim is
            // withdrawn.
            if (objects->GetTopDrawObject() == this)
                objects->SetTopDrawObject(nullptr);
            objects->RemoveDrawObject(this);
        }
        m_view->updateVTK();
        m_view->setCursor(Qt::ArrowCursor);
        if (View3DWidgetBase* render = m_view->GetRenderWidget())
            render->setCursor(Qt::ArrowCursor);
    }
    // Deletion waits for the event loop because dismiss is called from this object's own mouse
    // handlers, which still have to return.
    deleteLater();
}

qint64 AnalogScalpelObj::cut(const std::vector<QPoint>& lasso)
{
    if (!m_view || lasso.size() < 2)
        return 0;
    vtkImageData* mask = m_view->GetMask();
    View3DWidgetBase* render = m_view->GetRenderWidget();
    // cutMaskByLasso walks the mask as one byte per voxel, so any other scalar type or component
    // count is refused.
    if (!mask || !render || !mask->GetPointData() || !mask->GetPointData()->GetScalars() ||
        mask->GetScalarType() != VTK_UNSIGNED_CHAR || mask->GetNumberOfScalarComponents() != 1)
        return 0;
    vtkRenderer* renderer = render->GetRenderer();
    vtkCamera* camera = renderer ? renderer->GetActiveCamera() : nullptr;
    DBVolume* volume = render->GetDBVolume();
    vtkRenderWindow* window = renderer ? renderer->GetRenderWindow() : nullptr;
    if (!camera || !volume || !window)
        return 0;
    const double ratio = render->devicePixelRatioF();
    // Lasso points are widget pixels, the raster physical ones: at a ratio of 1.5 a widget 400
    // wide gives 600 columns, and point (100, 40) becomes (150, 60).
    const int rasterWidth = int(std::lround(render->width() * ratio));
    const int rasterHeight = int(std::lround(render->height() * ratio));
    const std::vector<std::uint8_t> raster = rasterizeLasso(lasso, ratio, rasterWidth, rasterHeight);

    const int* windowSize = window->GetSize();
    if (raster.empty() || windowSize[0] < 1 || windowSize[1] < 1)
        return 0;
    double projection[16];
    vtkMatrix4x4::DeepCopy(projection,
                           camera->GetCompositeProjectionTransformMatrix(renderer->GetTiledAspectRatio(), -1, 1));
    const double indexPoints[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double patient[4][3];
    for (int p = 0; p < 4; ++p)
        volume->IndexToDevice(indexPoints[p], patient[p]);
    // The step along each index axis is the difference between the positions of voxels one apart:
    // if voxel 0 lies at (10, 20, 30) and its i neighbour at (10.5, 20, 30), the i step is (0.5,
    // 0, 0).
    double axes[3][3];
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
            axes[a][c] = patient[a + 1][c] - patient[0][c];
    double viewport[4];
    renderer->GetViewport(viewport);
    // VTK gives the viewport as fractions of the window (xmin, ymin, xmax, ymax). In an
    // 800-pixel-wide window, 0.5 to 1 becomes left 400, width 400.
    const ScalpelProjection screen = ScalpelProjection::make(
        projection, patient[0], axes[0], axes[1], axes[2], windowSize[0] * viewport[0], windowSize[1] * viewport[1],
        windowSize[0] * (viewport[2] - viewport[0]), windowSize[1] * (viewport[3] - viewport[1]));
    // The cut projects every set voxel: for a study, a pass of the whole mask, run where the view
    // runs such passes (off this thread while it serves events); the step is recorded there.
    const bool deleteInside = m_deleteMode;
    qint64 cleared = 0;
    const QPointer<View3DWidget> view(m_view);
    const bool cut = view->EditMask([&](unsigned char* voxels, const int grid[3], DeltaMaskRecord& step) {
        const qint64 n = qint64(grid[0]) * grid[1] * grid[2];
        // RecordDifferences is given the count as an int, so a larger grid is refused before any
        // voxel changes: 1290 cubed still fits, 1291 cubed does not.
        if (n > std::numeric_limits<int>::max())
            return false;
        const maskforge::VoxelsBefore before(voxels, n);
        if (!before.data())
            return false; // no memory for the undo step: nothing is cut
        cleared = cutMaskByLasso(voxels, grid, screen, raster, rasterWidth, rasterHeight, deleteInside);
        // A lasso that clears nothing reports false, so cut returns 0 and logs no undo step.
        return cleared > 0 && step.RecordDifferences(before.data(), voxels, int(n));
    });
    // From here on only locals are used, since this object may have been deleted during EditMask;
    // the view is checked through its own guard.
    if (!cut || !view)
        return 0;
    if (MaskUndoRedoManager* history = view->GetClipUndoManager()) {
        const MaskUndoRedoManager::StackStats stats = history->GetStackStats();
        qDebug().nospace() << "[AnalogScalpelObj] Undo recorded, step: " << stats.currentIndex
                           << ", memory: " << stats.memoryBytes / 1024 << " KB";
    }
    return cleared;
}
