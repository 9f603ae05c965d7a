#include "PeerFieldRules.h"

#include "foundation/GlobalConfig.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace PeerFieldRules {

bool isValidAETitle(const QString& title)
{
    return GlobalConfig::isValidAETitle(title);
}

bool isValidHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    if (QHostAddress address; address.setAddress(host))
        return address.protocol() == QAbstractSocket::IPv4Protocol ||
               address.protocol() == QAbstractSocket::IPv6Protocol;
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    QString name = host;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    // Dotted digits that are no address ("999.1.1.1", "10.1.1") are a mistyped address.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return !digits.match(labels.last()).hasMatch();
}

QString aeTitleRuleText()
{
    return QStringLiteral("AE Title须为1到16个字符（英文字母、数字、空格及常用符号，不含反斜杠和控制字符），且不能全为空格");
}

QString hostRuleText()
{
    return QStringLiteral("主机地址须为IP地址或主机名");
}

} // namespace PeerFieldRules
