// View3DAnnotationFactory: creates a 3D annotation tool from its class name.
//
// The vocabulary, compared case-sensitively and tried in this order: "View3DAnnMeasuringlength",
// "View3DAnnAngle", "View3DAnnCircle", "View3DAnnRectangle", "View3DAnnFreeHand",
// "View3DAnnText", "View3DAnnArrowWithText". The factory holds no data; construct it where it is
// needed.
//
// Each name has a creator; a kind whose class is not part of this build has none yet, and its
// name is known but creates nothing. SetCreator installs the creator of a name of the
// vocabulary (the kinds that come with later builds, and test stand-ins).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>
#include <QStringList>

class View3DAnnotationBase;

class ZEROVACORE_EXPORT View3DAnnotationFactory
{
public:
    using Creator = View3DAnnotationBase* (*)();

    // True exactly for the seven names of the vocabulary.
    bool ContainContainAnnotation(const QString& name);
    // A new tool of the named kind, owned by the caller; null for any other name and for a kind
    // without a creator.
    View3DAnnotationBase* CreatAnnotation(const QString& name);

    // The seven names in their order.
    static QStringList Names();
    // Installs (or with null removes) the creator of a name of the vocabulary; false, changing
    // nothing, for any other name.
    static bool SetCreator(const QString& name, Creator creator);
};
