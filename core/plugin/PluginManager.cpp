/*
 * Turns a library name into a plug-in object and keeps the library mapped while something needs
 * it. A load checks the name, finds a file, acquires the library, resolves a factory, calls it and
 * tracks the object it returns. Two maps carry the state: one from names to libraries, one from
 * libraries to their counts of names and live objects. Dropping a name or destroying an object
 * lowers a count, and releaseIfUnused unloads the library once both are zero.
 */
#include "plugin/PluginManager.h"

#include "foundation/LogManager.h"
#include "plugin/BottomTools3DPluginBase.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginEntryPoints.h"
#include "plugin/RightPanel3DPluginBase.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

// Texts and levels of one loader kind; "%1" stands for the name or path where a text has it.
struct PluginManager::FactoryTexts {
    LogManager::LogLevel failureLevel;
    const char* loadFailed;    // %1 path handed to the loader, %2 its error where present
    const char* loaded;        // after a successful load; null: nothing logged
    const char* symbolMissing; // %1 name where present
    // Takes effect only when the same call put the name in the map; a name held earlier stays.
    bool unloadWhenSymbolMissing;
    const char* factoryThrew;
    const char* factoryNull;
};

PluginManager* PluginManager::s_instance = nullptr;

namespace {

// An array rather than a pointer, so that sizeof gives the suffix length plus the terminating
// zero.
const char kLibrarySuffix[] = ".dll";

void logText(LogManager::LogLevel level, const char* text, const QString& first = QString(),
             const QString& second = QString())
{
    QString message = QString::fromUtf8(text);
    // The two-argument arg fills both places in one pass, so a "%1" inside a path is not replaced
    // by the error text. A text without places skips arg altogether.
    if (message.contains(QLatin1String("%2")))
        message = message.arg(first, second);
    else if (message.contains(QLatin1String("%1")))
        message = message.arg(first);
    LogManager::instance()->log(level, message, false);
}

// Calls a factory; an exception counts as failure. `threw` tells the two failures apart.
template <class T>
T* callFactory(QFunctionPointer factory, bool& threw)
{
    threw = false;
    try {
        // The cast is unchecked: T must be the return type of the factory that was resolved.
        return reinterpret_cast<T* (*)()>(factory)();
    } catch (...) {
        threw = true;
        return nullptr;
    }
}

bool hasDllSuffix(const QString& name)
{
    return name.endsWith(QLatin1String(kLibrarySuffix), Qt::CaseInsensitive);
}

// The name as the system's library search takes it: "X.dll" → "X" (found as libX.so).
QString systemSearchName(const QString& name)
{
    // sizeof counts five bytes, so four characters go: "MaskForge.dll" becomes "MaskForge".
    return hasDllSuffix(name) ? name.chopped(int(sizeof(kLibrarySuffix)) - 1) : name;
}

} // namespace

PluginManager::PluginManager(QObject* parent)
    : QObject(parent)
{
}

PluginManager::~PluginManager()
{
    m_libraries.clear();
    // keys() returns a copy, which lets releaseIfUnused remove entries during the loop. A library
    // with live objects stays mapped, because their code may still run.
    for (QLibrary* library : m_uses.keys()) {
        m_uses[library].names = 0;
        releaseIfUnused(library);
    }
}

PluginManager* PluginManager::getInstance()
{
    // Creation takes no lock, so first calls must not come from several threads at once.
    if (!s_instance)
        s_instance = new PluginManager(nullptr);
    return s_instance;
}

