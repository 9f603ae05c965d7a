// XSectionView: one cross-section of a vessel: a small square slice of the volume at right
// angles to the centre line. An image view (window/level, zoom, draw objects) whose own
// gestures do not change the view but ask its owner for something:
//  - a left drag in page mode (every int(dpr × 10) pixels along the drag axis) or a wheel turn
//    asks to move the section along the line (RequestLinePosDelta, ±0.02 of the line; the
//    wheel up moves towards the start);
//  - a middle drag, or a left drag in zoom mode, changes the display range by 2 mm per
//    int(dpr × 5) pixels, within 5 .. 50 mm (DisplayRangeChanged);
//  - a right click (press and release less than 5 pixels apart) asks for the context menu.
// A right drag windows the image as in every image view. The lumen and cross-section composite
// computes the images of its five sections itself; InitXSection and Init let the view sample
// its own slice (a 20 mm square at the middle of a line, or four given corners).
#pragma once

#include "cpr/CprMouse.h"
#include "cpr/CurveImage.h"
#include "view2d/ImageView.h"

#include <QList>
#include <QPoint>

class DBDataset;
class DBVolume;
class DrawXSectionTextObj;

class ZEROVACORE_EXPORT XSectionView : public ImageView
{
    Q_OBJECT
public:
    static constexpr double kMinRange = 5.0;
    static constexpr double kMaxRange = 50.0;

    explicit XSectionView(QWidget* parent = nullptr);
    ~XSectionView() override;

    // A 20 mm square at right angles to the line at its middle point (points n/2 - 1 and n/2),
    // its first axis the reference direction made perpendicular to the line, sampled at the
    // spacings (voxel index units). The two counts are not used. With fewer than two points
    // the image shown stays. Always true.
    bool InitXSection(DBVolume* volume, double direction[3], QList<Point3D>& line, int a, int b,
                      double spacingX, double spacingY);
    // The slice through four corners (voxel index coordinates, in order around the square).
    bool Init(DBVolume* volume, double corners[4][3], double spacingX, double spacingY);
    // Samples the stored corners; false without a volume or without a slice (image kept).
    virtual bool UpdataImage();

    void SetDBVolume(DBVolume* volume) { m_volume = volume; }
    DBVolume* GetDBVolume() const { return m_volume; }

    // Clamped into 5 .. 50 mm; repaints on a change; emits nothing.
    void SetDisplayRange(double range);
    double GetDisplayRange() const { return m_displayRange; }
    // Stores a changed window and re-maps the image; emits nothing.
    void SetWindowWiCc(int width, int centre);
    // Drags that move the section are measured vertically when set, horizontally otherwise.
    void SetDragVertical(bool vertical) { m_dragVertical = vertical; }
    bool IsDragVertical() const { return m_dragVertical; }
    bool IsPendingFit() const { return m_pendingFit; }
    void GetCorners(double out[4][3]) const;
    // The zoom, with the picture centred in the view.
    void SetZoomCentred(double zoom);
    // The volume's describing dataset (not owned), set by the composite.
    void SetDataset(DBDataset* dataset) { m_dataset = dataset; }
    DBDataset* GetDataset() const { return m_dataset; }

    void ResetView() override;
    void SetShowTitle(bool show) override;
    bool IsShowTitle() const;
    DrawXSectionTextObj* GetTextObj() const { return m_textObj; }

Q_SIGNALS:
    void RequestLinePosDelta(float delta);
    void DisplayRangeChanged(double rangeSize);
    void RightClickedForMenu(QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void releaseImage();
    void fitOrDefer();

    DBVolume* m_volume = nullptr;
    DBDataset* m_dataset = nullptr;
    DrawXSectionTextObj* m_textObj = nullptr;
    double m_spacingX = 1.0;
    double m_spacingY = 1.0;
    double m_corners[4][3] = {};
    double m_displayRange = 20.0;
    CprMouse::RightClick m_rightClick;
    bool m_dragVertical = false;
    bool m_pendingFit = true;
    QPoint m_dragLast;
};
