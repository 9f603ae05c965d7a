// LumenXSectionView: the lumen and cross-section view of the view container's CPR layout with
// lumen view: one straightened lumen (LumenView) and five cross-sections (XSectionView) of the
// same vessel kept in step.
//
// The marker on the lumen (DrawLumenViewLinePos) sets the position c of the middle section as a
// fraction of the extended centre line; the sections lie at c - 2d, c - d, c, c + d, c + 2d
// (d = 0.02), those outside [0, 1] keeping their previous image. Each section is a 128-pixel
// square of the display range (20 mm at first, 5 .. 50 mm, shared by all five) cut at right
// angles to the line (CPRAlgorithm::GenerateXSectionImage); a recomputed section keeps the
// on-screen size of a millimetre. CenterLinePosMoved reports the centre of the middle section
// after every recomputation (the pointer is valid during the call only).
//
// The six views share one window/level (a drag in any of them or a preset reaches all six),
// are laid out horizontally (mode 0: sections in a band over the top 40 %, the lumen turned to
// run left to right below) or vertically (mode 1: the lumen upright on the left 70 %, sections
// stacked on the right), and share one context menu: PNG export, screenshot staging, staging
// of the stitched raw frame (LumenXSectionStitch) and eleven window presets.
//
// Init, SetLinePos, SetAngle, SetLayoutMode and the outgoing signals are the interface of the
// CPR module that drives the composite; the view container creates it and hands it the volume.
#pragma once

#include "cpr/CprMouse.h"
#include "cpr/CurveImage.h"
#include "cpr/LumenView.h"
#include "cpr/XSectionView.h"
#include "view2d/CVisualObject.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

class DBVolume;
class DrawLumenViewLinePos;
class QMenu;

enum LumenXSectionLayoutMode { LumenXSectionLayout_Horizontal = 0, LumenXSectionLayout_Vertical = 1 };

class ZEROVACORE_EXPORT LumenXSectionView : public CVisualObject
{
    Q_OBJECT
public:
    static constexpr int kSectionSize = 128;

    explicit LumenXSectionView(QWidget* parent = nullptr);
    ~LumenXSectionView() override;

    bool Init(DBVolume* volume, double angle, QList<Point3D>& line, int columnsA, int columnsB,
              double columnSpacing, double rowSpacing);
    bool Init(QList<Point3D>& line);

    void SetDBVolume(DBVolume* volume);
    DBVolume* GetDBVolume() const { return m_sampling.volume; }
    LumenView* GetLumenView() const { return m_lumenView; }
    LumenXSectionLayoutMode GetLayoutMode() const { return m_layoutMode; }
    // Cross-section 0 .. 4, the lumen view for 5, null otherwise.
    QWidget* GetView(int i);
    XSectionView* GetXSectionView(int i);
    DrawLumenViewLinePos* GetLinePosObj() const { return m_linePos; }
    const double* GetCenterPoint() const { return m_centre; }
    QMenu* GetMenu() const { return m_menu; }

    void SetLayoutMode(LumenXSectionLayoutMode mode);
    void SetLinePos(float pos);
    float GetLinePos() const;
    void SetAngle(double angle);
    void UpdataImage();
    bool UpdataImageWwCc();

    void ViewWiCcChanged(int ww, int wc) override;
    void ResetView() override {}
    void SetActived(bool active) override;
    void SetShowTitle(bool show) override;
    bool IsShowTitle() override { return true; }
    void SetInteractionType(WindowInteractionType type) override;

    // PNG export of the whole composite; false (and a warning naming the file) when it cannot
    // be written.
    bool SaveScreenshot(const QString& path);

Q_SIGNALS:
    void CenterLinePosMoved(double* centerLinePos);
    void RequestLinePosDelta(float delta);
    void screenshotStoreRequested(QImage image, QString description);
    void rawDataStoreRequested(QList<short> pixelData, int width, int height, double windowWidth,
                               double windowCenter, QString imagePosition, QString imageOrientation,
                               QString pixelSpacing, double sliceThickness, QString modality,
                               QString studyInstanceUID, QString sourceSeries, QString description);

public Q_SLOTS:
    void CenterLinePosChanged(float centerLinePos, float lineDis);
    void OnWindowWiCcChanged(int Wi, int Cc);
    void OnZoomAndOffsetChanged(double zoom, QPoint offset);
    void OnChildViewActived();
    void OnChildViewDoubleClicked();
    void OnXSectionRequestLinePosDelta(float delta);
    void OnXSectionDisplayRangeChanged(double rangeSize);
    void OnChildRightClickedForMenu(QPoint globalPos);
    void onCaptureScreen();
    void onWindowPreset();
    void storeScreenshotToTempStorage();
    void storeRawDataToTempStorage();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenu();
    void updateLayout();
    void fitLumen();
    void initFromSampling();
    void stageScreenshotNow(bool reactivate);

    XSectionView m_xsections[5];
    LumenView* m_lumenView = nullptr;
    LumenSampling m_sampling;
    double m_centre[3] = {0.0, 0.0, 0.0};
    DrawLumenViewLinePos* m_linePos = nullptr;
    QMenu* m_menu = nullptr;
    QMenu* m_windowMenu = nullptr;
    CprMouse::RightClick m_rightClick;
    LumenXSectionLayoutMode m_layoutMode = LumenXSectionLayout_Horizontal;
};
