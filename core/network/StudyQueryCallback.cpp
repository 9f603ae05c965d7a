/*
 * Turns C-FIND responses into string records. DCMTK calls callback() for each response; it
 * converts the identifier to UTF-8, reads the configured fields through queryRecordFrom(), lets
 * complete() adjust the record and appends it to the caller's list. That list is held by pointer
 * and must outlive the collector's use.
 */
#include "StudyQueryCallback.h"

#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

QueryRecord queryRecordFrom(DcmDataset& identifier, const QList<QueryRecordField>& fields)
{
    QueryRecord record;
    for (const QueryRecordField& field : fields) {
        OFString value;
        // Position 0 takes the first value, and OFFalse keeps the search out of nested sequences.
        // An attribute that is not found leaves its key out, so reading it from the record gives
        // an empty string.
        if (identifier.findAndGetOFString(field.second, value, 0, OFFalse).good())
            record.insert(QString::fromLatin1(field.first), QString::fromUtf8(value.c_str()));
    }
    return record;
}

void QueryResponseCollector::callback(T_DIMSE_C_FindRQ* /*request*/, int& responseCount,
                                      T_DIMSE_C_FindRSP* /*response*/, DcmDataset* responseIdentifiers)
{
    if (responseIdentifiers) {
        // Has to precede the reading, which decodes the values as UTF-8. A failed conversion is
        // logged and the record is still built.
        if (responseIdentifiers->convertToUTF8().bad()) {
            LogManager::instance()->log(LogManager::Warning,
                                        QStringLiteral("查询响应的字符集无法转换为UTF-8，按原文读取"), false);
        }
        QueryRecord record = queryRecordFrom(*responseIdentifiers, m_fields);
        complete(record, *responseIdentifiers);
        m_results->append(record);
    }
    // Counts responses without an identifier too, so it can exceed the number of records.
    ++responseCount;
}

StudyQueryCallback::StudyQueryCallback(QList<QueryRecord>* results)
    : QueryResponseCollector(results, {{"PatientName", DCM_PatientName},
                                       {"PatientID", DCM_PatientID},
                                       {"StudyInstanceUID", DCM_StudyInstanceUID},
                                       {"StudyDate", DCM_StudyDate},
                                       {"StudyDescription", DCM_StudyDescription},
                                       {"Modality", DCM_Modality},
                                       {"NumberOfInstances", DCM_NumberOfStudyRelatedInstances},
                                       {"PatientSex", DCM_PatientSex},
                                       {"PatientAge", DCM_PatientAge},
                                       {"PatientBirthDate", DCM_PatientBirthDate},
                                       {"PatientBirthTime", DCM_PatientBirthTime},
                                       {"StudyTime", DCM_StudyTime},
                                       {"InstitutionName", DCM_InstitutionName},
                                       {"ReferringPhysician", DCM_ReferringPhysicianName}})
{
}

void StudyQueryCallback::complete(QueryRecord& record, DcmDataset& identifier)
{
    // The study-level key is Modalities in Study; a peer may also answer Modality.
    if (!record.value(QStringLiteral("Modality")).isEmpty())
        return;
    // Reads all values joined by backslashes, such as CT\MR, where the plain field lookup would
    // give only CT.
    OFString modalities;
    if (identifier.findAndGetOFStringArray(DCM_ModalitiesInStudy, modalities, OFFalse).good() && !modalities.empty())
        record.insert(QStringLiteral("Modality"), QString::fromUtf8(modalities.c_str()));
}
