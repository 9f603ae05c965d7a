#include "plugin/ViewContainerAccess.h"

void RestoreStandardView(MainView* view)
{
    // The view container's standard layout is restored here once the container class is part of
    // the library (its SetStandardView); until then no host hands a container to the modules.
    (void)view;
}
