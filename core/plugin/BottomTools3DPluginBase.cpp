/*
 * Defines the message strings and gives the strip's optional operations empty bodies, so that a
 * plug-in overrides only those it needs.
 */
#include "plugin/BottomTools3DPluginBase.h"

// A const array has internal linkage by default; the extern declarations in the included header
// are what make these visible to other libraries.
const char BTControlFunctionOpened[] = "FunctionOpened";
const char BTControlFunctionClosed[] = "FunctionClosed";
const char BTControlLayOutUsed[] = "LayOutUsed";
const char BTControlLayOutUnUsed[] = "LayOutUnUsed";
const char BTControlBookMarkUsed[] = "FunctionBookMarkUsed";
const char BTControlBookMarkUnUsed[] = "FunctionBookMarkUnUsed";
const char BTControlReadBookMark[] = "FunctionReadBookMark";
const char BTControlSenseEditOpened[] = "FunctionSenseEditOpened";
const char BTControlSenseEditClosed[] = "FunctionSenseEditClosed";

BottomTools3DPluginBase::BottomTools3DPluginBase(QWidget* parent)
    : QWidget(parent)
{
}

BottomTools3DPluginBase::~BottomTools3DPluginBase() = default;

void BottomTools3DPluginBase::SetEnabledTabs(QFlags<BottomTools3DPluginBase::TabFlag>) {}

void BottomTools3DPluginBase::ResetToDefault() {}

void BottomTools3DPluginBase::OnNewDataLoaded() {}
