// The two things every part of the network side writes to the log with: the logger call and
// DCMTK's text of a failed condition (the "%1" of every failure line).
#pragma once

#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/diutil.h>

#include <QString>

namespace networklog {

inline void write(LogManager::LogLevel level, const QString& message, bool uiOutput)
{
    LogManager::instance()->log(level, message, uiOutput);
}

inline QString conditionText(const OFCondition& condition)
{
    OFString text;
    DimseCondition::dump(text, condition);
    return QString::fromLocal8Bit(text.c_str());
}

// Text a peer chose (AE titles, addresses, UIDs) as it may go into the log: printable ASCII
// as it is, every other byte as \xNN, so a peer cannot forge or break log lines.
inline QString peerText(const char* bytes)
{
    QString text;
    if (!bytes)
        return text;
    for (const char* c = bytes; *c; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            text.append(QLatin1Char(char(byte)));
        else
            text.append(QStringLiteral("\\x%1").arg(unsigned(byte), 2, 16, QLatin1Char('0')));
    }
    return text;
}

} // namespace networklog
