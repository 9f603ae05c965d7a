/*
 * Settles the ray caster from the preference in force, looking at the OpenGL renderer's name only
 * when that preference is Auto. chooseAndLog() fetches the preference, passes it with the name to
 * choose(), and logs the first result. The override and the logged flag are atomics, but the
 * stored renderer name is a plain QString, so it has to be set before other threads read it.
 */
#include "VolumeRendererChoice.h"

#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include <QThread>

#include <atomic>

namespace {

std::atomic<int> g_processPreference{-1}; // -1: none, else a Preference
std::atomic<bool> g_logged{false};
QString g_processRenderer; // written once at start-up on the GUI thread


} // namespace

VolumeRendererChoice::Preference VolumeRendererChoice::parsePreference(const QString& text)
{
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("gpu"))
        return PreferGpu;
    if (value == QLatin1String("cpu"))
        return PreferCpu;
    return Auto;
}

bool VolumeRendererChoice::isSoftwareRenderer(const QString& glRenderer)
{
    const QString name = glRenderer.toLower();
    // Entries are matched as substrings of the lower-cased name, so they must be lower case
    // themselves. An empty name matches none, which makes Auto end up with the GPU.
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe",
                                 "gdi generic", "microsoft basic render"})
        if (name.contains(QLatin1String(software)))
            return true;
    return false;
}

VolumeRendererChoice::Preference VolumeRendererChoice::preference()
{
    // Auto is 0, so a forced Auto passes the test below and hides the configured setting; only -1
    // falls through to it.
    const int forced = g_processPreference.load();
    if (forced >= 0)
        return Preference(forced);
    return parsePreference(GlobalConfig::instance()->getVolumeRenderer());
}

void VolumeRendererChoice::setProcessPreference(Preference preference, bool override)
{
    g_processPreference.store(override ? int(preference) : -1);
}

QString VolumeRendererChoice::processRenderer()
{
    return g_processRenderer;
}

void VolumeRendererChoice::setProcessRenderer(const QString& glRenderer)
{
    g_processRenderer = glRenderer;
}

VolumeRendererChoice::Choice VolumeRendererChoice::choose(Preference preference, const QString& glRenderer)
{
    const QString shown = glRenderer.isEmpty() ? QStringLiteral("unknown") : glRenderer;
    // Used only in the reason text; it does not set how many threads the ray caster runs.
    const int threads = QThread::idealThreadCount();
    if (preference == PreferGpu)
        return {GpuRayCast, QStringLiteral("GPU ray casting, set by rendering/volumeRenderer=gpu (OpenGL "
                                           "renderer \"%1\")")
                                .arg(shown)};
    if (preference == PreferCpu)
        return {CpuRayCast, QStringLiteral("CPU ray casting on %1 threads, set by rendering/volumeRenderer=cpu "
                                           "(OpenGL renderer \"%2\")")
                                .arg(threads)
                                .arg(shown)};
    if (isSoftwareRenderer(glRenderer))
        return {CpuRayCast, QStringLiteral("CPU ray casting on %1 threads: the OpenGL renderer \"%2\" draws in "
                                           "software")
                                .arg(threads)
                                .arg(shown)};
    return {GpuRayCast, QStringLiteral("GPU ray casting on the OpenGL renderer \"%1\"").arg(shown)};
}

VolumeRendererChoice::Choice VolumeRendererChoice::chooseAndLog(const QString& glRenderer)
{
    const Choice choice = choose(preference(), glRenderer);
    // exchange() returns the old value, so just one caller logs even when several threads choose
    // at once. Later choices go unlogged, even if they differ.
    if (!g_logged.exchange(true))
        LogManager::instance()->log(LogManager::Info,
                                    QStringLiteral("[View3DWidgetBase] Volume renderer: %1").arg(choice.reason),
                                    false);
    return choice;
}
