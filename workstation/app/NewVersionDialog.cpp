#include "NewVersionDialog.h"

#include "QuorvelVersionChecker.h"

#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace NewVersionDialog {

QString messageText(const QString& latestVersion, const QString& releaseDate, const QString& downloadUrl,
                    const QStringList& features)
{
    QString text = QStringLiteral("<h3>发现新版本！</h3><p><b>最新版本：</b> %1</p><p><b>发布日期：</b> %2</p>"
                                  "<p><b>当前版本：</b> %3</p>")
                       .arg(latestVersion.toHtmlEscaped(), releaseDate.toHtmlEscaped(),
                            QuorvelVersionChecker::getCurrentVersion());
    if (!features.isEmpty()) {
        text += QStringLiteral("<p><b>新功能：</b></p><ul>");
        for (const QString& feature : features)
            text += QStringLiteral("<li>%1</li>").arg(feature.toHtmlEscaped());
        text += QStringLiteral("</ul>");
    }
    if (isOpenableUrl(downloadUrl))
        text += QStringLiteral("<p><b>下载地址：</b> %1</p>").arg(downloadUrl.toHtmlEscaped());
    else
        text += QStringLiteral("<p><b>下载地址无效：</b> %1</p>").arg(downloadUrl.toHtmlEscaped());
    text += QStringLiteral("<p>是否立即下载更新？</p>");
    return text;
}

bool isOpenableUrl(const QString& downloadUrl)
{
    const QUrl url(downloadUrl, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool ask(QWidget* parent, const QString& latestVersion, const QString& releaseDate, const QString& downloadUrl,
         const QStringList& features)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("newVersionDialog"));
    box.setWindowTitle(QStringLiteral("版本更新"));
    box.setTextFormat(Qt::RichText);
    box.setIcon(QMessageBox::Information);
    box.setText(messageText(latestVersion, releaseDate, downloadUrl, features));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("立即下载"));
    box.button(QMessageBox::No)->setText(QStringLiteral("稍后再说"));
    box.setMinimumWidth(450);
    box.setStyleSheet(GlobalStyles::messageBoxStyle());
    if (box.exec() != QMessageBox::Yes)
        return false;
    if (!isOpenableUrl(downloadUrl)) {
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("[QuorvelVersionChecker] Download address refused (not http/https)"));
        return false;
    }
    return QDesktopServices::openUrl(QUrl(downloadUrl, QUrl::TolerantMode));
}

} // namespace NewVersionDialog
