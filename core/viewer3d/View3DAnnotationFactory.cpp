/*
 * Looks up annotation tools by name in a fixed table that pairs each name with a plain function
 * pointer building the tool. The table is one static object shared by all factory instances, so a
 * creator replaced through SetCreator is what the next CreatAnnotation calls, whichever instance
 * is asked. Changing the table's order changes what Names returns.
 */
#include "viewer3d/View3DAnnotationFactory.h"

#include "viewer3d/View3DAnnAngle.h"
#include "viewer3d/View3DAnnArrowWithText.h"
#include "viewer3d/View3DAnnCircle.h"
#include "viewer3d/View3DAnnFreeHand.h"
#include "viewer3d/View3DAnnMeasuringlength.h"
#include "viewer3d/View3DAnnRectangle.h"
#include "viewer3d/View3DAnnText.h"

#include <array>

namespace {

struct Kind
{
    const char* name;
    View3DAnnotationFactory::Creator creator;
};

template <typename T>
View3DAnnotationBase* create()
{
    return new T();
}

// GUI thread only, like every annotation operation.
std::array<Kind, 7>& kinds()
{
    static std::array<Kind, 7> table{{
        {"View3DAnnMeasuringlength", &create<View3DAnnMeasuringlength>},
        {"View3DAnnAngle", &create<View3DAnnAngle>},
        {"View3DAnnCircle", &create<View3DAnnCircle>},
        {"View3DAnnRectangle", &create<View3DAnnRectangle>},
        {"View3DAnnFreeHand", &create<View3DAnnFreeHand>},
        {"View3DAnnText", &create<View3DAnnText>},
        {"View3DAnnArrowWithText", &create<View3DAnnArrowWithText>},
    }};
    return table;
}

Kind* find(const QString& name)
{
    // The pointer returned refers to the table entry itself, not to a copy; SetCreator relies on
    // that to change the entry in place.
    for (Kind& kind : kinds())
        if (name == QLatin1String(kind.name))
            return &kind;
    return nullptr;
}

} // namespace

bool View3DAnnotationFactory::ContainContainAnnotation(const QString& name)
{
    return find(name) != nullptr;
}

View3DAnnotationBase* View3DAnnotationFactory::CreatAnnotation(const QString& name)
{
    const Kind* kind = find(name);
    // The creator is tested as well as the entry, because SetCreator accepts null for a known
    // name.
    return kind && kind->creator ? kind->creator() : nullptr;
}

QStringList View3DAnnotationFactory::Names()
{
    QStringList names;
    for (const Kind& kind : kinds())
        names.append(QLatin1String(kind.name));
    return names;
}

bool View3DAnnotationFactory::SetCreator(const QString& name, Creator creator)
{
    Kind* kind = find(name);
    if (!kind)
        return false;
    kind->creator = creator;
    return true;
}
