// NewVersionDialog: the question shown when the update service names a newer release.
//
// "版本更新" with the new and current versions, the release date, the new functions and the
// download address; "立即下载" opens the address in the system browser, "稍后再说" does nothing.
// Every text of the reply is shown as plain text (escaped), and only http and https addresses
// are ever opened.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace NewVersionDialog {

// The rich text of the question.
QString messageText(const QString& latestVersion, const QString& releaseDate, const QString& downloadUrl,
                    const QStringList& features);
// True when the address may be opened: http or https with a host.
bool isOpenableUrl(const QString& downloadUrl);
// Shows the modal question over `parent`; opens the address on "立即下载". True when it opened it.
bool ask(QWidget* parent, const QString& latestVersion, const QString& releaseDate, const QString& downloadUrl,
         const QStringList& features);

} // namespace NewVersionDialog
