/*
 * Runs a module as a sequence of steps, one shown at a time below a bar with back, name and
 * forward buttons. `processes` and `actions` are parallel lists: entry i of both belongs to the
 * same step, so they must change together. `currentIndex` says which step is wanted and
 * `currentProcess` which one is active; navigation moves the index, then UpdateProcessView brings
 * the active step into line and UpdateProcessEnable refreshes buttons and menu. Steps report back
 * through signals, and a step that is removed or destroyed leaves through dropEntry.
 */
#include "plugin/FunctionProcessBase.h"

#include "plugin/ProcessBase.h"
#include "plugin/ProcessSharingData.h"
#include "plugin/ViewContainerAccess.h"

#include <QFont>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QWidgetAction>

namespace {

QPushButton* makeBarButton(QWidget* parent, const char* objectName, const QString& text,
                           const QString& toolTip, const QFont& font)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setToolTip(toolTip);
    button->setFont(font);
    return button;
}

} // namespace

// The name button stays blank until UpdateProcessView shows a first step.
FunctionProcessBase::FunctionProcessBase(QWidget* parent)
    : Function3DPluginBase(parent)
    , pluginName(QStringLiteral("流程式功能"))
{
    QFont font(QStringLiteral("Microsoft YaHei"), 10);
    font.setBold(true);
    nameButton = makeBarButton(this, "ProcessNameButton", QString(), QString(), font);
    nextButton = makeBarButton(this, "ProcessNextButton", QStringLiteral(">"), QStringLiteral("下一步"), font);
    previousButton =
        makeBarButton(this, "ProcessPreviousButton", QStringLiteral("<"), QStringLiteral("上一步"), font);
    processMenu = new QMenu(this);
    processMenu->setObjectName(QStringLiteral("ProcessMenu"));
    processMenu->setFont(font);

    connect(nameButton, &QPushButton::clicked, this, &FunctionProcessBase::PushViewName);
    connect(previousButton, &QPushButton::clicked, this, &FunctionProcessBase::PreviousProcessView);
    connect(nextButton, &QPushButton::clicked, this, &FunctionProcessBase::NextProcessView);
}

FunctionProcessBase::~FunctionProcessBase()
{
    // From here on the steps must not call back into a function that is going away.
    for (ProcessBase* step : std::as_const(processes))
        disconnect(step, nullptr, this, nullptr);
    if (currentProcess)
        currentProcess->DeactivateProcess();
    // The steps still held belong to this object, but they are destroyed only after this body has
    // ended, while the sharing data is freed right here. A step's destructor must therefore not
    // touch the sharing data.
    for (qsizetype i = processes.size() - 1; i >= 0; --i)
        processes[i]->deleteLater();
    processes.clear();
    delete sharingData;
    sharingData = nullptr;
}

void FunctionProcessBase::Initialize() {}

void FunctionProcessBase::SetMainView(MainView* view)
{
    mainView = view;
    for (ProcessBase* step : std::as_const(processes))
        step->SetMainView(view);
}

void FunctionProcessBase::SetDBVolume(DBVolume* volume)
{
    dbVolume = volume;
    for (ProcessBase* step : std::as_const(processes))
        step->SetDBVolume(volume);
}

float* FunctionProcessBase::GetSize()
{
    return panelRect;
}

QString FunctionProcessBase::GetPluginName() const
{
    return pluginName;
}

QString FunctionProcessBase::GetPluginVersion() const
{
    return QStringLiteral("1.0.0");
}

bool FunctionProcessBase::SupportHideRestore() const
{
    return true;
}

// `currentProcess` is kept although its step is deactivated, so that RestoreView can activate the
// same step again.
void FunctionProcessBase::HideView()
{
    RestoreStandardView(mainView);
    if (currentProcess)
        currentProcess->DeactivateProcess();
}

void FunctionProcessBase::RestoreView()
{
    if (currentProcess)
        currentProcess->ActivateProcess();
}

bool FunctionProcessBase::RequestExit()
{
    return true;
}

// Takes the step in hidden and doesn't activate it; it appears once UpdateProcessView selects it.
// False means null or already held, and changes nothing.
bool FunctionProcessBase::AddProcessView(ProcessBase* step)
{
    // A step already held keeps its state (hiding it would blank the shown step).
    if (!step || processes.contains(step))
        return false;
    step->hide();
    processes.append(step);
    connect(step, &ProcessBase::EnableEnterChanged, this, &FunctionProcessBase::ProcessEnable);
    connect(step, &ProcessBase::ApplyEnterNext, this, &FunctionProcessBase::ProcessApplyEnterNext);
    connect(step, &QObject::destroyed, this, &FunctionProcessBase::processDestroyed);

    // Appended in the same order as the step, so that an action's position gives the step's index.
    auto* action = new QWidgetAction(this);
    action->setText(step->GetProcessName());
    processMenu->addAction(action);
    actions.append(action);
    connect(action, &QAction::triggered, this, &FunctionProcessBase::ProcessAction);

    // Gives the new step its place at once, since adding it causes no resize event here.
    resizeView(width(), height());
    if (sharingData)
        step->SetSharingData(sharingData);
    return true;
}

// Hands the step back without deleting it. If the shown step goes, the index stays and the
// following step moves into its place, which dropEntry then shows. With A, B, C and C shown at 2,
// removing A lowers the index to 1, which is still C.
bool FunctionProcessBase::RemoveProcessView(ProcessBase* step)
{
    if (!step)
        return false;
    disconnect(step, nullptr, this, nullptr);
    const int index = int(processes.indexOf(step));
    if (index < 0)
        return false;

    if (step == currentProcess) {
        // The step stops being shown: it must neither stay visible nor be deactivated later
        // through a pointer its owner may have freed by then.
        currentProcess = nullptr;
        step->DeactivateProcess();
        step->hide();
    } else if (index < currentIndex) {
        // A step before the shown one: stay on the shown step.
        --currentIndex;
    }
    dropEntry(index);
    return true;
}