bool PluginManager::isPlainLibraryName(const QString& name)
{
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Both slash styles are refused, as are control characters; dots inside a name, as in "a.b",
    // pass.
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QStringList PluginManager::candidateFileNames(const QString& name)
{
    if (hasDllSuffix(name)) {
        const QString base = systemSearchName(name);
        return {QStringLiteral("lib%1.so").arg(base), base + QStringLiteral(".so")};
    }
    // A versioned name such as "libA.so.2" is already a Linux file name and is tried unchanged.
    if (name.endsWith(QLatin1String(".so")) || name.contains(QLatin1String(".so.")))
        return {name};
    return {QStringLiteral("lib%1.so").arg(name), name + QStringLiteral(".so"), name};
}

QString PluginManager::getPluginPath(const QString& name) const
{
    if (!isPlainLibraryName(name))
        return QString();
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList folders{dir + QStringLiteral("/plugins/"), dir + QStringLiteral("/")};
    const QStringList candidates = candidateFileNames(name);
    // The folder is the outer loop, so "plugins/X.so" wins over "libX.so" in the program folder.
    for (const QString& folder : folders) {
        for (const QString& candidate : candidates) {
            if (QFileInfo::exists(folder + candidate))
                return folder + candidate;
        }
    }
    qWarning().noquote() << "[PluginManager] Plugin not found in standard paths:" << name;
    // The warning shows just the first candidate for each folder; the list always has at least one
    // entry.
    qWarning().noquote() << "[PluginManager] Tried paths:" << "\n  1." << folders[0] + candidates[0]
                         << "\n  2." << folders[1] + candidates[0];
    return systemSearchName(name);
}

bool PluginManager::refuseName(const QString& name) const
{
    if (isPlainLibraryName(name))
        return false;
    logText(LogManager::Error, "[PluginManager] 拒绝加载插件: 名称不能包含路径: %1", name);
    return true;
}

template <class T>
T* PluginManager::loadShared(const QString& name, const char* symbol, const FactoryTexts& texts)
{
    if (refuseName(name))
        return nullptr;

    // The key is the name as passed, so "X" and "X.dll" are separate entries even when they lead
    // to one library.
    QLibrary* library = m_libraries.value(name);
    bool loadedNow = false;
    if (!library) {
        const QString path = getPluginPath(name);
        QString error;
        library = acquire(path, &error);
        if (!library) {
            logText(texts.failureLevel, texts.loadFailed, path, error);
            return nullptr;
        }
        // Held before the factory is resolved, so that a failure below can be undone with
        // dropName.
        holdName(name, library);
        loadedNow = true;
        if (texts.loaded)
            logText(LogManager::Info, texts.loaded, name);
    }

    const QFunctionPointer factory = library->resolve(symbol);
    if (!factory) {
        logText(texts.failureLevel, texts.symbolMissing, name);
        // A name held before this call may serve another host, so it is left alone. If the library
        // is also held under a different name, dropName just lowers its count.
        if (loadedNow && texts.unloadWhenSymbolMissing)
            dropName(name);
        return nullptr;
    }

    bool threw = false;
    T* object = callFactory<T>(factory, threw);
    if (!object) {
        // The name stays held after a failed factory call, so the next attempt skips loading and
        // calls the factory again.
        logText(texts.failureLevel, threw ? texts.factoryThrew : texts.factoryNull, name);
        return nullptr;
    }
    track(object, library);
    return object;
}

Function3DPluginBase* PluginManager::loadFunction3DPlugin(const QString& name)
{
    static const FactoryTexts texts{
        LogManager::Error,
        "[PluginManager] 插件加载失败: %1, 错误: %2",
        nullptr,
        "[PluginManager] 解析CreateFunction3DPlugin失败: %1",
        true,
        "[PluginManager] 创建插件实例异常: %1",
        "[PluginManager] CreateFunction3DPlugin返回空指针: %1",
    };
    return loadShared<Function3DPluginBase>(name, "CreateFunction3DPlugin", texts);
}

RightPanel3DPluginBase* PluginManager::loadRightPanel3DPlugin(const QString& name)
{
    // With the unload flag false, a library lacking this factory stays loaded under its name until
    // unloadPlugin.
    static const FactoryTexts texts{
        LogManager::Warning,
        "[PluginManager] 加载右侧面板插件失败: %1",
        "[PluginManager] 右侧面板插件DLL加载成功: %1",
        "[PluginManager] 解析CreateRightPanel3DPlugin函数失败",
        false,
        "[PluginManager] 创建右侧面板插件实例时发生异常",
        "[PluginManager] CreateRightPanel3DPlugin返回空指针",
    };
    return loadShared<RightPanel3DPluginBase>(name, "CreateRightPanel3DPlugin", texts);
}

BottomTools3DPluginBase* PluginManager::loadBottomTools3DPlugin(const QString& name)
{
    // An already loaded bottom-tools library is not used a second time.
    if (refuseName(name) || m_libraries.contains(name))
        return nullptr;

    // Acquired without a name: it enters the map only once an object exists, so a failed attempt
    // does not block the next one.
    QLibrary* library = acquire(getPluginPath(name), nullptr);
    if (!library)
        return nullptr;
    BottomTools3DPluginBase* object = nullptr;
    if (const QFunctionPointer factory = library->resolve("CreateBottomTools3DPlugin")) {
        bool threw = false;
        object = callFactory<BottomTools3DPluginBase>(factory, threw);
    }
    if (!object) {
        // A freshly loaded library has zero counts and is unloaded here; one shared with another
        // name or object stays.
        releaseIfUnused(library);
        return nullptr;
    }
    holdName(name, library);
    track(object, library);
    return object;
}

void PluginManager::unloadPlugin(const QString& name)
{
    if (!m_libraries.contains(name))
        return;
    QLibrary* library = m_libraries.value(name);
    // This may delete the library, so the pointer serves below only as a key for the lookup, never
    // to reach the object.
    dropName(name);
    if (!library || !m_uses.contains(library))
        return;
    const LibraryUse& use = m_uses[library];
    if (use.names == 0 && use.liveObjects > 0) {
        // Another host still runs code of this library: unmapping it now would pull the code
        // from under that host's objects.
        LogManager::instance()->log(
            LogManager::Info,
            QStringLiteral("[PluginManager] %1 stays loaded until its %2 remaining object(s) are destroyed")
                .arg(name)
                .arg(use.liveObjects),
            false);
    }
}

bool PluginManager::isPluginLoaded(const QString& name) const
{
    return m_libraries.value(name) != nullptr;
}

int PluginManager::liveObjectCount(const QString& name) const
{
    QLibrary* library = m_libraries.value(name);
    // The count belongs to the library, so two names for one file report the same number. A
    // dropped name gives 0 even while objects live.
    return library ? m_uses.value(library).liveObjects : 0;
}

QLibrary* PluginManager::acquire(const QString& path, QString* error)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    // An empty result means no such file, as for a system-search name; it cannot identify a
    // library, so no match is attempted.
    if (!file.isEmpty()) {
        for (auto it = m_uses.cbegin(); it != m_uses.cend(); ++it) {
            // This also finds a library kept only by live objects after its name was dropped, and
            // puts it back to use.
            if (it.value().file == file)
                return it.key();
        }
    }
    auto* library = new QLibrary(path);
    if (!library->load()) {
        if (error)
            *error = library->errorString();
        delete library;
        return nullptr;
    }
    // Both counts start at zero, so the caller must hold a name or call releaseIfUnused.
    m_uses.insert(library, LibraryUse{file, 0, 0});
    return library;
}

