// ProcessBase: one step of a step-by-step function (FunctionProcessBase). A subclass builds the
// step's widgets, sets `processName`, and starts or stops its work in ActivateProcess and
// DeactivateProcess; it emits ApplyEnterNext(true) once its work lets the user go on, which
// allows entering the step after it.
//
// The function shows one step at a time and calls ActivateProcess when the step becomes the
// shown one (and when the function is restored) and DeactivateProcess when it stops being shown,
// when the function is hidden, and when the function is destroyed while the step is shown.
//
// The order of the virtual operations and the members is part of the binary interface with
// plug-in libraries: append, never reorder.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>
#include <QWidget>

class DBVolume;
class MainView;
class ProcessSharingData;

class ZEROVACORE_EXPORT ProcessBase : public QWidget
{
    Q_OBJECT
public:
    explicit ProcessBase(QWidget* parent = nullptr);
    ~ProcessBase() override;

    // Stores the view container (not owned).
    virtual void SetMainView(MainView* view);
    // Stores the volume (not owned).
    virtual void SetDBVolume(DBVolume* volume);
    virtual void ActivateProcess() = 0;
    virtual void DeactivateProcess() = 0;
    // Shown on the function's name button and in its step menu.
    virtual QString GetProcessName();
    // Stores the flag and emits EnableEnterChanged, also when the value is unchanged.
    virtual void SetEnableEnter(bool enable);
    // Whether the step may be entered. Default: false.
    virtual bool IsEnableEnter();
    // Stores the shared data (not owned: the function owns it).
    virtual void SetSharingData(ProcessSharingData* data);

    MainView* GetMainView() const { return mainView; }
    DBVolume* GetDBVolume() const { return dbVolume; }
    ProcessSharingData* GetSharingData() const { return sharingData; }

Q_SIGNALS:
    void EnableEnterChanged(bool enable);
    // Allows (true) or forbids (false) entering the step after this one.
    void ApplyEnterNext(bool enable);

protected:
    MainView* mainView = nullptr;
    DBVolume* dbVolume = nullptr;
    bool enableEnter = false;
    QString processName;
    ProcessSharingData* sharingData = nullptr;
};
