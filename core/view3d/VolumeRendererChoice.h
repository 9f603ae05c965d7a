// VolumeRendererChoice: which ray caster draws the 3D views of this process.
//
// The GPU ray caster needs a graphics card: on a software OpenGL renderer (Mesa's llvmpipe or
// softpipe, as on virtual machines and remote desktops) every frame is shaded on the CPU by
// the OpenGL driver and takes seconds. There the 3D views use VTK's multi-threaded CPU ray
// caster instead, on a render thread of their own. The choice follows the setting
// "rendering/volumeRenderer" of the program's config.ini ("auto", "gpu", "cpu"); "auto" looks
// at the OpenGL renderer's name. The first choice made in a process is logged once, with its
// reason.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class ZEROVACORE_EXPORT VolumeRendererChoice
{
public:
    enum Renderer { GpuRayCast, CpuRayCast };
    enum Preference { Auto, PreferGpu, PreferCpu };

    // "gpu" and "cpu" (any case, spaces around ignored) name a renderer; anything else is Auto.
    static Preference parsePreference(const QString& text);
    // True for the names software OpenGL renderers give (llvmpipe, softpipe, swrast, ...).
    static bool isSoftwareRenderer(const QString& glRenderer);

    // The preference in force: one set for the process (tests, benchmarks), otherwise the
    // setting of the program's config.ini.
    static Preference preference();
    // Overrides the setting for this process; Auto given with `override` false drops it.
    static void setProcessPreference(Preference preference, bool override = true);

    struct Choice {
        Renderer renderer = GpuRayCast;
        QString reason;
    };
    // The renderer for a context whose GL_RENDERER is `glRenderer`.
    static Choice choose(Preference preference, const QString& glRenderer);
    // The OpenGL renderer's name of this process as GraphicsSetup::prepareAfterApplication found
    // it (empty when it did not run or found no OpenGL).
    static QString processRenderer();
    static void setProcessRenderer(const QString& glRenderer);
    // choose() with the preference in force; the first call in a process logs the choice.
    static Choice chooseAndLog(const QString& glRenderer);
};
