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
    // An IPv6 address is the only form with a colon.
    if (host.contains(QLatin1Char(':'))) {
        QHostAddress address;
        return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    // Digits and dots only: an IPv4 address in its four dotted decimal parts. Qt and the C
    // library would also take "11191" or "10.1" as an address (0.0.43.183, 10.0.0.1): such a
    // text is a mistyped address or a port, never what the user meant.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (numeric.match(host).hasMatch()) {
        const QStringList parts = host.split(QLatin1Char('.'));
        if (parts.size() != 4)
            return false;
        for (const QString& part : parts) {
            bool ok = false;
            const int value = part.toInt(&ok);
            if (part.isEmpty() || part.size() > 3 || !ok || value > 255 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
                return false;
        }
        return true;
    }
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
    return QStringLiteral("主机地址须为IP地址（如 192.168.1.10）或主机名（如 pacs.hospital.local）");
}

} // namespace PeerFieldRules
