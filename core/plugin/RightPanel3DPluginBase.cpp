/*
 * Supplies the optional answers of the panel interface, so a panel that overrides none of them
 * reports nothing unsaved and never blocks leaving the viewer.
 */
#include "plugin/RightPanel3DPluginBase.h"

RightPanel3DPluginBase::RightPanel3DPluginBase(QWidget* parent)
    : QWidget(parent)
{
}

RightPanel3DPluginBase::~RightPanel3DPluginBase() = default;

QString RightPanel3DPluginBase::GetPluginVersion() const
{
    return QStringLiteral("1.0.0");
}

void RightPanel3DPluginBase::OnNewDataLoaded() {}

bool RightPanel3DPluginBase::hasUnsavedStorageData() const
{
    return false;
}

bool RightPanel3DPluginBase::promptHandleStorageOnClose()
{
    return true;
}
