#include "SegMaskDrawObj.h"

SegMaskDrawObj::SegMaskDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

SegMaskDrawObj::~SegMaskDrawObj() = default;

void SegMaskDrawObj::FullRefresh()
{
    ++fullRefreshes;
    updateView();
}

void SegMaskDrawObj::SetDrawingMode(bool drawing)
{
    drawingMode = drawing;
}

void SegMaskDrawObj::setAIPreviewMask(vtkImageData* preview)
{
    aiPreviewMask = preview;
    updateView();
}

void SegMaskDrawObj::setOrganLabelDisplay(vtkImageData* labelMap, QSet<int> visibleLabels)
{
    organLabelMap = labelMap;
    visibleOrganLabels = std::move(visibleLabels);
    updateView();
}

void SegMaskDrawObj::clearOrganLabelDisplay()
{
    organLabelMap = nullptr;
    visibleOrganLabels.clear();
    updateView();
}
