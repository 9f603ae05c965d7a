// LinkageSettings: the six switches of linkage between the slots of the 2D page's grid.
#pragma once

#include <QMetaType>

struct LinkageSettings
{
    bool syncPage = true;         // slice position (paging)
    bool syncZoom = false;        // zoom
    bool syncPan = false;         // image offset
    bool syncWindowLevel = false; // window width and centre
    bool syncFilter = false;      // filter kernel
    bool syncColorLUT = false;    // colour table

    bool operator==(const LinkageSettings&) const = default;
};
Q_DECLARE_METATYPE(LinkageSettings)
