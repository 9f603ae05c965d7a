/*
 * Cleans and checks loosely written text and numbers until they fit the value representation they
 * are meant for. The functions trim and normalise first, then test the result against a fixed
 * form. A value that fails comes back as an empty string, except that a bad modality becomes "OT"
 * and free text is cleaned instead of rejected. The decimal functions share one shortening helper,
 * and the orientation letters build on the checked decimal list. Nothing is remembered between
 * calls, so they can be used in any order.
 */
#include "DicomStagingValues.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace DicomStagingValues {

namespace {

constexpr int kDecimalStringLength = 16;

// The shortest printf form of `value` that fits a DS value.
QString fitDecimal(double value)
{
    char buffer[64];
    // Digits are dropped one at a time, so no more precision is lost than the 16 characters
    // demand. For example, -1.23456789012345 takes 17 characters with 15 digits and fits with 14.
    // Callers must reject infinity and NaN first, because their printed forms are short enough to
    // pass.
    for (int precision = 15; precision >= 1; --precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strlen(buffer) <= kDecimalStringLength)
            return QString::fromLatin1(buffer);
    }
    return QString();
}

} // namespace

QString modalityCode(const QString& modality)
{
    static const QRegularExpression codeString(QStringLiteral("^[A-Z0-9_ ]{1,16}$"));
    // Normalising before the match lets " mr " pass as "MR", while "CT/PT" fails on the slash and
    // becomes "OT".
    const QString code = modality.trimmed().toUpper();
    return codeString.match(code).hasMatch() ? code : QStringLiteral("OT");
}

QString decimalList(const QString& text, int count, bool positive)
{
    // Empty parts are kept by the split, so "1\" counts as two values and then fails on the empty
    // one. One bad part rejects the whole list.
    const QStringList parts = text.split(QLatin1Char('\\'));
    if (parts.size() != count)
        return QString();
    QStringList values;
    for (const QString& part : parts) {
        const QString trimmed = part.trimmed();
        bool ok = false;
        const double value = trimmed.toDouble(&ok);
        if (!ok || !std::isfinite(value) || (positive && value <= 0.0))
            return QString();
        values << (trimmed.size() <= kDecimalStringLength ? trimmed : fitDecimal(value));
    }
    return values.join(QLatin1Char('\\'));
}

QString decimalText(double value, const char* format)
{
    if (!std::isfinite(value))
        return QString();
    // A fixed-point format prints every integer digit, over 300 of them near the top of the double
    // range, so the buffer is far larger than the 16 characters wanted.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    if (std::strlen(buffer) <= kDecimalStringLength)
        return QString::fromLatin1(buffer);
    return fitDecimal(value);
}

QString dateText(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.size() == 10 && digits.at(4) == QLatin1Char('.') && digits.at(7) == QLatin1Char('.'))
        digits.remove(QLatin1Char('.'));
    if (digits.size() != 8)
        return QString();
    // Eight characters alone prove nothing: the calendar check turns down "20230230" as well as
    // letters.
    return QDate::fromString(digits, QStringLiteral("yyyyMMdd")).isValid() ? digits : QString();
}

QString timeText(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{2})([0-9]{2})?([0-9]{2})?(\\.[0-9]{1,6})?$"));
    QString value = text.trimmed();
    value.remove(QLatin1Char(':'));
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch())
        return QString();
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
    const int second = match.captured(3).isEmpty() ? 0 : match.captured(3).toInt();
    // Second 60 is allowed for leap seconds. The pattern lets a fraction follow hours or minutes
    // directly, so "1230.5" matches and has to be rejected here.
    if (hour > 23 || minute > 59 || second > 60 ||
        (!match.captured(4).isEmpty() && match.captured(3).isEmpty()))
        return QString();
    return value;
}

QString sexCode(const QString& text)
{
    const QString code = text.trimmed().toUpper();
    return (code == QLatin1String("M") || code == QLatin1String("F") || code == QLatin1String("O"))
               ? code
               : QString();
}

QString uidText(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9.]{1,64}$"));
    const QString uid = text.trimmed();
    return form.match(uid).hasMatch() ? uid : QString();
}

QString shortText(const QString& text, int maxChars)
{
    QString value = text;
    for (QChar& c : value)
        if (c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    value = value.trimmed();
    // Trimming again removes a space that the cut may have left at the end.
    if (value.size() > maxChars)
        value = value.left(maxChars).trimmed();
    return value;
}

QString patientOrientation(const QString& imageOrientation)
{
    const QString list = decimalList(imageOrientation, 6);
    if (list.isEmpty())
        return QString();
    const QStringList parts = list.split(QLatin1Char('\\'));
    double v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = parts.at(i).toDouble();
    // The patient axes x, y, z point to the patient's left, posterior and head.
    auto letters = [](double x, double y, double z) {
        const double threshold = 0.0001;
        QString text;
        const double values[3] = {x, y, z};
        const char positive[3] = {'L', 'P', 'H'};
        const char negative[3] = {'R', 'A', 'F'};
        int order[3] = {0, 1, 2};
        // The strongest axis comes first, so the direction (0.8, 0, -0.6) gives "LF". Components
        // within the threshold of zero add no letter.
        std::sort(order, order + 3, [&](int a, int b) { return std::abs(values[a]) > std::abs(values[b]); });
        for (int axis : order) {
            if (std::abs(values[axis]) <= threshold || text.size() >= 3)
                continue;
            text += QLatin1Char(values[axis] > 0 ? positive[axis] : negative[axis]);
        }
        return text;
    };
    const QString row = letters(v[0], v[1], v[2]);
    const QString column = letters(v[3], v[4], v[5]);
    // A direction of zero length yields no letters, and half an orientation is not a usable value.
    if (row.isEmpty() || column.isEmpty())
        return QString();
    return row + QLatin1Char('\\') + column;
}

} // namespace DicomStagingValues
