// BottomTools3DPluginBase: a tool strip that a plug-in library places under the module area of
// the 3D viewer page.
//
// A library creates it through its exported "CreateBottomTools3DPlugin" (PluginEntryPoints.h);
// the page owns the object, deletes it through the virtual destructor and only then unloads the
// library. The page passes the current module's tab set with SetEnabledTabs, calls
// ResetToDefault when that module closes and OnNewDataLoaded when a new volume arrives. Every
// call and every signal runs on the GUI thread; an implementation must not let exceptions
// escape.
//
// The order of the virtual operations and the names and argument types of the signals are part
// of the binary interface with libraries built separately: append, never reorder.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QFlags>
#include <QString>
#include <QVariant>
#include <QWidget>

class DBVolume;
class MainView;

class ZEROVACORE_EXPORT BottomTools3DPluginBase : public QWidget
{
    Q_OBJECT
public:
    // One bit per tab of the strip; what each tab holds is the plug-in's business.
    enum TabFlag {
        Tab1 = 0x1,
        Tab2 = 0x2,
        Tab3 = 0x4,
        Tab4 = 0x8,
        AllTabs = Tab1 | Tab2 | Tab3 | Tab4,
    };
    Q_DECLARE_FLAGS(TabFlags, TabFlag)
    Q_FLAG(TabFlags)

    explicit BottomTools3DPluginBase(QWidget* parent = nullptr);
    ~BottomTools3DPluginBase() override;

    // Builds the strip's widgets; called once, right after the factory.
    virtual void Initialize() = 0;
    // The page's view container (not owned).
    virtual void SetMainView(MainView* view) = 0;
    // The volume now shown, or null when it goes away; the page keeps ownership.
    virtual void SetDBVolume(DBVolume* volume) = 0;
    // Four values owned by the plug-in (its preferred share of the side panel); the page does
    // not read them.
    virtual float* GetSize() = 0;
    // Display name of the strip; the page does not read it.
    virtual QString GetPluginName() const = 0;
    // The tabs to offer while the current module is open. Default: nothing.
    virtual void SetEnabledTabs(QFlags<BottomTools3DPluginBase::TabFlag> tabs);
    // The current module was closed. Default: nothing.
    virtual void ResetToDefault();
    // A new volume is about to be handed over. Default: nothing.
    virtual void OnNewDataLoaded();

Q_SIGNALS:
    void toolActivated(QString toolName);
    void parameterChanged(QString paramName, QVariant value);
    void layoutChangeRequested(int layoutId);
    void statusMessage(QString message);
    void exitRequested();

protected:
    // For the plug-in's own use; the core never reads it. Null after construction.
    MainView* mainView = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(BottomTools3DPluginBase::TabFlags)

// The message vocabulary that bottom-tools plug-ins exchange among themselves ("FunctionOpened"
// and so on). Plain character arrays, so that a library may use them while it is being loaded.
ZEROVACORE_EXPORT extern const char BTControlFunctionOpened[];
ZEROVACORE_EXPORT extern const char BTControlFunctionClosed[];
ZEROVACORE_EXPORT extern const char BTControlLayOutUsed[];
ZEROVACORE_EXPORT extern const char BTControlLayOutUnUsed[];
ZEROVACORE_EXPORT extern const char BTControlBookMarkUsed[];
ZEROVACORE_EXPORT extern const char BTControlBookMarkUnUsed[];
ZEROVACORE_EXPORT extern const char BTControlReadBookMark[];
ZEROVACORE_EXPORT extern const char BTControlSenseEditOpened[];
ZEROVACORE_EXPORT extern const char BTControlSenseEditClosed[];
