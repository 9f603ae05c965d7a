// The entry points a plug-in library exports under plain C names, and the pointer types the
// host resolves them to.
//
// A factory creates a new object without parent and gives the caller ownership; null or an
// exception means failure. "DeleteFunction3DPlugin" deletes the object through its virtual
// destructor (nothing for null); the hosts of this system never resolve it and delete plug-in
// objects themselves, always before the library is unloaded.
//
// A library defines the ones it offers with ZEROVA_PLUGIN_EXPORT, for example
//   ZEROVA_PLUGIN_EXPORT Function3DPluginBase* CreateFunction3DPlugin() { return new MyModule; }
#pragma once

class BottomTools3DPluginBase;
class Function3DPluginBase;
class RightPanel3DPluginBase;

#define ZEROVA_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

ZEROVA_PLUGIN_EXPORT Function3DPluginBase* CreateFunction3DPlugin();
ZEROVA_PLUGIN_EXPORT void DeleteFunction3DPlugin(Function3DPluginBase* plugin);
ZEROVA_PLUGIN_EXPORT BottomTools3DPluginBase* CreateBottomTools3DPlugin();
ZEROVA_PLUGIN_EXPORT RightPanel3DPluginBase* CreateRightPanel3DPlugin();

using CreateFunction3DPluginFunc = Function3DPluginBase* (*)();
using DeleteFunction3DPluginFunc = void (*)(Function3DPluginBase*);
using CreateBottomTools3DPluginFunc = BottomTools3DPluginBase* (*)();
using CreateRightPanel3DPluginFunc = RightPanel3DPluginBase* (*)();
