// SegMaskDrawObj: the mask overlay of one MPR view: the masks of the mask manager, the AI
// preview and the organ label map on the view's current slice. While a brush stroke is drawn it
// follows the stroke incrementally (drawing mode); FullRefresh redraws everything.
#pragma once

#include "MprToolDrawObj.h"

#include <QSet>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

class SegMaskDrawObj : public MprToolDrawObj
{
    Q_OBJECT
public:
    explicit SegMaskDrawObj(QObject* plugin);
    ~SegMaskDrawObj() override;

    bool isDrawingMode() const { return drawingMode; }
    // The AI preview shown (held, not copied); null when none.
    vtkImageData* getAIPreviewMask() const { return aiPreviewMask; }
    vtkImageData* getOrganLabelMap() const { return organLabelMap; }
    const QSet<int>& getVisibleOrganLabels() const { return visibleOrganLabels; }
    // How many full redraws were asked for (diagnostics).
    int fullRefreshCount() const { return fullRefreshes; }

public slots:
    void FullRefresh();
    // False also ends the incremental updates of a stroke.
    void SetDrawingMode(bool drawing);
    // Null clears the preview.
    void setAIPreviewMask(vtkImageData* preview);
    void setOrganLabelDisplay(vtkImageData* labelMap, QSet<int> visibleLabels);
    void clearOrganLabelDisplay();

private:
    bool drawingMode = false;
    int fullRefreshes = 0;
    vtkSmartPointer<vtkImageData> aiPreviewMask;
    vtkSmartPointer<vtkImageData> organLabelMap;
    QSet<int> visibleOrganLabels;
};
