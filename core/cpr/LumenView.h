// LumenView: the straightened lumen of a vessel (CPRAlgorithm::GenerateLumenImage) in a CPR
// image view. The sampling angle turns the straightened plane about the vessel: a left drag in
// page mode (10 degrees per int(dpr × 5) pixels across the vessel) or the wheel (10 degrees a
// notch) changes it and regenerates the image. The image lies across the view (270 degrees)
// unless the vertical flag stands it upright (0 degrees).
//
// Overlays: DrawLumenTextObj ("LumenTextObj", created here) and the composite's marker lines
// DrawLumenViewLinePos ("LumenDrawLineObj"). Positions along the vessel are fractions of the
// extended centre line (the line prolonged by the two extension lengths);
// GetValidLinePosRange gives the part of it that lies on the line itself.
#pragma once

#include "cpr/CPRImageView.h"
#include "cpr/CprMouse.h"

#include <QList>
#include <QPoint>

class DBVolume;
class DrawLumenTextObj;

// What a straightened lumen is generated from: the volume (not owned), the sampling angle in
// degrees, the centre line, the two column counts (a + b + 1 columns, b the centre) and the
// column and row spacings in millimetres (the row spacing is also the extension step).
struct LumenSampling
{
    DBVolume* volume = nullptr;
    double angle = 0.0;
    QList<Point3D> line;
    int columnsA = 100;
    int columnsB = 100;
    double columnSpacing = 1.0;
    double rowSpacing = 1.0;
};

class ZEROVACORE_EXPORT LumenView : public CPRImageView
{
    Q_OBJECT
public:
    explicit LumenView(QWidget* parent = nullptr);
    ~LumenView() override;

    // Stores everything (the angle as given) and installs the lumen image generated from it
    // (tricubic, with the extensions); with fewer than two points the view shows no image.
    // Rotation 0 when vertical, 270 otherwise; nothing is fitted. Always true.
    bool InitLumen(DBVolume* volume, double angle, QList<Point3D>& line, int columnsA, int columnsB,
                   double columnSpacing, double rowSpacing);
    bool InitLumen(DBVolume* volume, double* reference, double angle, QList<Point3D>& line, int columnsA,
                   int columnsB, double columnSpacing, double rowSpacing);
    bool InitLumen(const LumenSampling& sampling);
    // Regenerates from the stored values; no image without a volume or two points. True.
    virtual bool UpdataImage();

    // Wraps into [0, 360); on a change stores it, regenerates and emits EmitAngleChanged.
    void SetAngle(double angle);
    double GetAngle() const { return m_sampling.angle; }
    // (index % 36) × 10 degrees.
    void SetSamplingAngleIndex(int index) override;

    void SetDBVolume(DBVolume* volume);
    DBVolume* GetDBVolume() const { return m_sampling.volume; }
    // The fractions of the extended line that lie on the line itself; [0, 1] for a line
    // without length.
    void GetValidLinePosRange(float& low, float& high) const;

    CurveImage* GetLumenImage() const { return m_image; }
    void SetVertical(bool vertical) { m_vertical = vertical; }
    bool IsVertical() const { return m_vertical; }
    void SetExtensions(double start, double end);
    double GetStartExtension() const { return m_startExtension; }
    double GetEndExtension() const { return m_endExtension; }
    double GetRowSpacing() const { return m_sampling.rowSpacing; }
    const QList<Point3D>& GetCenterLine() const { return m_sampling.line; }
    void SetWindowWiCc(int width, int centre);
    // The volume's describing dataset (not owned), read by the image staging.
    void SetDataset(DBDataset* dataset) { m_dataset = dataset; }

    // Fits the image to the view, or at the next resize while the view has no size yet (a fit
    // into an empty view would leave no zoom to fit with later).
    void FitOrDefer();

    void ResetView() override;
    void SetShowTitle(bool show) override;
    bool IsShowTitle() const;
    DrawLumenTextObj* GetTextObj() const { return m_textObj; }

Q_SIGNALS:
    void EmitAngleChanged(int angleIndex);
    void RightClickedForMenu(QPoint globalPos);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    LumenSampling m_sampling;
    DrawLumenTextObj* m_textObj = nullptr;
    double m_startExtension = 10.0;
    double m_endExtension = 10.0;
    CprMouse::RightClick m_rightClick;
    bool m_vertical = false;
    bool m_pendingFit = true;
};
