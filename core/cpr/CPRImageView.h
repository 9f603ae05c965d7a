// CPRImageView: the view that shows a CurveImage. It maps the 16-bit pixels to grey through a
// window width and centre, shows the result turned by a display rotation (the views use 0 and
// 270 degrees), lets the user window (right drag), pan and zoom, and step the sampling angle
// index (wheel, or a left drag in page mode). It never generates images: CPRView and the lumen
// views hand them over with SetImage and the view owns them from then on.
//
// Coordinates: "displayed" pixels are those of the rotated pixmap; the displayed spacings are
// the millimetres per displayed pixel (|cos θ|·cs + |sin θ|·rs across, |sin θ|·cs + |cos θ|·rs
// down); widget = offset + displayed × displayed spacing × zoom. ShowImageToWindow and
// WindowToShowImage are exact inverses up to truncation at every rotation; the annotations of
// the 3D viewer page place their labels through them.
#pragma once

#include "cpr/CurveImage.h"
#include "view2d/CVisualObject.h"

#include <QPixmap>
#include <QPoint>
#include <QPointF>

#include <vector>

class DBDataset;

class ZEROVACORE_EXPORT CPRImageView : public CVisualObject
{
    Q_OBJECT
public:
    explicit CPRImageView(QWidget* parent = nullptr);
    ~CPRImageView() override;

    void ViewWiCcChanged(int width, int centre) override;
    void SetShowTitle(bool show) override;
    bool IsShowTitle() override;

    // Takes ownership of `image` and shows it with the current window, rotation and zoom,
    // centred; false (old pixmaps kept) for null. The image already shown is kept as it is.
    // Neither fits nor repaints.
    virtual bool SetImage(CurveImage* image, bool keep = true);
    // Remaps with the current window and repaints; false without an image or grey table.
    virtual bool UpdataImageWwCc();
    // Wraps the index into 0 .. 35; on a change stores it and emits EmitSamplingAngleChanged.
    virtual void SetSamplingAngleIndex(int index);
    int GetSamplingAngleIndex() const { return m_samplingAngleIndex; }

    // Display rotation in degrees: rebuilds the displayed pixmap and spacings, no repaint.
    void SetRotate(double degrees);
    double GetRotate() const { return m_rotate; }
    void FitWindow();

    void ShowImageToWindow(const QPoint& displayed, QPoint& widget) const;
    void WindowToShowImage(const QPoint& widget, QPoint& displayed) const;
    // Zoom (widget pixels per displayed millimetre; > 0, others ignored) and the widget
    // position of the displayed image's top-left corner.
    void SetShowImageScale(double zoom);
    void SetShowImageOffset(const QPointF& offset);
    double GetZoom() const { return m_zoom; }
    QPoint GetOffset() const { return m_offset; }

    // The pixel under a widget point; 0 without an image or outside it.
    short GetPosValue(const QPoint& widget) const;
    // Displayed-pixmap position of image pixel (x, y) by the quarter turn of the rotation.
    QPointF ImageToDisplayed(const QPointF& image) const;

    CurveImage* GetImageCPR() const { return m_image; }
    double GetWindowWidth() const { return m_windowWidth; }
    double GetWindowCenter() const { return m_windowCenter; }
    double GetShowSpacingX() const { return m_showSpacingX; }
    double GetShowSpacingY() const { return m_showSpacingY; }
    const QPixmap& GetShowPixmap() const { return m_showPixmap; }
    DBDataset* GetDataset() const { return m_dataset; }
    void SetZoomEnabled(bool enabled) { m_zoomEnabled = enabled; }
    void SetLeftDragPans(bool pans) { m_leftDragPans = pans; }

Q_SIGNALS:
    void EmitSamplingAngleChanged(int angleIndex);

protected:
    void ComShowImageSpacing(double degrees);
    void MoveImageToCenter();
    unsigned char GetWCPixValue(short value) const;
    // Grey table, pixmap and displayed pixmap from the image and window.
    void remap();
    void rebuildShowPixmap();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    CurveImage* m_image = nullptr;
    double m_windowWidth = 600.0;
    double m_windowCenter = 300.0;
    double m_zoom = 1.0;
    double m_minZoom = 0.3;
    QPoint m_offset{0, 0};
    std::vector<unsigned char> m_greyTable;
    int m_imageMin = 0;
    int m_imageMax = 0;
    DBDataset* m_dataset = nullptr; // not owned
    bool m_zoomEnabled = true;
    bool m_rightDrag = false;
    QPoint m_lastMouse{0, 0};
    double m_windowStep = 1.0;
    bool m_leftDrag = false;
    bool m_midDrag = false;
    QSize m_rememberedSize{-1, -1};
    double m_rotate = 0.0;
    bool m_leftDragPans = false;
    bool m_showTitle = true;
    int m_samplingAngleIndex = 0;
    QPixmap m_pixmap;
    QPixmap m_showPixmap;
    double m_showSpacingX = 1.0;
    double m_showSpacingY = 1.0;

private:
    void windowLevel(const QPoint& p);
    void zoomBy(double factor);
};
