// AnnotationToolFactory: makes the 2D measurement and annotation tools from their class names,
// the names the 2D page's tool buttons carry: "LineDistanceTool", "AngleTool", "RectROITool",
// "EllipseROITool", "PolygonROITool", "ArrowAnnotation" and "TextAnnotation". Names match
// exactly (letter case included); anything else makes nothing.
//
// Ownership: a made tool has no parent and belongs to the caller.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>
#include <QStringList>

class ImageDrawObj;

namespace AnnotationToolFactory {

// A new tool of the named class; null for any other name.
ZEROVACORE_EXPORT ImageDrawObj* create(const QString& className);
// The seven class names, in tool-bar order.
ZEROVACORE_EXPORT QStringList toolClassNames();

} // namespace AnnotationToolFactory
