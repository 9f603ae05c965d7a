// NetworkClientManager: the study and series C-FIND.
#include "NetworkClientManager.h"

#include "ClientAssociation.h"
#include "ClientCall.h"
#include "StudyQueryCallback.h"

#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>
#include <dcmtk/dcmnet/diutil.h>


#include <algorithm>
#include <cstring>
#include <mutex>

// Runs study-level and series-level C-FIND queries against a peer and turns the matches into lists
// of named text records. Both entry points build a key list and a collector that fills a local
// record list, then pass them to runFind, which opens an association, sends the request and
// condenses a failure into one text. DCMTK hands each pending response to forwardResponse, which
// passes it to the collector and watches for a stop request. One ClientCall per query carries the
// deadline, the no-progress limit and cancellation. Records gathered before a failure or a stop
// are dropped, so a caller does not see a partial answer as a result.
class NetworkClientManager::SeriesQueryCallback : public QueryResponseCollector
{
public:
    explicit SeriesQueryCallback(QList<QueryRecord>* results)
        : QueryResponseCollector(results, {{"StudyInstanceUID", DCM_StudyInstanceUID},
                                           {"SeriesInstanceUID", DCM_SeriesInstanceUID},
                                           {"SeriesNumber", DCM_SeriesNumber},
                                           {"SeriesDate", DCM_SeriesDate},
                                           {"SeriesDescription", DCM_SeriesDescription},
                                           {"Modality", DCM_Modality},
                                           {"NumberOfInstances", DCM_NumberOfSeriesRelatedInstances},
                                           {"Manufacturer", DCM_Manufacturer},
                                           {"InstitutionName", DCM_InstitutionName},
                                           {"PerformingPhysician", DCM_PerformingPhysicianName},
                                           {"ReferringPhysician", DCM_ReferringPhysicianName}})
    {
    }
};

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

using QueryKey = std::pair<DcmTagKey, QString>;

// DcmTag looks the tag's name up in the DICOM data dictionary, so the key for SERIES level reads
// "QueryRetrieveLevel=SERIES" and a key without a value ends in "=". Both arguments go into one
// arg() call, so a "%1" inside the value is not replaced again.
QString keyText(const QueryKey& key)
{
    DcmTag tag(key.first);
    return QStringLiteral("%1=%2").arg(QString::fromLatin1(tag.getTagName()), key.second);
}

// Context passed through DCMTK's void pointer to forwardResponse. The pointers are borrowed from
// runFind's locals, which stay alive because DIMSE_findUser calls back before it returns.
struct FindExchange
{
    DcmFindSCUCallback* collector = nullptr;
    ClientCall* call = nullptr;
    T_ASC_Association* association = nullptr;
    T_ASC_PresentationContextID contextId = 0;
    // Latch that limits the exchange to one C-CANCEL, however many responses still arrive after
    // the stop.
    bool cancelSent = false;
};

// Each response: progress, collected; once the call is asked to stop, the peer gets one C-CANCEL and is
// expected to end the query with its final response.
void forwardResponse(void* callbackData, T_DIMSE_C_FindRQ* request, int responseCount, T_DIMSE_C_FindRSP* response,
                     DcmDataset* identifiers)
{
    auto* exchange = static_cast<FindExchange*>(callbackData);
    exchange->call->noteProgress();
    // The response is collected even when a stop is pending; runFind discards the whole list
    // afterwards, so nothing has to be filtered here.
    exchange->collector->callback(request, responseCount, response, identifiers);
    // The stop request is looked at when a response arrives, so this branch does nothing while the
    // peer is silent; that case is left to the timeout given to DIMSE_findUser and to the call
    // itself.
    if (!exchange->cancelSent && exchange->call->stopRequested()) {
        exchange->cancelSent = true;
        log(LogManager::Warning, QStringLiteral("C-FIND: %1, 发送C-CANCEL").arg(exchange->call->stopText()));
        // The cancel identifies the running query by the MessageID of its request and must go out
        // on the same presentation context.
        DIMSE_sendCancelRequest(exchange->association, exchange->contextId, request->MessageID);
    }
}

