// PluginManager: finds plug-in libraries beside the program, loads them, resolves their factory
// entry points (PluginEntryPoints.h) and unloads them again.
//
// A process-wide singleton of the GUI thread, used by the 3D viewer page for its function
// modules, its bottom-tools strip and its right panel, and by the workstation for the
// segmentation plug-in. It keeps no configuration: hosts pass the library names they read from
// their own settings ("MaskForge.dll", "Sidelist.dll", ...).
//
// Names: a host names a library by its plain file name. "X.dll" is looked up as "libX.so" (then
// "X.so") first in the program folder's "plugins/", then in the program folder itself; a name
// found in neither is handed to the system's library search. A name that holds a path (a
// separator, "." or "..") is refused: configuration must not choose where code is loaded from.
//
// Ownership and lifetime: every load returns a new object that the caller owns, or null; nothing
// is thrown to the caller. The library map is keyed by the name exactly as passed. A library
// stays mapped as long as any object its factories created through the manager lives: when
// unloadPlugin is called for a name while such an object still exists (another host shares the
// library), the name leaves the map at once, and the library is unloaded from the event loop
// after the last of its objects is destroyed. Names that resolve to one file share one library.
// Hosts still delete their objects before they call unloadPlugin.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class BottomTools3DPluginBase;
class Function3DPluginBase;
class QLibrary;
class RightPanel3DPluginBase;

class ZEROVACORE_EXPORT PluginManager : public QObject
{
    Q_OBJECT
public:
    static PluginManager* getInstance();

    // The file to load for `name`: the first existing candidate in "plugins/" of the program
    // folder, then in the program folder. Otherwise two warnings on Qt's warning stream and the
    // name as the system's library search takes it ("X.dll" → "X"). Empty for a refused name.
    QString getPluginPath(const QString& name) const;

    Function3DPluginBase* loadFunction3DPlugin(const QString& name);
    // Null as well when a bottom-tools library of that name is already in use.
    BottomTools3DPluginBase* loadBottomTools3DPlugin(const QString& name);
    RightPanel3DPluginBase* loadRightPanel3DPlugin(const QString& name);
    // Forgets the name; the library is unloaded now, or once its last object is gone. Nothing for
    // a name that is not in the map.
    void unloadPlugin(const QString& name);

    // Whether a library is held under `name` (from a successful load until unloadPlugin).
    bool isPluginLoaded(const QString& name) const;
    // Objects made by a library's factories through the manager that are still alive.
    int liveObjectCount(const QString& name) const;

    // Whether `name` is a plain file name the manager accepts.
    static bool isPlainLibraryName(const QString& name);
    // The file names tried for `name` in each folder, in order.
    static QStringList candidateFileNames(const QString& name);

private:
    struct FactoryTexts;
    // What keeps a library loaded: the names it is held under and the objects it made.
    struct LibraryUse {
        QString file; // canonical path; empty when the system's search found it
        int names = 0;
        int liveObjects = 0;
    };

    explicit PluginManager(QObject* parent = nullptr);
    ~PluginManager() override;

    // The shared road of the function and right-panel loaders; `symbol` names the factory.
    template <class T>
    T* loadShared(const QString& name, const char* symbol, const FactoryTexts& texts);
    bool refuseName(const QString& name) const;
    // The loaded library for `path`: the one already held for that file, or a new one. One
    // QLibrary per file: two instances on one file do not share their unloading safely.
    // Null when loading fails (`error` then holds the loader's text).
    QLibrary* acquire(const QString& path, QString* error);
    void holdName(const QString& name, QLibrary* library);
    // Forgets the name; the library goes when nothing else keeps it.
    void dropName(const QString& name);
    // Counts `object` against `library` until the object is destroyed.
    void track(QObject* object, QLibrary* library);
    void objectDestroyed(QLibrary* library);
    bool inUse(QLibrary* library) const;
    void releaseIfUnused(QLibrary* library);

    static PluginManager* s_instance;
    // Name as passed → library opened for it; the manager owns the libraries.
    QMap<QString, QLibrary*> m_libraries;
    // Every library the manager holds, also those kept only by live objects.
    QHash<QLibrary*, LibraryUse> m_uses;
};
