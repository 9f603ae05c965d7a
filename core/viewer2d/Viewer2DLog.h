// The one way the 2D page's grid, slots and linkage write their log lines: through the
// suite's logger, never shown in the user interface.
#pragma once

#include "foundation/LogManager.h"

#include <QString>

namespace Viewer2DLog {

inline void write(LogManager::LogLevel level, const QString& text)
{
    LogManager::instance()->log(level, text, false);
}

// "ON" or "OFF" for a linkage switch.
inline QString onOff(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace Viewer2DLog
