/*
 * Looks a class name up in one fixed table and calls the maker function stored beside it; the list
 * of names is read from the same table, so the two cannot drift apart.
 */
#include "AnnotationToolFactory.h"

#include "AngleTool.h"
#include "ArrowAnnotation.h"
#include "EllipseROITool.h"
#include "LineDistanceTool.h"
#include "PolygonROITool.h"
#include "RectROITool.h"
#include "SlicerView.h"
#include "TextAnnotation.h"

namespace {

using Maker = ImageDrawObj* (*)();

struct ToolKind
{
    const char* className;
    Maker make;
};

// Gives every tool class a plain function of the same signature, which the table can store. T must
// derive from ImageDrawObj for the return to compile.
template <typename T> ImageDrawObj* makeTool()
{
    return new T;
}

// Row order is the order toolClassNames() returns.
const ToolKind kTools[] = {
    {"LineDistanceTool", &makeTool<LineDistanceTool>},
    {"AngleTool", &makeTool<AngleTool>},
    {"RectROITool", &makeTool<RectROITool>},
    {"EllipseROITool", &makeTool<EllipseROITool>},
    {"PolygonROITool", &makeTool<PolygonROITool>},
    {"ArrowAnnotation", &makeTool<ArrowAnnotation>},
    {"TextAnnotation", &makeTool<TextAnnotation>},
};

} // namespace

namespace AnnotationToolFactory {

ImageDrawObj* create(const QString& className)
{
    for (const ToolKind& kind : kTools) {
        if (className == QLatin1String(kind.className))
            return kind.make();
    }
    return nullptr;
}

QStringList toolClassNames()
{
    QStringList names;
    for (const ToolKind& kind : kTools)
        names.append(QString::fromLatin1(kind.className));
    return names;
}

} // namespace AnnotationToolFactory