// One C-FIND in the Study Root model on an association of its own. False with `error` when the
// association, the exchange or the final status failed, or the call was stopped.
bool runFind(const QString& peerAeTitle, const QString& peerIp, int peerPort, const QList<QueryKey>& keys,
             DcmFindSCUCallback& collector, ClientCall& call, QString* error)
{
    ClientAssociation::Request request;
    request.callingAeTitle = GlobalConfig::instance()->getLocalAETitle();
    request.calledAeTitle = peerAeTitle;
    request.peerHost = peerIp;
    request.peerPort = peerPort;
    request.localAddress = QStringLiteral("localhost");
    request.abstractSyntax = UID_FINDStudyRootQueryRetrieveInformationModel;
    request.transferSyntaxes = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    request.acseTimeoutSeconds = NetworkClientManager::kAcseTimeoutSeconds;
    request.call = &call;

    ClientAssociation association;
    if (!association.open(request, error)) {
        // A stop during connecting shows up as a network error; the call's own text replaces it so
        // that the user reads about the cancel or deadline instead of its symptom.
        if (call.stopRequested())
            *error = call.stopText();
        return false;
    }

    // The data set keeps its elements in tag order, so the order of the key list has no effect. A
    // key with an empty value matches anything and asks the peer to return that attribute.
    DcmDataset identifier;
    for (const QueryKey& key : keys)
        identifier.putAndInsertString(key.first, key.second.toUtf8().constData());

    T_ASC_Association* assoc = association.association();
    T_DIMSE_C_FindRQ findRequest;
    // The request is a plain C structure with fixed character arrays; zeroing it leaves each field
    // not set below in a defined state.
    memset(&findRequest, 0, sizeof(findRequest));
    findRequest.MessageID = assoc->nextMsgID++;
    OFStandard::strlcpy(findRequest.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel,
                        sizeof(findRequest.AffectedSOPClassUID));
    findRequest.Priority = DIMSE_PRIORITY_MEDIUM;
    findRequest.DataSetType = DIMSE_DATASET_PRESENT;
    // DcmFindSCU normally gives its callback these two values. The exchange is run directly
    // through DIMSE_findUser here, so they have to be set by hand before the first response.
    collector.setAssociation(assoc);
    collector.setPresentationContextID(association.contextId());

    FindExchange exchange;
    exchange.collector = &collector;
    exchange.call = &call;
    exchange.association = assoc;
    exchange.contextId = association.contextId();

    // DIMSE_findUser takes the counter by reference, so it needs a variable although the count is
    // not used afterwards.
    int responseCount = 0;
    T_DIMSE_C_FindRSP response;
    memset(&response, 0, sizeof(response));
    DcmDataset* statusDetail = nullptr;
    // Blocks this thread until the final response, an error or the timeout. Pending responses go
    // to forwardResponse; the final one is returned in `response`, so its status is judged below.
    const OFCondition found = DIMSE_findUser(assoc, association.contextId(), &findRequest, &identifier, responseCount,
                                             forwardResponse, &exchange, DIMSE_NONBLOCKING,
                                             NetworkClientManager::kQueryTimeoutSeconds, &response, &statusDetail);
    // DCMTK allocates this when a response brings status details and leaves it to the caller.
    // Deleting it before the checks covers each return below, and null is harmless.
    delete statusDetail;
    // The exchange itself broke down, so the state of the connection is unknown and an orderly
    // release cannot be relied on.
    if (found.bad()) {
        association.abort();
        *error = call.stopRequested() ? call.stopText() : ClientAssociation::conditionText(found);
        return false;
    }
    if (call.stopRequested()) {
        // Ended by our C-CANCEL (or the peer's last answer came just too late): not a result.
        association.abort();
        *error = call.stopText();
        return false;
    }
    // Anything but success is a failure, warnings included. The status is padded to four
    // hexadecimal digits: 0x0122 appears as "0x0122" and 0xA700 as "0xa700".
    if (response.DimseStatus != STATUS_Success) {
        *error = QStringLiteral("C-FIND status 0x%1 (%2)")
                     .arg(response.DimseStatus, 4, 16, QLatin1Char('0'))
                     .arg(QString::fromLatin1(DU_cfindStatusString(response.DimseStatus)));
        return false;
    }
    return true;
}

} // namespace

// Emits no signal itself; queryStudies does that from the returned value. A query that matches
// nothing is a success with an empty list.
QueryStudiesResult NetworkClientManager::performQueryStudies(const QString& peerAeTitle, const QString& peerIp,
                                                             int peerPort, const QString& modality,
                                                             const QString& dateRange)
{
    ClientCall call(this, m_queryDeadlineSeconds);
    call.setNoProgressLimit(m_noProgressSeconds);
    log(LogManager::Info, QStringLiteral("开始查询远程PACS: %1:%2 (AE Title: %3)").arg(peerIp).arg(peerPort).arg(peerAeTitle));

    // Study level: the modality filter is Modalities in Study (a peer matches each of the
    // study's modalities); empty asks for the attribute without restricting it.
    const bool allModalities = modality.isEmpty() || modality == QStringLiteral("所有模态");
    // The list is both filter and wish list: a peer returns the attributes that were asked for, so
    // a column the collector should fill needs its key here. An empty date range does not restrict
    // the date.
    const QList<QueryKey> keys = {
        {DCM_QueryRetrieveLevel, QStringLiteral("STUDY")},
        {DCM_PatientID, QStringLiteral("*")},
        {DCM_PatientName, QString()},
        {DCM_ModalitiesInStudy, allModalities ? QString() : modality},
        {DCM_StudyDate, dateRange},
        {DCM_StudyInstanceUID, QString()},
        {DCM_StudyDescription, QString()},
        {DCM_NumberOfStudyRelatedInstances, QString()},
        {DCM_PatientSex, QString()},
        {DCM_PatientBirthDate, QString()},
        {DCM_StudyTime, QString()},
        {DCM_InstitutionName, QString()},
        {DCM_ReferringPhysicianName, QString()},
        {DCM_PatientAge, QString()},
        {DCM_PatientBirthTime, QString()},
    };

    QList<QueryRecord> records;
    StudyQueryCallback collector(&records);
    QString error;
    if (!runFind(peerAeTitle, peerIp, peerPort, keys, collector, call, &error)) {
        const QString message = QStringLiteral("查询失败: %1").arg(error);
        log(LogManager::Error, message);
        return QueryStudiesResult(false, message);
    }
    if (!allModalities) {
        // A peer that does not match on Modalities in Study answers every study; those whose
        // answered modalities show they hold no such series are left out.
        records.removeIf([&](const QueryRecord& record) {
            // With the filter "CT", an answer of "CT\SR" splits into two entries and stays, while
            // "MR" is removed. A study without answered modalities stays too, since nothing shows
            // that it does not match.
            const QString answered = record.value(QStringLiteral("Modality"));
            return !answered.isEmpty() &&
                   !answered.split(QLatin1Char('\\')).contains(modality.trimmed(), Qt::CaseInsensitive);
        });
    }
    log(LogManager::Info, QStringLiteral("查询完成，共找到 %1 条记录").arg(records.size()));
    QueryStudiesResult result(true, QStringLiteral("查询成功"));
    result.studies = std::move(records);
    return result;
}

