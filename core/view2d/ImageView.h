// ImageView: shows one Image2D (signed 16-bit samples with patient-space corners) as a grey
// picture by window width and centre, with zoom, pan and window/level by mouse, and maps points
// between widget coordinates, picture pixels and patient space. Base of the MPR and
// cross-section views.
//
// Ownership: the view owns the image it shows. SetImage deletes the image it replaces (unless
// it is handed the same image again), and the destructor deletes the last one; producers hand
// every new slice over and never free it themselves.
//
// The picture is painted mirrored top to bottom: image row 0 is at the bottom. The window is
// written in one pass straight into the painted picture (32-bit pixels, rows already mirrored),
// whose buffer is kept while the image size stays; the unmirrored RGB888 picture (GetQImage)
// and the pixmap (GetPicture) are made from it only when asked for.
#pragma once

#include "CVisualObject.h"
#include "WindowLevel.h"

#include "foundation/ZerovaCoreExport.h"

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QRectF>

#include <vector>

class Image2D;
class QImage;
class QTouchEvent;

class ZEROVACORE_EXPORT ImageView : public CVisualObject
{
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    // Takes the image over (deleting the one it replaces); with resetWindow takes the image's
    // window and fits it. False for null.
    virtual bool SetImage(Image2D* image, bool resetWindow);
    virtual void SetDefaultWidthCenter(double width, double center);
    // Re-maps the samples with the current window and repaints at once (with the next update
    // while paints are held); false without samples.
    virtual bool UpdataImageWwCc();
    // While held, a new image or window is painted with the next update of the widget instead
    // of at once: a caller that sets up several views in one handler has each painted once,
    // after it returns, not the whole window once per view in the middle of it.
    void HoldPaints(bool held);
    // Fits and centres the picture in the widget and repaints at once.
    virtual bool FitWindow();
    // The fit of FitWindow, painted with the next paint of the widget: for callers that update
    // the widget anyway, so that it is painted once.
    bool FitWindowLater();
    // Whether FitWindow would leave zoom and offset as they are (true when there is nothing to
    // fit).
    bool IsFittedToWindow() const;
    // Drops the rendered picture (nothing is painted any more).
    virtual void ClearWindow();
    virtual void SetBackgroundColor(QColor color);
    virtual void SetZoom(double zoom);
    virtual double GetZoom();
    virtual void SetOffset(QPoint offset);
    virtual QPoint GetOffset();
    virtual double GetWindowWidth();
    virtual double GetWindowCenter();
    virtual int GetWidth();
    virtual int GetHeight();
    virtual double GetPixelSpacingX();
    virtual double GetPixelSpacingY();
    virtual void SetPixelSpacingX(double spacing);
    virtual void SetPixelSpacingY(double spacing);
    virtual void SetRightMouseMoveImage(bool move);
    virtual bool IsRightMouseMoveImage();
    virtual QRectF GetImageTarget();
    // The windowed picture as RGB888, row 0 at the top as in the image (not mirrored); made
    // from the painted picture when asked for. Null without a picture.
    virtual QImage* GetQImage();
    virtual void SetMouseMode(WindowInteractionType mode);
    virtual WindowInteractionType GetMouseMode() const;
    // A page drag; nothing here (the MPR view pages on it).
    virtual void PageDragView(QPoint from, QPoint to);

    void ViewWiCcChanged(int width, int center) override;
    void SetShowTitle(bool show) override;
    bool IsShowTitle() override;

    // One window step of a drag: right narrows, down raises the centre; width at least 1.
    void WindowWWWCView(QPoint from, QPoint to);
    // One zoom step of a drag about the middle of the widget; no repaint.
    void ZoomView(QPoint from, QPoint to);
    // Widget coordinates to picture pixel coordinates (rows counted from the top of the
    // painted picture); always true.
    bool MprImageToWindow(double& x, double& y);
    // Picture pixel coordinates to widget coordinates; always true.
    bool MprWindowToImage(double& x, double& y);
    // Patient position of an image position from the image's corners; false without an image.
    bool MprImageToDevice(double col, double row, double* out);
    // Projects a patient point onto the image plane; returns its signed distance from the plane
    // and the column and row of its foot point (0, 0 and 0 for a degenerate plane).
    double DevicePosToMprImageProjection(double* point, double& col, double& row);
    double DevicePosToMprDis(double* point);

