// DcmtkLog: DCMTK's own logger (oflog) written into the suite's log.
//
// DCMTK writes its messages ("I: ...", "W: ...") to the console unless told otherwise. install()
// replaces the appenders of DCMTK's root logger, once per process, by one that hands every
// message to the log at the matching level (trace and debug as Debug, info as Info, warn as
// Warning, error as Error, fatal as Fatal), prefixed with "[DCMTK] ", once LogManager is
// initialised: into the log files, never onto the console (its records carry the attribute
// below, which LogManager's console sink leaves out). DCMTK's own level stays as it is set;
// setLevel() changes it (DCMTK drops messages below it before they reach the log).
#pragma once

#include "ZerovaCoreExport.h"

#include "LogManager.h"

namespace DcmtkLog {

// The Boost.Log attribute of records meant for the log files only.
inline constexpr char kFileOnlyAttribute[] = "FileOnly";

ZEROVACORE_EXPORT void install();

// Installs the route when not yet done and sets DCMTK's root level: Info lets DCMTK's
// informational messages (one per C-STORE, C-GET response and so on) reach the log.
ZEROVACORE_EXPORT void setLevel(LogManager::LogLevel level);

// The log level a DCMTK message of oflog level `dcmtkLevel` is written at.
ZEROVACORE_EXPORT LogManager::LogLevel levelFor(int dcmtkLevel);

} // namespace DcmtkLog
