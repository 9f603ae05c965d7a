/*
 * Turns raw date, time and sex values into table text through three independent, stateless
 * functions, each parsing a trimmed copy and handing back the original input, blanks included,
 * when nothing matches.
 */
#include "DicomDisplayText.h"

#include <QDate>
#include <QTime>

namespace DicomDisplayText {

QString dateText(const QString& value)
{
    const QString text = value.trimmed();
    // An impossible date such as "20230230" fails both formats and falls through to the raw value.
    for (const QString& format : {QStringLiteral("yyyyMMdd"), QStringLiteral("yyyy.MM.dd")}) {
        const QDate date = QDate::fromString(text, format);
        if (date.isValid())
            return date.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return value;
}

QString timeText(const QString& value)
{
    QString text = value.trimmed();
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    // The fraction goes before the length check below: "10:30:15.25" ends up as "103015".
    if (dot >= 0)
        text.truncate(dot);
    text.remove(QLatin1Char(':'));
    bool digits = !text.isEmpty();
    for (const QChar c : text)
        digits = digits && c.isDigit();
    if (!digits || (text.size() != 2 && text.size() != 4 && text.size() != 6))
        return value;
    const int hour = text.mid(0, 2).toInt();
    const int minute = text.size() >= 4 ? text.mid(2, 2).toInt() : 0;
    const int second = text.size() == 6 ? text.mid(4, 2).toInt() : 0;
    const QTime time(hour, minute, second);
    // Six digits can still be no time: "246000" gives hour 24 and comes back unchanged.
    if (!time.isValid())
        return value;
    // Hours alone gain zero minutes, so "09" reads "09:00".
    return time.toString(text.size() == 6 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QString sexText(const QString& value)
{
    const QString code = value.trimmed().toUpper();
    if (code == QLatin1String("M"))
        return QStringLiteral("男");
    if (code == QLatin1String("F"))
        return QStringLiteral("女");
    if (code == QLatin1String("O"))
        return QStringLiteral("其他");
    return value;
}

} // namespace DicomDisplayText
