// View3DAnnRegionBase: what the region kinds (circle, rectangle, and the free-hand region)
// share: points in patient coordinates placed on an MPR view only, the bound MPR view, the
// result texts, the one-shot context menu, point and whole-shape drags, and the painting frame
// (shape, handles, texts in "楷体_GB2312").
//
// Modes: 0 idle, 1 placing a point, 2 dragging the first point, 3 dragging the last point, 5
// moving the whole shape. A region is drawn by press, drag and release or by two clicks; the
// result texts (area, mean, standard deviation, perimeter) come from the shown slice. A paint
// recomputes them only when something they are computed from changed since the last time: the
// shape's image positions, the pixel spacing, the slice size or the shown image (another slice,
// a slice refilled, another volume); otherwise it draws the texts it has.
#pragma once

#include "viewer3d/View3DAnnotationBase.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

class Image2D;

class ZEROVACORE_EXPORT View3DAnnRegionBase : public View3DAnnotationBase
{
    Q_OBJECT
public:
    View3DAnnRegionBase();
    ~View3DAnnRegionBase() override;

    // Keeps the view as the MPR view when it is one and takes half its slab thickness as the plane
    // tolerance. No menu is built here.
    void SetVisualObject(CVisualObject* view) override;
    // Appends copies of both points (both must be given) and, when given, replaces the texts.
    void Init(double* start, double* end, QList<QString>* texts);
    QList<View3DAnnotationRecord::Field> RecordFields() const override;
    bool WriteRecord(View3DAnnotationRecord& record) override;
    void ReadRecord(const View3DAnnotationRecord& record) override;
    // The first and the second point; null while fewer than two exist.
    double* GetStartPoint();
    double* GetEndPoint();
    // The one-shot context menu with "删除". The region may be gone when this returns.
    void MenuAction();
    // Recomputes the texts from the first and last points' image positions on the shown slice.
    void ComputeGray_Mpr();
    // The four texts from pixel spacing, slice size and two image positions.
    virtual void ComputeGray_Imp(double sx, double sy, int width, int height, double x1, double y1, double x2,
                                 double y2) = 0;
    void DrawShapes_Mpr(QWidget* widget, QPaintEvent* event);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    const QList<QString>& GetTexts() const { return m_texts; }
    // How often the texts were computed from the slice (ComputeGray_Mpr and the free-hand
    // region's ComputeGray); paints that change nothing leave it as it is.
    int GetStatisticsComputationCount() const { return m_statisticsComputations; }
    int GetPointCount() const { return int(m_points.size()); }
    int GetMode() const { return m_mode; }
    double GetPlaneTolerance() const { return m_planeTolerance; }

protected:
    // The name a record of this kind carries; null for a kind that keeps no record.
    virtual const char* recordKind() const;
    // Sets mode 1 and appends the point under the press when it lies inside the image (emitting
    // AnnotationPicked); true when a point was added.
    bool addPointAt(const QPointF& window);
    // The answer of a press that places a point.
    virtual bool placingPressAnswer(QMouseEvent* event) = 0;
    // Whether the mouse hits the shape's outline (window positions of the two points).
    virtual bool outlineHit(const QPointF& mouse, const QPointF& first, const QPointF& second) const = 0;
    // Draws the shape and returns the anchor of the texts.
    virtual QPoint drawShape(QPainter& painter, const QPointF& first, const QPointF& second) const = 0;
    // A release after the first point: off the plane, within 2 pixels of the first point, or a
    // try to add the second point at the release (added or outside the image).
    enum class SecondPoint { OffPlane, TooClose, Added, Outside };
    SecondPoint placeSecondOnRelease(const QPointF& mouse);
    // The release handling both kinds share; `cursorFor` maps the outcome of a one-point release
    // to the cursor to set (none: keep it).
    bool releaseRegion(QMouseEvent* event, bool repaintOtherwise, std::optional<Qt::CursorShape> (*cursorFor)(SecondPoint));
    void refreshMprView();
    // Whether the texts must be computed for the shape at these image positions on the shown
    // slice; remembers what they are computed from when so. Without an MPR view: false.
    bool statisticsOutdated(const QList<QPointF>& shape);
    // The texts were replaced from elsewhere (a restored region): the next paint computes them.
    void forgetStatisticsInputs() { m_statisticsInputs.reset(); }
    void drawHandles(QPainter& painter, const QPointF& first, const QPointF& second) const;

    int m_mode = 0;
    QList<double*> m_points;
    int m_pointsNeeded = 2;
    MPRView* m_mprView = nullptr;
    QPoint m_lastMouse;
    QList<QString> m_texts;
    int m_handleRadius = 6;
    int m_textLineHeight = 15;
    double m_planeTolerance = 0.5;
    int m_statisticsComputations = 0;

private:
    // What the texts were last computed from; compared exactly (coordinates as doubles).
    struct StatisticsInputs
    {
        const Image2D* image = nullptr;
        quint64 imageRevision = 0;
        double spacingX = 0.0, spacingY = 0.0;
        int sliceWidth = 0, sliceHeight = 0;
        std::vector<double> shape; // x and y of each image position
        bool operator==(const StatisticsInputs&) const = default;
    };
    std::optional<StatisticsInputs> m_statisticsInputs;
};
