/*
 * Forwards a layout reset to the view, ignoring a null pointer.
 */
#include "plugin/ViewContainerAccess.h"

#include "view3d/MainView.h"

void RestoreStandardView(MainView* view)
{
    if (view)
        view->SetStandardView();
}