void PluginManager::holdName(const QString& name, QLibrary* library)
{
    // The name must not be in the map yet: replacing an entry would leave the old library's count
    // too high.
    m_libraries.insert(name, library);
    ++m_uses[library].names;
}

void PluginManager::dropName(const QString& name)
{
    QLibrary* library = m_libraries.take(name);
    if (!library || !m_uses.contains(library))
        return;
    --m_uses[library].names;
    releaseIfUnused(library);
}

void PluginManager::track(QObject* object, QLibrary* library)
{
    ++m_uses[library].liveObjects;
    // With the manager as context, the connection ends when the manager is destroyed. The captured
    // pointer is used as a key until releaseIfUnused has found it in the map.
    connect(object, &QObject::destroyed, this, [this, library] { objectDestroyed(library); });
}

void PluginManager::objectDestroyed(QLibrary* library)
{
    auto it = m_uses.find(library);
    if (it == m_uses.end())
        return;
    --it.value().liveObjects;
    if (inUse(library))
        return;
    // The object's own destructor, code of this very library, has not returned yet: unmap from
    // the event loop, once the call chain has left the library.
    QMetaObject::invokeMethod(this, [this, library] { releaseIfUnused(library); }, Qt::QueuedConnection);
}

bool PluginManager::inUse(QLibrary* library) const
{
    const LibraryUse use = m_uses.value(library);
    return use.names > 0 || use.liveObjects > 0;
}

void PluginManager::releaseIfUnused(QLibrary* library)
{
    // Checked again because a queued call can run after a new load took the library up, or after
    // an earlier call already deleted it.
    if (!m_uses.contains(library) || inUse(library))
        return;
    m_uses.remove(library);
    // Deleting a QLibrary does not unmap its file, so the unload must be explicit.
    if (library->isLoaded())
        library->unload();
    delete library;
}
