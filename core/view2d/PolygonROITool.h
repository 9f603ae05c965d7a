// PolygonROITool: a closed polygonal region of interest over a slice view, placed vertex by
// vertex and labelled with its area in mm², its perimeter in mm and, for grey images, the mean
// of the pixels whose centres lie inside it (even-odd rule, isPointInPolygon).
//
// Placing: each left press adds a vertex (the first emits annotationStarted()); a press within
// 10 widget pixels of the first vertex or a double click, with at least 3 vertices, closes the
// polygon (annotationPicked()). Backspace or Delete removes the last vertex while placing.
// A closed polygon is changed by dragging a vertex and moved by dragging an edge. Escape, the
// right-click menu's "删除", and Backspace or Delete on the only vertex empty it and emit
// annotationDelete().
//
// Coordinates, statistics and ownership as for RectROITool. The statistics are computed once for
// each polygon and image and kept for the paints that follow until either changes.
#pragma once

#include "ImageDrawObj.h"
#include "RoiStatistics.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QAction;
class QMenu;

class ZEROVACORE_EXPORT PolygonROITool : public ImageDrawObj
{
    Q_OBJECT
public:
    PolygonROITool();
    ~PolygonROITool() override;

    void SetSlicerView(SlicerView* view) override;
    void Reset() override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool keyPressEvent(QWidget* widget, QKeyEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    // Area in mm² (shoelace); 0 below 3 vertices or without a view or image.
    double GetArea() const;
    // Perimeter in mm including the closing edge; 0 below 2 vertices or without a view or image.
    double GetPerimeter() const;
    // The label text; empty while no label is drawn (not complete, no view or no image).
    QString GetLabelText() const;

    const QList<QPointF>& GetVertices() const { return m_vertices; }
    // How often the pixel statistics were computed (not taken from the last computation).
    int GetStatisticsComputationCount() const { return m_statisticsComputations; }
    bool IsDrawing() const { return m_drawing; }
    bool IsComplete() const { return m_complete; }
    bool IsMoving() const { return m_moving; }

protected:
    void CalculateStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const;
    void GetStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const;

private:
    SlicerView* view() const { return m_view.data(); }
    // Vertex index hit, -1 for an edge, nothing for a miss.
    std::optional<int> hitTest(const QPointF& window) const;
    // Closes the polygon; the receiver of annotationPicked() may act on the tool.
    void close(QWidget* widget);

    QList<QPointF> m_vertices;
    QPointF m_previewPoint;
    bool m_drawing = false;
    bool m_complete = false;
    bool m_moving = false;
    int m_grabbedVertex = -1;
    double m_pressX = 0.0;
    double m_pressY = 0.0;
    QList<QPointF> m_verticesAtPress;
    QPointer<QMenu> m_contextMenu;
    QPointer<QAction> m_deleteAction;
    QPointer<SlicerView> m_view;

    // The last statistics and what they were computed from (vertices compared exactly).
    struct StatisticsCache
    {
        const DBDataset* image = nullptr;
        const char* pixels = nullptr;
        std::vector<double> vertices;
        RoiStatistics statistics;
    };
    mutable std::optional<StatisticsCache> m_statisticsCache;
    mutable int m_statisticsComputations = 0;
};
