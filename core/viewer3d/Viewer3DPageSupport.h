// What the 3D page's source files share: log lines, guarded calls into hosted plug-ins, sizes
// and the series of the data manager. Internal to the library.
#pragma once

#include "database/DataManager.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QList>
#include <QString>

#include <exception>

namespace viewer3dpage {

inline void logInfo(const QString& text)
{
    LogManager::instance()->log(LogManager::Info, text);
}

inline void logWarning(const QString& text)
{
    LogManager::instance()->log(LogManager::Warning, text);
}

// Runs one call into a plug-in; an exception is logged and reported as false, so a faulty
// module never takes the page down.
template <class F>
bool guarded(const QString& what, F&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        LogManager::instance()->log(
            LogManager::Error,
            QStringLiteral("[Viewer3DPage] 插件调用异常 (%1): %2").arg(what, QString::fromUtf8(e.what())));
    } catch (...) {
        LogManager::instance()->log(LogManager::Error,
                                    QStringLiteral("[Viewer3DPage] 插件调用异常 (%1): 未知错误").arg(what));
    }
    return false;
}

inline int scaled(int size, int minimum)
{
    return GlobalStyles::getScaledSize(size, minimum);
}

// The images of a series, from the database or the temporary (imported) data.
QList<Images> imagesOfSeries(const QString& seriesId);
// The series of a study, from both.
QList<Series> seriesOfStudy(const QString& studyId);

} // namespace viewer3dpage
