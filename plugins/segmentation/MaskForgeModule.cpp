// Entry points of the segmentation plug-in library, resolved by name by the host's plug-in
// manager.
#include "MaskForge.h"

#include "plugin/PluginEntryPoints.h"

ZEROVA_PLUGIN_EXPORT Function3DPluginBase* CreateFunction3DPlugin()
{
    return new MaskForge;
}

ZEROVA_PLUGIN_EXPORT void DeleteFunction3DPlugin(Function3DPluginBase* plugin)
{
    delete plugin;
}
