// Reports of the program's use that libraries it loads would send on their own. A workstation on
// a hospital network sends nothing nobody asked for: the AI runtime as shipped keeps an
// identifier of the machine in the user's cache folder and sends reports of its use (models,
// sessions, errors) to its maker's servers, unless its own switch, read when its first
// environment is made, says no. Header only: the AI engine, which does not link the core
// library, calls it too.
#pragma once

#include <QtGlobal>

namespace UsageReports {

// Sets those switches to "off" where the environment does not set them already (a site that set
// one keeps its choice). The programs call it first thing in main(), before any other thread
// exists; whatever makes an AI runtime environment calls it again, for hosts that did not.
inline void switchOff()
{
    static const char* const switches[] = {"ORT_DISABLE_TELEMETRY"};
    for (const char* name : switches)
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, "1");
}

} // namespace UsageReports
