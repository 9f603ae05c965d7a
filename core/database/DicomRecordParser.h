// DicomRecordParser: fills the Study, Series and Images records from the header of one DICOM
// data set.
//
// A fixed set of attributes is read, each at value position 0 without searching into
// sequences, so only the first value of a multi-valued attribute reaches a record (Pixel
// Spacing gives the row spacing, Image Position (Patient) its x). Texts are decoded by the data
// set's Specific Character Set. Absent attributes give empty texts. createTime is the moment of
// parsing, imageCount is 1, dataSize is the size of the file at `filePath` (0 when none).
#pragma once

#include "Images.h"
#include "Series.h"
#include "Study.h"

#include "foundation/ZerovaCoreExport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofstring.h>

#include <QString>

class DcmDataset;

class ZEROVACORE_EXPORT DicomRecordParser
{
public:
    DicomRecordParser() = delete;

    // Overwrites the mapped fields of the three records; a null data set changes nothing.
    // patientAge, patientAddress, patientPhone, isDerived and volumeFormat are left as given.
    static void parse(DcmDataset* dataset, Study& study, Series& series, Images& image,
                      const QString& filePath);

    // Whether the records carry the three identifiers an image needs in the database.
    static bool hasIdentifiers(const Images& image);
};

// The text of one attribute value (`value`, exactly its bytes) decoded by the data set's
// Specific Character Set (`characterSet`, all its values as stored). Empty for an empty value.
ZEROVACORE_EXPORT QString decodeDicomText(const OFString& value, const QString& characterSet,
                                          bool isPersonName = false);