    Image2D* GetImage() const { return m_image; }
    // Changes whenever SetImage hands the view an image, also when a slice is refilled into the
    // image already shown: whatever is derived from the shown pixels is current while this
    // number stays the same.
    quint64 GetImageRevision() const { return m_imageRevision; }
    // The picture as painted (mirrored), as a pixmap.
    const QPixmap& GetPicture() const;
    // Writes `count` = width × height samples windowed into `picture` as the view paints them
    // (RGB32, last image row first), reusing its buffer when it has the size. Any thread; false
    // when the picture cannot be made.
    static bool WindowIntoPicture(const short* pixels, int width, int height, double windowWidth,
                                  double windowCenter, QImage& picture);

Q_SIGNALS:
    void EmitZoomAndOffsetChanged(double zoom, QPoint m_offset);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    void MoveImageToCenter();
    unsigned char GetWCPixValue(short v);
    void OnPanAndPinch(QTouchEvent* event);
    // A picture of `pixels` windowed ahead with (windowWidth, windowCenter) elsewhere, for the
    // image the next SetImage hands over: its windowing takes the picture instead of windowing
    // again when it windows those very samples with that window, and leaves the picture it
    // painted before in `*picture` (for its buffer to be used again). SetImage forgets the offer
    // either way; `*picture` must live until then.
    void OfferPicture(const short* pixels, QImage* picture, double windowWidth, double windowCenter);

    Image2D* m_image = nullptr;
    quint64 m_imageRevision = 0;
    const short* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_imageType = 0;
    double m_pixelSpacingX = 1.0;
    double m_pixelSpacingY = 1.0;
    double m_windowWidth = 400.0;
    double m_windowCenter = 40.0;
    // Whether the samples can be windowed (a grey image with pixels).
    bool m_hasLut = false;
    // Window table over minimum .. maximum, built only for windows too wide to be computed;
    // empty when none was built.
    std::vector<WindowLevel::Rgb> m_lut;
    int m_minValue = 0;
    int m_maxValue = 0;
    // The RGB888 picture GetQImage gives (see there).
    QImage* m_renderedImage = nullptr;
    mutable QPixmap m_picture;
    double m_zoom = 1.0;
    double m_minZoom = 0.3;
    double m_maxZoom = 60.0;
    QPoint m_offset;
    QRectF m_imageTarget;
    bool m_showTitle = true;
    bool m_rightMouseMoveImage = true;
    bool m_leftPressed = false;
    bool m_rightPressed = false;
    bool m_middlePressed = false;
    QPoint m_lastPos;
    double m_windowSensitivity = 1.0;

private:
    void zoomAboutMiddle(double newZoom);
    bool windowIntoPicture();
    // The zoom and offset that fit and centre the picture; false when there is nothing to fit.
    bool fittedPlacement(double& zoom, QPoint& offset) const;

    // The painted picture: the window's output as RGB32, last image row first.
    QImage m_displayImage;
    // What OfferPicture left for the next windowing.
    struct OfferedPicture
    {
        const short* pixels = nullptr;
        QImage* picture = nullptr;
        double windowWidth = 0.0;
        double windowCenter = 0.0;
    };
    OfferedPicture m_offered;
    // Whether a picture is shown (cleared by ClearWindow).
    bool m_hasPicture = false;
    // The samples' range is known (m_minValue, m_maxValue) for the current image.
    bool m_rangeKnown = false;
    // m_renderedImage no longer matches the picture; black: the current image was not windowed.
    bool m_renderedStale = true;
    bool m_renderedBlack = true;
    mutable bool m_pictureStale = true;
    bool m_paintsHeld = false;
};
