// SlicerView: the 2D slice view. Shows one DBDataset of a DBSlicer stack at a time as an
// RGB888 picture made through the window (a table over the image's value range), with optional
// inversion, colour table and 3x3 filter, mirrored by two flip flags and painted at the zoom
// and view centre each image keeps for itself. It owns the corner-text overlay ("DcmTextObj"
// in its draw-object manager) and a right-click menu object, and maps points between widget
// and image coordinates for the tools drawn over it.
//
// Mouse, wheel and touch: the view pages (by emitting EmitwheelEvent; the owner changes the
// slice), pans, zooms and changes the window by its interaction type and buttons.
//
// Ownership: the stack and its images belong to the caller; ClearDataReferences() must be
// called before they are freed. The view owns its overlay, its rendered picture and its menu
// object (a Qt child).
//
// Threads: GUI thread only. The pixel passes of SetImage and UpdataImageWwCc run on the calling
// thread for slices of usual size (OpenMP threads only for very large pictures and the filter);
// no lock is held while a signal is emitted or the view repaints.
#pragma once

#include "CVisualObject.h"
#include "ColorLUT.h"
#include "DragHighlightType.h"
#include "ImageFilterKernel.h"
#include "WindowLevel.h"

#include "foundation/ZerovaCoreExport.h"

#include <QMutex>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class DBDataset;
class DBSlicer;
class DicomImage;
class Draw2DTextObj;
class ImageDrawObj;
class ImageMenuManager;
class QImage;
class QTouchEvent;

class ZEROVACORE_EXPORT SlicerView : public CVisualObject
{
    Q_OBJECT
public:
    explicit SlicerView(QWidget* parent = nullptr);
    ~SlicerView() override;

    // Stores the window; nothing is re-rendered.
    virtual void SetDefaultWidthCenter(double width, double center);
    virtual WindowInteractionType GetInteractionType() const;
    // Re-renders a grey image with the current window and repaints at once; false without an
    // image, without pixels or for a colour image.
    virtual bool UpdataImageWwCc();
    // Stores the inversion; nothing is re-rendered.
    virtual void SetInversion(bool inversion);
    virtual bool GetInversion();
    // Zoom 1, fit scale to the view, centre in the middle of the image; no repaint.
    virtual bool FitWindow();

    // A linked window (nothing when unlinked or unchanged); recorded as the image's own window.
    void ViewWiCcChanged(int width, int center) override;
    // The image's default window, fitted, no flips.
    void ResetView() override;
    void SetShowTitle(bool show) override;
    bool IsShowTitle() override;
    void SetInteractionType(WindowInteractionType type) override;

    // ---- stack and slice ----
    // Binds the stack and shows slice n with its default window and its own settings.
    bool InitSlicer(DBSlicer* slicer, int n);
    // Shows slice n; with keepView the new image takes the zoom and centre of the one shown.
    bool SetShowSlicerNum(int n, bool keepView);
    // Re-renders the current slice after outside changes (flips, inversion) and repaints.
    void UpdataImage();
    // Forgets the stack, the image and the overlay's image (index -1) without freeing them.
    void ClearDataReferences();
    DBSlicer* GetSlicer() const { return m_Slicer; }
    DBDataset* GetCurrentDataset() const { return m_CurrentDataset; }
    int GetSlicerNum() const { return m_SlicerNum; }

    // ---- rendering ----
    bool SetImage(DBDataset* dataset, bool resetWindow, bool applyDatasetSettings);
    void SetColorLUT(ColorLUT::LUTType type);
    void SetFilterKernel(ImageFilterKernel::FilterType type);
    double GetWindowWidth() const { return m_windowWidth; }
    double GetWindowCenter() const { return m_windowCenter; }
    // The rendered picture before the flips (null before the first image) and as painted.
    const QImage* GetRenderedImage() const { return m_renderedImage; }
    const QPixmap& GetPicture() const { return m_picture; }

    // ---- zoom and position ----
    double GetZoom();
    void SetZoom(double zoom);
    // The image's top-left corner in the view; (0, 0) without an image.
    QPoint GetOffset();
    void SetOffset(QPoint& offset);

    // ---- coordinate mapping (false, or nothing, without an image) ----
    bool ImageToWindow(double& x, double& y);
    bool WindowToImage(double& x, double& y);
    void WindowToDicomImage(double& x, double& y);
    short GetPosValue(QPoint& p);
    QString GetPixelValueString(QPoint& p);
    unsigned char GetWCPixValue(short v);

    // ---- overlay and menu ----
    Draw2DTextObj* GetTextObj() const { return m_textObj; }
    void SetAnnotationFixedSize(int size);
    void SetUseAnnotationFixedSize(bool use);
    int GetAnnotationFontSize();
    bool IsUseAnnotationFixedSize();
    // Installs another menu object; the replaced one stays a child of the view.
    void SetCustomMenuManager(ImageDrawObj* menu);
    ImageDrawObj* GetMenuObject() const { return m_menuObj.data(); }
    ImageMenuManager* GetMenuManager();
    void SetMenuSaveScreenshot(bool show);
    void SetDragHighlight(DragHighlightType type);
    DragHighlightType GetDragHighlight() const { return m_dragHighlight; }

