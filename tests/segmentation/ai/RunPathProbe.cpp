// A module laid out like the plug-in (in plugins/, the runtime one folder up), linking the engine:
// the runtime must resolve through the module's own $ORIGIN-relative run path.
#include "OrtRuntime.h"

extern "C" __attribute__((visibility("default"))) const char* aiProbeRuntimeVersion()
{
    static const QByteArray version = ort::versionString().toUtf8();
    return version.constData();
}
