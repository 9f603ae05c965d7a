// The step-by-step function: bar geometry, buttons following the steps' flags, navigation, and
// steps removed or deleted while shown.
#include "plugin/FunctionProcessBase.h"
#include "plugin/ProcessBase.h"
#include "plugin/ProcessSharingData.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A step that writes "+name" on activation and "-name" on deactivation into a shared journal.
class RecordingStep : public ProcessBase
{
public:
    RecordingStep(const QString& name, QStringList* journal, QWidget* parent)
        : ProcessBase(parent)
        , m_journal(journal)
    {
        processName = name;
    }
    void ActivateProcess() override { *m_journal << QLatin1Char('+') + processName; }
    void DeactivateProcess() override { *m_journal << QLatin1Char('-') + processName; }
    void allowNext(bool enable) { Q_EMIT ApplyEnterNext(enable); }

private:
    QStringList* m_journal;
};

// Opens up what the tests must reach in the base: its menu, its shared data and, by object name,
// its child buttons. A name that no child carries gives null, so the names used below must match
// those the base sets.
class Wizard : public FunctionProcessBase
{
public:
    using FunctionProcessBase::FunctionProcessBase;
    QPushButton* button(const char* objectName) const { return findChild<QPushButton*>(QLatin1String(objectName)); }
    QMenu* menu() const { return processMenu; }
    void share(ProcessSharingData* data) { sharingData = data; }
};

class StepFunction : public ::testing::Test
{
protected:
    // Creates the step as a child of the wizard and sets its flag before adding it, so the wizard
    // meets the flag already in place. A refused addition fails the test.
    RecordingStep* addStep(const char* name, bool enabled)
    {
        auto* step = new RecordingStep(QString::fromUtf8(name), &journal, wizard.get());
        step->SetEnableEnter(enabled);
        EXPECT_TRUE(wizard->AddProcessView(step));
        return step;
    }
    // Called after the steps are added; from then on the first step is shown, which the journal
    // records as "+A", and the buttons match the flags.
    void start()
    {
        wizard->UpdateProcessView();
        wizard->UpdateProcessEnable();
    }
    QPushButton* next() const { return wizard->button("ProcessNextButton"); }
    QPushButton* previous() const { return wizard->button("ProcessPreviousButton"); }
    QPushButton* name() const { return wizard->button("ProcessNameButton"); }

    // Declared before the wizard and so destroyed after it: the wizard's destructor deactivates
    // the shown step, which still writes here.
    QStringList journal;
    std::unique_ptr<Wizard> wizard = std::make_unique<Wizard>();
};

TEST_F(StepFunction, laysOutTheBarAndStepsForA1000By600Panel)
{
    RecordingStep* first = addStep("定位", true);
    // A hidden widget gets its resize event only once it is shown, so the wizard is shown first
    // and the events are run before any geometry is read.
    wizard->show();
    wizard->resize(1000, 600);
    QCoreApplication::processEvents();
    RecordingStep* late = addStep("测量", false); // added after the resize: laid out at once

    // A sixth of 1000 is 166.67, rounded to 167 for each outer button. The name button takes the
    // rest, 1000 - 2 * 167 = 666, so the next button starts at 167 + 666 = 833. The steps get the
    // height below the bar, 600 - 50 = 550.
    EXPECT_EQ(previous()->geometry(), QRect(0, 0, 167, 50));
    EXPECT_EQ(name()->geometry(), QRect(167, 0, 666, 50));
    EXPECT_EQ(next()->geometry(), QRect(833, 0, 167, 50));
    EXPECT_EQ(first->geometry(), QRect(0, 50, 1000, 550));
    EXPECT_EQ(late->geometry(), QRect(0, 50, 1000, 550));
    EXPECT_EQ(next()->text(), QStringLiteral(">"));
    EXPECT_EQ(next()->toolTip(), QStringLiteral("下一步"));
    EXPECT_EQ(previous()->toolTip(), QStringLiteral("上一步"));
    EXPECT_TRUE(name()->font().bold());
    EXPECT_EQ(name()->font().pointSize(), 10);

    // Sizes that are not positive leave everything where it is.
    wizard->resizeView(0, 600);
    EXPECT_EQ(first->geometry(), QRect(0, 50, 1000, 550));
}

