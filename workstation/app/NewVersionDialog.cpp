/*
 * Hands each call on to UpdateCheck, which decides the wording and tests the address, and adds the
 * running program's version where the text needs it.
 */
#include "NewVersionDialog.h"

#include "QuorvelVersionChecker.h"

#include "app/UpdateCheck.h"

namespace NewVersionDialog {

// The current version is not a parameter: messageText() and ask() both fetch it at the call.
QString messageText(const QString& latestVersion, const QString& releaseDate, const QString& downloadUrl,
                    const QStringList& features)
{
    return UpdateCheck::messageText(latestVersion, releaseDate, downloadUrl, features,
                                    QuorvelVersionChecker::getCurrentVersion());
}

bool isOpenableUrl(const QString& downloadUrl)
{
    return UpdateCheck::isOpenableUrl(downloadUrl);
}

bool ask(QWidget* parent, const QString& latestVersion, const QString& releaseDate, const QString& downloadUrl,
         const QStringList& features)
{
    return UpdateCheck::ask(parent, latestVersion, releaseDate, downloadUrl, features,
                            QuorvelVersionChecker::getCurrentVersion(), QStringLiteral("[QuorvelVersionChecker]"));
}

} // namespace NewVersionDialog
