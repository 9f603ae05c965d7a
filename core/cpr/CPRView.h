// CPRView: the curved planar reformation view of the view container's CPR layouts. It keeps a
// volume, a centre line, a sampling direction, the image layout and a slab mode and thickness,
// and regenerates its image with CPRAlgorithm::GenerateCPRImageThickness whenever one of them
// changes. The wheel (or a page drag) turns the CPR plane about the line's chord in 10 degree
// steps through 0 .. 350 degrees.
//
// Companions: the image context menu (created in the constructor body, a Qt child of the
// view; the 3D viewer page connects its staging signals), the text overlay DrawCPRTextObj
// ("DcmTextObj": patient and study texts, value under the mouse, spacing, size, window, slab
// thickness and mode with their menus, optional ruler) and the cross line DrawCPRLinePos
// ("CPRLinePos"). The image menu reads what it stages through ICprMenuSource.
//
// InitCPR, the cross-line operations and the title switch are the interface of the CPR module
// that drives the view; nothing in the library calls them.
#pragma once

#include "cpr/CPRAlgorithm.h"
#include "cpr/CPRImageView.h"
#include "view2d/ICprMenuSource.h"

#include <QList>

class DBVolume;
class DrawCPRLinePos;
class DrawCPRTextObj;
class ImageMenuManager;

class ZEROVACORE_EXPORT CPRView : public CPRImageView, public ICprMenuSource
{
    Q_OBJECT
public:
    explicit CPRView(QWidget* parent = nullptr);
    ~CPRView() override;

    // The source volume (not owned); null clears it and changes nothing else.
    void SetDBVolume(DBVolume* volume);
    DBVolume* GetDBVolume() const { return m_volume; }

    // Volume, sampling direction, centre line, column counts (positive side, negative side =
    // starting centre column), spacings and window; generates and shows the image, display
    // rotation 0. False (only the volume cleared) for a null volume.
    bool InitCPR(DBVolume* volume, double* direction, QList<Point3D>& line, int positive, int negative,
                 double columnSpacing, double rowSpacing, int windowWidth, int windowCentre);
    bool InitCPR(DBVolume* volume, double* direction, QList<Point3D>& line, int positive, int negative,
                 double columnSpacing, double rowSpacing);
    // A new centre line with everything else kept.
    bool InitCPR(QList<Point3D>& line);
    virtual bool UpdataImage();

    void SetSamplingAngleIndex(int index) override;
    void SetShowTitle(bool show) override;
    bool IsShowTitle() override;
    void SetWindowWiCc(int width, int centre);

    void SetCrossLinePos(float position);
    float GetCrossLinePos() const;
    void SetDrawCrossLine(bool draw);
    bool IsDrawCrossLine() const;

    double GetThickness() const { return m_thickness; }
    void SetThickness(double thickness) { m_thickness = thickness; }
    ThicknessType GetThicknessType() const { return m_thicknessType; }
    void SetThicknessType(ThicknessType type) { m_thicknessType = type; }
    const double* GetSamplingDirection() const { return m_direction; }
    const QList<Point3D>& GetCenterLine() const { return m_line; }
    DrawCPRTextObj* GetTextObj() const { return m_textObj; }
    DrawCPRLinePos* GetLinePosObj() const { return m_linePos; }

    // ICprMenuSource
    double GetDisplayRotation() const override { return m_rotate; }
    double GetCprThickness() const override { return m_thickness; }
    DBDataset* GetVolumeDataset() const override { return m_dataset; }
    bool GetCurveImageData(CprCurveImageData& out) const override;
    double GetCprWindowWidth() const override { return m_windowWidth; }
    double GetCprWindowCenter() const override { return m_windowCenter; }

    ImageMenuManager* m_imageMenu = nullptr; // Qt child; read by the 3D viewer page

Q_SIGNALS:
    void EmitThicknessTypeChanged(ThicknessType type);
    void EmitThicknessChanged(double Thickness);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void attachTextObj();
    void regenerate();

    DBVolume* m_volume = nullptr;
    double m_direction[3] = {0.0, 0.0, 1.0};
    QList<Point3D> m_line;
    int m_positive = 0;
    int m_negative = 0;
    double m_columnSpacing = 1.0;
    double m_rowSpacing = 1.0;
    double m_thickness = 1.0;
    ThicknessType m_thicknessType = ThicknessType_Slice;
    double m_startExtension = 10.0;
    double m_endExtension = 10.0;
    DrawCPRTextObj* m_textObj = nullptr;
    DrawCPRLinePos* m_linePos = nullptr;
};
