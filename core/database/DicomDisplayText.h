// How header values of the study database and of query answers are shown in tables.
//
// DICOM keeps dates as "yyyyMMdd", times as "HHmmss.ffffff" and the patient's sex as a code;
// the pages that list studies, series and images show them through these functions, so that a
// value reads the same wherever it appears. A value that is not in the expected form is shown as
// it is, never dropped.
#pragma once

#include <QString>

namespace DicomDisplayText {

// DICOM dates (DA, "yyyyMMdd", or the old "yyyy.MM.dd") as "yyyy-MM-dd"; anything else as it is.
QString dateText(const QString& value);

// DICOM times (TM, "HHmmss.ffffff" with optional minutes and seconds, or the old "HH:mm:ss") as
// "HH:mm:ss" ("HH:mm" when the value has no seconds); anything else as it is.
QString timeText(const QString& value);

// The patient's sex code (M, F, O; case and blanks ignored) as "男", "女", "其他"; anything else
// (an empty value included) as it is.
QString sexText(const QString& value);

} // namespace DicomDisplayText