// Blocking wrapper that reports through signals: one call emits either queryCompleted or
// queryError, and the return value tells the same outcome.
bool NetworkClientManager::queryStudies(const QString& peerAeTitle, const QString& peerIp, int peerPort,
                                        const QString& modality, const QString& dateRange)
{
    QueryStudiesResult result = performQueryStudies(peerAeTitle, peerIp, peerPort, modality, dateRange);
    if (result.success) {
        Q_EMIT queryCompleted(result.studies);
        return true;
    }
    Q_EMIT queryError(result.message);
    return false;
}

// An empty list can mean a failure or a study without series. `failure` tells them apart: it
// receives a message on failure and is cleared on success. It may be null when the caller does not
// need the difference.
QList<QMap<QString, QString>> NetworkClientManager::performQuerySeries(const QString& peerAeTitle,
                                                                       const QString& peerIp, int peerPort,
                                                                       const QString& studyInstanceUID,
                                                                       QString* failure)
{
    ClientCall call(this, m_queryDeadlineSeconds);
    call.setNoProgressLimit(m_noProgressSeconds);
    log(LogManager::Info, QStringLiteral("开始查询研究 %1 的序列信息").arg(studyInstanceUID));
    const auto fail = [&](const QString& reason) {
        const QString message = QStringLiteral("序列查询失败: %1").arg(reason);
        log(LogManager::Error, message);
        if (failure)
            *failure = message;
        return QList<QMap<QString, QString>>();
    };
    // An empty UID would match the series of every study the peer holds.
    if (studyInstanceUID.trimmed().isEmpty())
        return fail(QStringLiteral("未指定检查UID"));

    // At SERIES level the study UID is the key that narrows the search; the empty keys are
    // attributes to return. They mirror the tag table of SeriesQueryCallback, so a tag added there
    // needs a key here or its value stays unanswered.
    const QList<QueryKey> keys = {
        {DCM_QueryRetrieveLevel, QStringLiteral("SERIES")},
        {DCM_StudyInstanceUID, studyInstanceUID.trimmed()},
        {DCM_SeriesInstanceUID, QString()},
        {DCM_SeriesNumber, QString()},
        {DCM_SeriesDate, QString()},
        {DCM_SeriesDescription, QString()},
        {DCM_Modality, QString()},
        {DCM_NumberOfSeriesRelatedInstances, QString()},
        {DCM_Manufacturer, QString()},
        {DCM_InstitutionName, QString()},
        {DCM_PerformingPhysicianName, QString()},
        {DCM_ReferringPhysicianName, QString()},
    };
    log(LogManager::Info, QStringLiteral("查询参数: Peer=%1:%2, AETitle=%3, LocalAETitle=%4")
                              .arg(peerIp)
                              .arg(peerPort)
                              .arg(peerAeTitle, GlobalConfig::instance()->getLocalAETitle()));
    for (const QueryKey& key : keys)
        log(LogManager::Info, QStringLiteral("查询条件: %1").arg(keyText(key)));

    QList<QueryRecord> records;
    SeriesQueryCallback collector(&records);
    QString error;
    if (!runFind(peerAeTitle, peerIp, peerPort, keys, collector, call, &error))
        return fail(error);
    // Clearing removes text left over from an earlier use of the same string, which the caller
    // would otherwise take for a failure.
    if (failure)
        failure->clear();
    log(LogManager::Info, QStringLiteral("序列查询完成，共找到 %1 条记录").arg(records.size()));
    // No series is a valid answer, so it is logged as a warning and the empty list is returned
    // without a failure text.
    if (records.isEmpty())
        log(LogManager::Warning, QStringLiteral("未找到与检查 %1 关联的序列数据").arg(studyInstanceUID));
    return records;
}
