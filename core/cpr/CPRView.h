// CPRView: the curved-planar-reformation view of the view container's CPR layouts. It holds the
// volume handed to it (SetDBVolume); the reformation along a centre line is drawn once a path
// is set.
//
// CPRImageView is what the CPR image views share with the annotations drawn on them: the
// integer mapping between pixels of the shown CPR image and widget coordinates (a scale and an
// offset in the widget; the reformation's own rotation turns the image about the centre line,
// not on the screen), and the rotation and sampling angle index the image was sampled with, by
// which a label placed on one reformation is hidden on the others.
#pragma once

#include "cpr/CprVolumeView.h"

#include <QPoint>
#include <QPointF>

class ZEROVACORE_EXPORT CPRImageView : public CprVolumeView
{
    Q_OBJECT
public:
    CPRImageView(const QString& title, QWidget* parent);
    ~CPRImageView() override;

    // window = offset + image × scale (rounded); the inverse floors to the pixel.
    void ShowImageToWindow(const QPoint& image, QPoint& window) const;
    void WindowToShowImage(const QPoint& window, QPoint& image) const;
    // Widget pixels per image pixel (> 0; others are ignored) and the widget position of
    // image pixel (0, 0).
    void SetShowImageScale(double scale);
    void SetShowImageOffset(const QPointF& offset) { m_offset = offset; }

    void SetRotate(double angle) { m_rotate = angle; }
    double GetRotate() const { return m_rotate; }
    void SetSamplingAngleIndex(int index) { m_samplingAngleIndex = index; }
    int GetSamplingAngleIndex() const { return m_samplingAngleIndex; }

private:
    double m_scale = 1.0;
    QPointF m_offset;
    double m_rotate = 0.0;
    int m_samplingAngleIndex = 0;
};

class ZEROVACORE_EXPORT CPRView : public CPRImageView
{
    Q_OBJECT
public:
    explicit CPRView(QWidget* parent = nullptr);
    ~CPRView() override;
};
