// Draw2DTextObj: the information overlay of a slice view. Patient data top left, modality and
// study date and time top right, slice number, pixel value, spacing, size and window bottom
// left, manufacturer bottom right, a scale ruler on the right edge, orientation labels in the
// middle of the four edges and the image's DICOM overlay planes (groups 6000 .. 601E).
//
// Visibility and font size come from the image's own annotation settings when it has them,
// otherwise from the configured defaults (film/annotationVisible, film/annotationFontSize); they
// are read again at every paint that has an image. SetShowTitle(false) hides the overlay until
// SetShowTitle(true), whatever those settings say.
//
// The slice view owns one overlay, registered as "DcmTextObj" in its draw-object manager, and
// keeps `dataset` pointing at the image it shows.
#pragma once

#include "ImageDrawObj.h"
#include "OverlayTextRules.h"

#include "data/AnnotationConfig.h"

#include "foundation/ZerovaCoreExport.h"

#include <QPoint>
#include <QSet>

class DBDataset;
class SlicerView;
class QImage;
class QPainter;

class ZEROVACORE_EXPORT Draw2DTextObj : public ImageDrawObj
{
    Q_OBJECT
public:
    Draw2DTextObj();
    ~Draw2DTextObj() override;

    bool paintEvent(QWidget* widget, QPaintEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;

    bool IsShowTitle() const { return showTitle; }
    // The viewer's own choice (the "标题" button): it lasts across paints, which show the
    // overlay only when both this choice and the image's or configured visibility allow it.
    void SetShowTitle(bool show)
    {
        titleWanted = show;
        showTitle = show;
    }
    bool IsShowOverlay() const { return showOverlay; }
    void SetShowOverlay(bool show) { showOverlay = show; }
    void SetFixedFontSize(int size) { fixedFontSize = size; }
    int GetFixedFontSize() const { return fixedFontSize; }
    void SetUseFixedSize(bool use) { useFixedSize = use; }
    bool IsUseFixedSize() const { return useFixedSize; }
    bool IsShowRuler() const { return showRuler; }
    int GetCurrentFontSize() const { return currentFontSize; }
    QPoint GetMousePos() const { return mousePos; }
    void SetAnnotationConfig(const AnnotationConfig& config);
    // The settings rule of the paint, without painting; nothing without an image.
    void SyncAnnotationConfigFromDataset();
    // The orientation labels the paint puts at the four edges: from the image's orientation
    // and the slice view's mirroring. False (labels untouched) without an image, without a
    // slice view or when the image has no usable orientation.
    bool GetOrientationLabels(OverlayText::EdgeLabels& labels) const;

    // The image whose texts are drawn; not owned.
    DBDataset* dataset = nullptr;

protected:
    int calculateScaledFontSize(int size) const;
    void DrawDICOMOverlay(QPainter& painter, QWidget* widget);
    // Builds overlay plane `index` (0 .. 15) of the image; false when the plane is missing,
    // empty, damaged or larger than the image allows.
    bool ParseOverlayData(int index, QImage& image, QPoint& origin);

    bool showTitle = true;
    bool titleWanted = true;
    int minFontSize = 5;
    bool showRuler = true;
    QPoint mousePos;
    int currentFontSize = 12;
    double lineSpacing = 1.5;
    bool showOverlay = true;
    bool useFixedSize = false;
    int fixedFontSize = 12;

private:
    bool orientationLabelsIn(const SlicerView* view, OverlayText::EdgeLabels& labels) const;

    // Overlay planes refused once, so that a damaged file is logged once, not at every paint.
    QSet<quint64> m_refusedPlanes;
};
