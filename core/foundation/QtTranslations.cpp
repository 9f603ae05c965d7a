/*
 * Tries the folders in order and installs the first translation that loads; the application does
 * not own the translator, so the caller must keep it alive as long as its texts are needed.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace QtTranslations {

bool install(QTranslator& translator, const QString& name)
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    for (const QString& folder :
         {QLibraryInfo::path(QLibraryInfo::TranslationsPath), programFolder + QStringLiteral("/translations"),
          programFolder + QStringLiteral("/../Resources/translations")}) {
        if (translator.load(name, folder))
            return QCoreApplication::installTranslator(&translator);
    }
    return false;
}

} // namespace QtTranslations
