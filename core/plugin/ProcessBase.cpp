/*
 * Keeps what a step is given, its view container, volume, shared data and entry flag, in members
 * that its getters return.
 */
#include "plugin/ProcessBase.h"

#include "plugin/ProcessSharingData.h"

ProcessSharingData::~ProcessSharingData() = default;

ProcessBase::ProcessBase(QWidget* parent)
    : QWidget(parent)
{
}

ProcessBase::~ProcessBase() = default;

void ProcessBase::SetMainView(MainView* view)
{
    mainView = view;
}

void ProcessBase::SetDBVolume(DBVolume* volume)
{
    dbVolume = volume;
}

QString ProcessBase::GetProcessName()
{
    return processName;
}

void ProcessBase::SetEnableEnter(bool enable)
{
    // Stored before the signal, so a directly connected slot that calls IsEnableEnter reads the
    // new value.
    enableEnter = enable;
    Q_EMIT EnableEnterChanged(enable);
}

bool ProcessBase::IsEnableEnter()
{
    return enableEnter;
}

void ProcessBase::SetSharingData(ProcessSharingData* data)
{
    sharingData = data;
}
