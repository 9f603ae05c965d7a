// Collectors of C-FIND responses: each response that carries an identifier becomes one record,
// a map from the record keys to the attributes' values. The identifier is first converted to
// UTF-8 from its Specific Character Set (GB18030 and GB2312 names included).
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmnet/dfindscu.h>

#include <QList>
#include <QMap>
#include <QString>

#include <utility>

using QueryRecord = QMap<QString, QString>;
using QueryRecordField = std::pair<const char*, DcmTagKey>;

// The record of one identifier: for each field, the attribute's first value when present.
QueryRecord queryRecordFrom(DcmDataset& identifier, const QList<QueryRecordField>& fields);

class QueryResponseCollector : public DcmFindSCUCallback
{
public:
    QueryResponseCollector(QList<QueryRecord>* results, QList<QueryRecordField> fields)
        : m_results(results), m_fields(std::move(fields))
    {
    }
    void callback(T_DIMSE_C_FindRQ* request, int& responseCount, T_DIMSE_C_FindRSP* response,
                  DcmDataset* responseIdentifiers) override;

protected:
    // Called with the record before it is appended; the default keeps it as it is.
    virtual void complete(QueryRecord& /*record*/, DcmDataset& /*identifier*/) {}

private:
    QList<QueryRecord>* m_results;
    QList<QueryRecordField> m_fields;
};

// Study records: "PatientName", "PatientID", "StudyInstanceUID", "StudyDate",
// "StudyDescription", "Modality" (Modality, else every value of Modalities in Study),
// "NumberOfInstances", and the columns of the study table: "PatientSex", "PatientAge",
// "PatientBirthDate", "PatientBirthTime", "StudyTime", "InstitutionName", "ReferringPhysician".
class StudyQueryCallback : public QueryResponseCollector
{
public:
    explicit StudyQueryCallback(QList<QueryRecord>* results);

protected:
    void complete(QueryRecord& record, DcmDataset& identifier) override;
};
