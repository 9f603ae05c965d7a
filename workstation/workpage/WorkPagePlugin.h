// Helpers of the work page: log lines through the core's logger, and calls into the hosted
// plug-in that must not take the page down.
#pragma once

#include "foundation/LogManager.h"

#include <QString>

namespace workpage {

// Writes `text` at `level`; with `ui` also shown through the logger's interface signals.
inline void log(LogManager::LogLevel level, const QString& text, bool ui = true)
{
    LogManager::instance()->log(level, text, ui);
}

// Runs `call` and catches whatever it throws; then logs `failure` (when not empty) at error
// level and returns false.
template <typename Call>
bool callPlugin(const QString& failure, Call call)
{
    try {
        call();
        return true;
    } catch (...) {
        if (!failure.isEmpty())
            log(LogManager::Error, failure);
        return false;
    }
}

} // namespace workpage
