// FunctionProcessBase: a ready-made function module for work that runs as a sequence of steps,
// laid over the 3D viewer page like a wizard.
//
// It holds an ordered list of steps (ProcessBase widgets) and shows one at a time below a bar:
// a button to the previous step ("<"), a button with the shown step's name that opens a menu of
// all steps, and a button to the next step (">"). A button or menu entry is enabled by its
// step's own flag (ProcessBase::IsEnableEnter); a step emits ApplyEnterNext(true) to allow the
// step after it. A subclass creates its steps (usually as children of the function), adds them
// with AddProcessView, and then calls UpdateProcessView and UpdateProcessEnable to show the
// first one; it may create a ProcessSharingData in `sharingData` (owned) before adding steps.
//
// Layout (resizeView): with c = width / 6 rounded and d = height / 12, the bar holds
// previous (c × d), name (two thirds of the width × d) and next (c × d); the steps fill the rest
// below it.
//
// A removed step is not deleted: it is hidden, and deactivated when it was the shown one. Steps
// deleted by their owner leave the list on their own. The function deletes the steps it still
// holds (later, through the event loop) and its shared data when it is destroyed.
#pragma once

#include "foundation/ZerovaCoreExport.h"
#include "plugin/Function3DPluginBase.h"

#include <QList>
#include <QPointer>
#include <QString>

class ProcessBase;
class ProcessSharingData;
class QMenu;
class QPushButton;
class QResizeEvent;
class QWidgetAction;

class ZEROVACORE_EXPORT FunctionProcessBase : public Function3DPluginBase
{
    Q_OBJECT
public:
    explicit FunctionProcessBase(QWidget* parent = nullptr);
    ~FunctionProcessBase() override;

    // Does nothing: a subclass builds its steps in its constructor or its own Initialize.
    void Initialize() override;
    // Store the value and pass it on, in list order, to every step added so far.
    void SetMainView(MainView* view) override;
    void SetDBVolume(DBVolume* volume) override;
    // (0.0, 0.85, 0.75, 0.15).
    float* GetSize() override;
    // "流程式功能" unless a subclass sets `pluginName`.
    QString GetPluginName() const override;
    // "1.0.0".
    QString GetPluginVersion() const override;
    bool SupportHideRestore() const override;
    // Puts the view container back to its standard view, then deactivates the shown step.
    void HideView() override;
    // Activates the shown step again.
    void RestoreView() override;
    bool RequestExit() override;

    // Appends a step (hidden) with its menu entry; false for null or a step already held.
    virtual bool AddProcessView(ProcessBase* step);
    // Takes a step out of the list (not deleted); false when it is not held.
    virtual bool RemoveProcessView(ProcessBase* step);

    ProcessBase* GetCurrentProcess() const;
    int GetCurrentProcessID() const { return currentIndex; }
    // Null outside the list.
    ProcessBase* GetProcess(int index) const;
    int GetProcessCount() const { return int(processes.size()); }

public Q_SLOTS:
    // From a step: allow (or forbid) the step after the sender. Ignored from the last step and
    // from anything that is not a step of this function.
    virtual void ProcessApplyEnterNext(bool enable);
    // From a step whose flag changed: the buttons follow.
    virtual void ProcessEnable(bool enable);
    void UpdateProcessEnable();
    void UpdateProcessView();
    void NextProcessView();
    void PreviousProcessView();
    // Opens the step menu below the name button, as wide as the button.
    void PushViewName();
    // A step was chosen in the menu.
    void ProcessAction();
    void resizeView(int width, int height);

protected:
    void resizeEvent(QResizeEvent* event) override;

    QString pluginName;
    float panelRect[4] = {0.0f, 0.85f, 0.75f, 0.15f};
    QPushButton* nameButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* previousButton = nullptr;
    QMenu* processMenu = nullptr;
    // The menu's entries, parallel to `processes`.
    QList<QWidgetAction*> actions;
    // Index of the step to show; may lie one past the end after the shown last step was removed.
    int currentIndex = 0;
    QList<ProcessBase*> processes;
    // The step shown now; null before the first is shown and after the shown one was removed.
    QPointer<ProcessBase> currentProcess;
    // Owned; null unless a subclass creates one.
    ProcessSharingData* sharingData = nullptr;

private:
    // Removes entry `index` from the list and the menu, without touching the step itself, and
    // shows the step that takes its place.
    void dropEntry(int index);
    // A step deleted while still in the list.
    void processDestroyed(QObject* step);
};
