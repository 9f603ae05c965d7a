// Value checks and formatting for the attributes the staging writer puts into its files: each
// function returns a text that is valid for its value representation, or an empty text when
// the input cannot be made valid (the caller then writes an empty type-2 value or leaves the
// attribute out).
#pragma once

#include <QString>

namespace DicomStagingValues {

// Code string of a modality: trimmed, upper case, at most 16 characters of A-Z, 0-9, space and
// underscore; "OT" when empty or not a valid code string.
QString modalityCode(const QString& modality);

// A backslash-separated list of exactly `count` finite decimal numbers, each written as given
// when it fits the 16 characters of DS, else reformatted to fit; empty when the text does not
// hold `count` numbers or (with `positive`) a value is 0 or less.
QString decimalList(const QString& text, int count, bool positive = false);

// One DS value formatted with printf's `format` ("%.2f", "%.4f"), shortened to fit 16
// characters when it does not; empty for a value that is not finite.
QString decimalText(double value, const char* format);

// DA "yyyyMMdd" (also the old "yyyy.MM.dd") and TM "hhmmss[.ffffff]" (with optional colons);
// empty when the text is not a valid date or time.
QString dateText(const QString& text);
QString timeText(const QString& text);

// Patient sex "M", "F" or "O" (upper-cased); empty otherwise.
QString sexCode(const QString& text);

// A UID of at most 64 digits and dots; empty otherwise.
QString uidText(const QString& text);

// LO/SH/PN texts: backslashes (value separators) and control characters replaced by spaces,
// cut to `maxChars` characters.
QString shortText(const QString& text, int maxChars);

// Patient Orientation letters ("L\P") of the row and column directions of an Image
// Orientation (Patient) text; empty when the text is not six numbers.
QString patientOrientation(const QString& imageOrientation);

} // namespace DicomStagingValues