// Shared end of removal and destruction. The caller must already have corrected `currentIndex` and
// cleared `currentProcess` if needed, because the update calls act on both.
void FunctionProcessBase::dropEntry(int index)
{
    processes.removeAt(index);
    QWidgetAction* action = actions.takeAt(index);
    processMenu->removeAction(action);
    // Disconnected at once, but deleted later, so that a removal started from this very action can
    // finish first.
    action->disconnect();
    action->deleteLater();
    UpdateProcessView();
    UpdateProcessEnable();
    if (!currentProcess)
        nameButton->setText(QString());
}

void FunctionProcessBase::processDestroyed(QObject* step)
{
    for (qsizetype i = 0; i < processes.size(); ++i) {
        // Compared as plain QObject addresses: when destroyed() is emitted the object is no longer
        // a ProcessBase, and qobject_cast would give null.
        if (static_cast<QObject*>(processes[i]) != step)
            continue;
        // The step is past its own destructor: it gets no further call, not even a deactivation.
        if (currentProcess.data() == processes[i])
            currentProcess = nullptr;
        else if (i < currentIndex)
            --currentIndex;
        dropEntry(int(i));
        return;
    }
}

ProcessBase* FunctionProcessBase::GetCurrentProcess() const
{
    return currentProcess;
}

ProcessBase* FunctionProcessBase::GetProcess(int index) const
{
    return index >= 0 && index < processes.size() ? processes[index] : nullptr;
}

// A step uses this to open or close the step after it; a request from the last step has no effect.
// The sender identifies the step, so this works only as a slot.
void FunctionProcessBase::ProcessApplyEnterNext(bool enable)
{
    const int index = int(processes.indexOf(qobject_cast<ProcessBase*>(sender())));
    if (index < 0 || index + 1 >= processes.size())
        return;
    processes[index + 1]->SetEnableEnter(enable);
    UpdateProcessEnable();
}

// The argument isn't needed, as the update asks each step for its current value.
void FunctionProcessBase::ProcessEnable(bool)
{
    UpdateProcessEnable();
}

// With three steps and index 1, the back button follows step 0 and the forward button step 2. When
// the index names no step, the buttons and the menu keep their state.
void FunctionProcessBase::UpdateProcessEnable()
{
    if (currentIndex < 0 || currentIndex >= processes.size())
        return;
    previousButton->setEnabled(currentIndex > 0 && processes[currentIndex - 1]->IsEnableEnter());
    nextButton->setEnabled(currentIndex + 1 < processes.size() && processes[currentIndex + 1]->IsEnableEnter());
    for (qsizetype i = 0; i < processes.size(); ++i)
        actions[i]->setEnabled(processes[i]->IsEnableEnter());
}

void FunctionProcessBase::UpdateProcessView()
{
    if (currentIndex < 0 || currentIndex >= processes.size())
        return;
    ProcessBase* next = processes[currentIndex];
    // Makes repeated calls harmless: the shown step isn't deactivated and activated again.
    if (next == currentProcess)
        return;
    nameButton->setText(next->GetProcessName());
    for (ProcessBase* step : std::as_const(processes)) {
        if (step != next)
            step->hide();
    }
    // The old step is deactivated before the new one is activated, so the two don't overlap.
    // `currentProcess` changes last, so GetCurrentProcess still returns the old step while the new
    // one is being activated.
    if (currentProcess)
        currentProcess->DeactivateProcess();
    next->show();
    next->ActivateProcess();
    currentProcess = next;
}

void FunctionProcessBase::NextProcessView()
{
    // Never past the last step: the index keeps naming a step (or the place of a removed one).
    if (currentIndex + 1 >= processes.size())
        return;
    ++currentIndex;
    UpdateProcessView();
    UpdateProcessEnable();
}

void FunctionProcessBase::PreviousProcessView()
{
    // An index equal to the size is accepted: it remains when the shown last step was removed.
    // With two steps left and index 2, going back shows step 1.
    if (currentIndex <= 0 || currentIndex > processes.size())
        return;
    --currentIndex;
    UpdateProcessView();
    UpdateProcessEnable();
}

void FunctionProcessBase::PushViewName()
{
    processMenu->setFixedWidth(nameButton->width());
    processMenu->popup(nameButton->mapToGlobal(QPoint(0, nameButton->height())));
}

// Doesn't ask whether the step may be entered: a disabled action can't be triggered, so the check
// rests on UpdateProcessEnable having set the menu.
void FunctionProcessBase::ProcessAction()
{
    const int index = int(actions.indexOf(qobject_cast<QWidgetAction*>(sender())));
    if (index < 0)
        return;
    currentIndex = index;
    UpdateProcessEnable();
    UpdateProcessView();
}

void FunctionProcessBase::resizeView(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // At 600 by 480 the side buttons are 100 wide, the name button 400 and the bar 40 high, which
    // leaves 600 by 440 for the steps. Hidden steps are sized too, so they fit when shown.
    const int c = int(width / 6.0 + 0.5);
    const int d = height / 12;
    const int e = width * 2 / 3;
    previousButton->setGeometry(0, 0, c, d);
    nameButton->setGeometry(c, 0, e, d);
    nextButton->setGeometry(e + c, 0, c, d);
    for (ProcessBase* step : std::as_const(processes))
        step->setGeometry(0, d, width, height - d);
}

void FunctionProcessBase::resizeEvent(QResizeEvent* event)
{
    resizeView(event->size().width(), event->size().height());
    Function3DPluginBase::resizeEvent(event);
}
