// ConfidentialityProfile: the full anonymisation of level 2, after its rules. It applies the
// Basic Application Level Confidentiality Profile of DICOM PS3.15 (Table E.1-1) to a whole file,
// at every depth of sequences and to the meta header:
//   - the profile's identifying attributes are removed, emptied or given a dummy value;
//   - private elements (odd groups, their creators included) are removed;
//   - dates (DA, DT) keep only their year followed by "0101", times (TM) are emptied;
//   - every UID that is not a UID defined by the standard (SOP classes, transfer syntaxes, coding
//     schemes) is replaced through the caller's mapping, so references between the files of one
//     run (one mapping) stay consistent;
//   - Patient Identity Removed (0012,0062) "YES", De-identification Method (0012,0063) and its
//     code sequence, and Longitudinal Temporal Information Modified (0028,0303) are set.
// Top-level elements that the caller's rules already handled (string VRs) are left as the rules
// made them.
#pragma once

#include <QSet>
#include <QString>

#include <functional>

class DcmFileFormat;

class ConfidentialityProfile
{
public:
    using UidMapper = std::function<QString(const QString&)>;

    struct Result {
        int privateRemoved = 0;
        int attributesCleaned = 0;
        int uidsReplaced = 0;
        int datesReduced = 0;
    };

    // `ruledTopLevel` holds (group << 16 | element) numbers of the caller's rules.
    static Result apply(DcmFileFormat& file, const QSet<quint32>& ruledTopLevel, const UidMapper& mapUid);

    // The text written into De-identification Method (0012,0063).
    static QString methodText();
};