    // A new RGB888 picture of the current image under the current window (caller owns it);
    // null without an image or when it cannot be converted.
    QImage* GetPixelBuffer();

    // Two-finger pan and pinch.
    void OnPanAndPinch(QTouchEvent* event);

    // ---- state read and written by the pages ----
    int m_SlicerNum = -1;
    DBDataset* m_CurrentDataset = nullptr;
    bool m_MirrorHorizontal = false;
    bool m_MirrorVertical = false;
    ImageFilterKernel::FilterType m_filterType = ImageFilterKernel::FilterType::NONE;
    ColorLUT::LUTType m_colorLUT = ColorLUT::Grayscale;

Q_SIGNALS:
    // The user changed the window (width and centre truncated to integers).
    void EmitWindowWiCcChanged(int Wi, int Cc);
    void EmitWindowOffsetChanged(int offsetx, int offsety);
    void EmitWindowZoomChanged(double zoom);
    // Every wheel event after the view's routing, and page drags as made-up wheel events.
    void EmitwheelEvent(QWheelEvent* event);
    void EmitDeleteUninitializedTools();
    void mouseMoved(int x, int y, QString pixelValue);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    void MoveImageToCenter();
    // Convolves an RGB888 picture with the current kernel (nothing for NONE).
    void applyConvolutionFilter(QImage& image);

private:
    void ensureTextObj();
    bool effectiveInversion() const;
    WindowLevel::Palette currentPalette(bool invert) const;
    // Fills the rendered picture from the current image; the window table is rebuilt first.
    void renderPixels();
    void rebuildPicture();
    double fitScaleFor(const DBDataset* dataset, double width, double height) const;
    // Applies a window change from a drag or gesture: width kept at 1 or more, recorded with the
    // image, announced when linked, rendered.
    void changeWindowBy(double dCenter, double dWidth);
    void panBy(const QPoint& delta);
    void emitOffsetIfWanted();
    void emitZoomIfWanted();
    void handleTouch(QTouchEvent* event);
    // Sets the image's view centre so that its top-left corner lands on `offset`.
    void setCentreFromOffset(const QPoint& offset);

    double m_windowWidth = 600.0;
    double m_windowCenter = 300.0;
    // Window table over the grey image's value range; empty for colour images and for value
    // ranges too wide for a table (those are windowed pixel by pixel).
    std::vector<WindowLevel::Rgb> m_rgbTable;
    std::int64_t m_minValue = 0;
    std::int64_t m_maxValue = 0;
    // The current image is grey and its value range is known, so the window path works.
    bool m_greyRangeValid = false;
    // A window was chosen for what the view shows (a drag, a preset, a linked view, or the
    // image's own remembered window); until then 8-bit grey images are shown as stored.
    bool m_windowChosen = false;
    DBSlicer* m_Slicer = nullptr;
    QImage* m_renderedImage = nullptr;
    QPixmap m_picture;
    double m_minZoom = 0.6;
    double m_maxZoom = 60.0;
    double m_windowSensitivity = 1.0;
    bool m_emitOffset = true;
    bool m_emitZoom = true;
    bool m_Inversion = false;
    ImageFilterKernel m_filterKernel;
    ColorLUT m_colorTable;
    std::array<std::array<std::uint8_t, 3>, 256> m_colorTableBytes{};
    DragHighlightType m_dragHighlight = DragHighlight_None;
    Draw2DTextObj* m_textObj = nullptr;
    QPointer<ImageDrawObj> m_menuObj;
    QMutex m_imageMutex;
    QMutex m_wheelMutex;

    // Interaction state.
    WindowInteractionType m_viewInteractionType = WindowInteraction_Page;
    bool m_leftPressed = false;
    bool m_middlePressed = false;
    bool m_rightDrag = false;
    QPoint m_lastPos;
    double m_pageAccumulator = 0.0;
    bool m_touchActive = false;
    double m_pinchAnchorX = 0.0;
    double m_pinchAnchorY = 0.0;
};

// Builds an RGB888 picture of a dataset's decoded pixels. `buffer` is scratch space of at least
// GetBufferLayout().byteLength bytes (after decoding). 8-bit RGB images are copied, 8-bit
// MONOCHROME2 bytes shown as grey, wider MONOCHROME2 samples windowed by centre and width; any
// other photometric interpretation gives false. `out` is a new image the caller owns.
ZEROVACORE_EXPORT bool ConvertToFormat(const DicomImage* image, char* buffer, QImage*& out, double center,
                                       double width, DBDataset* dataset);
