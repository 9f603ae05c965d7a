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

} // namespace networklog