TEST_F(StepFunction, buttonsFollowTheStepsFlags)
{
    RecordingStep* a = addStep("A", true);
    RecordingStep* b = addStep("B", false);
    RecordingStep* c = addStep("C", false);
    // Adding a step that is already held is refused, and the menu keeps one entry per step.
    EXPECT_FALSE(wizard->AddProcessView(a));
    EXPECT_EQ(wizard->menu()->actions().size(), 3);
    start();

    EXPECT_EQ(wizard->GetCurrentProcess(), a);
    EXPECT_EQ(name()->text(), QStringLiteral("A"));
    EXPECT_TRUE(a->isVisibleTo(wizard.get()));
    EXPECT_FALSE(b->isVisibleTo(wizard.get()));
    EXPECT_FALSE(previous()->isEnabled());
    EXPECT_FALSE(next()->isEnabled());
    EXPECT_FALSE(wizard->menu()->actions()[1]->isEnabled());

    // A step's signal speaks for the step after it: A is shown, so its signal sets the flag of B
    // at index 1, and the next button and the second menu entry follow.
    a->allowNext(true);
    EXPECT_TRUE(b->IsEnableEnter());
    EXPECT_TRUE(next()->isEnabled());
    EXPECT_TRUE(wizard->menu()->actions()[1]->isEnabled());

    next()->click();
    EXPECT_EQ(wizard->GetCurrentProcess(), b);
    // The step being left is deactivated before the new one is activated, so going from A to B
    // adds "-A" and then "+B".
    EXPECT_EQ(journal, QStringList({"+A", "-A", "+B"}));
    EXPECT_TRUE(previous()->isEnabled());
    EXPECT_FALSE(next()->isEnabled());

    // The last step has nothing after it; a signal that no step sent is ignored too.
    c->allowNext(true);
    wizard->ProcessApplyEnterNext(true);
    EXPECT_FALSE(c->IsEnableEnter());
    EXPECT_FALSE(next()->isEnabled());

    // Choosing a step in the menu shows it; navigation never leaves the list.
    b->allowNext(true);
    wizard->menu()->actions()[2]->trigger();
    EXPECT_EQ(wizard->GetCurrentProcess(), c);
    EXPECT_EQ(wizard->GetCurrentProcessID(), 2);
    // Index 2 is the last of three steps, so this call must change nothing.
    wizard->NextProcessView();
    EXPECT_EQ(wizard->GetCurrentProcessID(), 2);
    EXPECT_FALSE(next()->isEnabled());
}

TEST_F(StepFunction, passesViewVolumeAndSharedDataOnAndHidesWithTheShownStep)
{
    auto* shared = new ProcessSharingData;
    wizard->share(shared);
    RecordingStep* a = addStep("A", true);
    RecordingStep* b = addStep("B", true);
    EXPECT_EQ(a->GetSharingData(), shared);
    // These addresses point at no object. The test only compares them, to show that a pointer set
    // later reaches steps already added; the view is taken back before any step is shown.
    auto* view = reinterpret_cast<MainView*>(0x1000);
    auto* volume = reinterpret_cast<DBVolume*>(0x2000);
    wizard->SetMainView(view);
    wizard->SetDBVolume(volume);
    EXPECT_EQ(b->GetMainView(), view);
    EXPECT_EQ(b->GetDBVolume(), volume);
    wizard->SetMainView(nullptr);

    start();
    ASSERT_TRUE(wizard->SupportHideRestore());
    wizard->HideView();
    wizard->RestoreView();
    // Hiding deactivates the shown step and restoring activates the same one again.
    EXPECT_EQ(journal, QStringList({"+A", "-A", "+A"}));
    EXPECT_EQ(wizard->GetPluginName(), QStringLiteral("流程式功能"));
    const float* size = wizard->GetSize();
    EXPECT_FLOAT_EQ(size[1], 0.85f);
    EXPECT_FLOAT_EQ(size[2], 0.75f);
}

