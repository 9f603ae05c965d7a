// Operation log lines of the film layout, its cell menu and its dialogs: one record per line at
// info or warning level, never shown in the user interface.
#pragma once

#include "foundation/LogManager.h"

#include <QString>

namespace filmlog {

inline void info(const QString& text)
{
    LogManager::instance()->log(LogManager::Info, text, false);
}

inline void warning(const QString& text)
{
    LogManager::instance()->log(LogManager::Warning, text, false);
}

} // namespace filmlog