// ---------------------------------------------------------------------------------------------
// Steps taken away while shown (also run under valgrind).

TEST_F(StepFunction, removingAStepBeforeTheShownOneKeepsTheShownStep)
{
    RecordingStep* a = addStep("A", true);
    RecordingStep* b = addStep("B", true);
    addStep("C", true);
    start();
    wizard->NextProcessView();
    ASSERT_EQ(wizard->GetCurrentProcess(), b);
    journal.clear();

    EXPECT_TRUE(wizard->RemoveProcessView(a));
    EXPECT_FALSE(wizard->RemoveProcessView(a));
    EXPECT_EQ(wizard->GetCurrentProcess(), b);
    // B moves from index 1 to 0 when A leaves the list. It stays active throughout, so the journal
    // cleared above must hold neither "-B" nor "+B".
    EXPECT_EQ(wizard->GetCurrentProcessID(), 0);
    EXPECT_TRUE(journal.isEmpty());
    EXPECT_EQ(wizard->menu()->actions().size(), 2);
    EXPECT_FALSE(previous()->isEnabled());
}

class ProcessRemoval : public StepFunction
{
};

TEST_F(ProcessRemoval, removingTheShownStepShowsItsSuccessorOrNothing)
{
    RecordingStep* a = addStep("A", true);
    QPointer<RecordingStep> b = addStep("B", true);
    start();

    // A stands at index 0, and B takes over that place and is shown. The removal hides A but does
    // not delete it, so the test can still query it and then has to free it.
    EXPECT_TRUE(wizard->RemoveProcessView(a));
    EXPECT_EQ(wizard->GetCurrentProcess(), b);
    EXPECT_FALSE(a->isVisibleTo(wizard.get()));
    EXPECT_EQ(journal, QStringList({"+A", "-A", "+B"}));
    delete a; // its owner frees it: nothing may refer to it any more

    // With no successor left, B is only deactivated; the current step becomes null and the name
    // button empty.
    EXPECT_TRUE(wizard->RemoveProcessView(b));
    EXPECT_EQ(wizard->GetCurrentProcess(), nullptr);
    EXPECT_EQ(wizard->GetProcessCount(), 0);
    EXPECT_TRUE(name()->text().isEmpty());
    EXPECT_EQ(journal, QStringList({"+A", "-A", "+B", "-B"}));
    delete b.data();

    // The function goes on with a new step and is destroyed without touching the freed ones.
    RecordingStep* c = addStep("C", true);
    start();
    EXPECT_EQ(wizard->GetCurrentProcess(), c);
    wizard->HideView();
    wizard.reset();
    // The closing "-C" appears twice: HideView writes the first and the wizard's destructor the
    // second, because a hidden C is still the current step.
    EXPECT_EQ(journal, QStringList({"+A", "-A", "+B", "-B", "+C", "-C", "-C"}));
}

TEST_F(ProcessRemoval, aStepDeletedWhileHeldLeavesTheList)
{
    RecordingStep* a = addStep("A", true);
    QPointer<RecordingStep> b = addStep("B", true);
    start();

    // No RemoveProcessView comes first: the wizard has to notice the deletion itself, drop the
    // step from list and menu, and make B current.
    delete a;
    EXPECT_EQ(wizard->GetProcessCount(), 1);
    EXPECT_EQ(wizard->menu()->actions().size(), 1);
    EXPECT_EQ(wizard->GetCurrentProcess(), b);
    // With one step left, next, previous and the only menu entry all end at B; a leftover
    // reference to A would be used here.
    wizard->NextProcessView();
    wizard->PreviousProcessView();
    wizard->menu()->actions()[0]->trigger();
    EXPECT_EQ(wizard->GetCurrentProcess(), b);

    // Destroying the function deactivates the shown step and deletes it through the event loop.
    wizard.reset();
    EXPECT_EQ(journal.last(), QStringLiteral("-B"));
    // No event loop is running, so the deferred deletion is delivered by hand; the QPointer turns
    // null once B is really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(b.isNull());
}

} // namespace
