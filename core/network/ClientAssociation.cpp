/*
 * Opens one DICOM association as the requesting side and takes it down again. open() builds the
 * network, the parameters and the association in that order, and a failing step goes through one
 * lambda that records the reason and calls close(). close() works out from the member pointers and
 * m_accepted how far open() got, so it also serves the destructor and can run repeatedly. While
 * the association is up, the optional ClientCall knows its socket and can shut it down.
 */
#include "ClientAssociation.h"

#include "ClientCall.h"

#include "NetworkEnvironment.h"

#include "NetworkLog.h"

#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dul.h>

#include <mutex>

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

// DCMTK's default lets a TCP connect to an unreachable host block for minutes; bound it once.
constexpr Sint32 kConnectTimeoutSeconds = 15;

// The maximum counts encoded bytes, not characters.
QByteArray limited(const QString& text, int maximum)
{
    QByteArray bytes = text.toLocal8Bit();
    if (bytes.size() > maximum)
        bytes.truncate(maximum);
    return bytes;
}

} // namespace

void ClientAssociation::boundConnectTimeout()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A negative value is DCMTK's unbounded default; a limit set elsewhere in the process is
        // kept.
        if (dcmConnectionTimeout.get() < 0)
            dcmConnectionTimeout.set(kConnectTimeoutSeconds);
    });
}

QString ClientAssociation::conditionText(const OFCondition& condition)
{
    return networklog::conditionText(condition);
}

ClientAssociation::~ClientAssociation()
{
    close();
}

void ClientAssociation::close()
{
    // Detaching comes first: once the socket is closed its number can be reused, and the watchdog
    // could then shut down a foreign connection.
    if (m_call)
        m_call->detach();
    if (m_association) {
        // A failed request can leave an association object that was never accepted; it is only
        // dropped and freed, with no release or abort sent. A release that fails falls back to an
        // abort.
        if (m_accepted) {
            if (m_abort || ASC_releaseAssociation(m_association).bad())
                ASC_abortAssociation(m_association);
        }
        ASC_dropAssociation(m_association);
        ASC_destroyAssociation(&m_association); // frees the parameters as well
        // Cleared because the parameters went with the association; the branch below frees them
        // only when no association object was made.
        m_parameters = nullptr;
    } else if (m_parameters) {
        ASC_destroyAssociationParameters(&m_parameters);
    }
    if (m_network)
        ASC_dropNetwork(&m_network);
    m_association = nullptr;
    m_network = nullptr;
    m_accepted = false;
}

bool ClientAssociation::open(const Request& request, QString* error)
{
    NetworkEnvironment::prepare();
    boundConnectTimeout();
    m_call = request.call;
    m_failure = Failure::None;
    m_failureDetail.clear();
    // Writes through `error` unchecked, so callers must pass a valid pointer. The texts are built
    // before close() frees the DCMTK objects they are read from.
    const auto fail = [&](Failure failure, const QString& message, const QString& detail = QString()) {
        m_failure = failure;
        m_failureDetail = detail;
        *error = message;
        close();
        return false;
    };

    OFCondition condition = ASC_initializeNetwork(NET_REQUESTOR, 0, request.acseTimeoutSeconds, &m_network);
    if (condition.bad())
        return fail(Failure::Network, QStringLiteral("网络初始化失败: %1").arg(conditionText(condition)),
                    conditionText(condition));
    condition = ASC_createAssociationParameters(&m_parameters, 16384);
    if (condition.bad())
        return fail(Failure::Parameters, QStringLiteral("创建关联参数失败: %1").arg(conditionText(condition)),
                    conditionText(condition));
    ASC_setAPTitles(m_parameters, limited(request.callingAeTitle, 16).constData(),
                    limited(request.calledAeTitle, 16).constData(), nullptr);
    const QByteArray peerAddress =
        limited(QStringLiteral("%1:%2").arg(request.peerHost).arg(request.peerPort), 270);
    ASC_setPresentationAddresses(m_parameters, limited(request.localAddress, 270).constData(), peerAddress.constData());

    // DCMTK takes a pointer to a modifiable array, which the const request cannot give, hence the
    // copy.
    QList<const char*> syntaxes = request.transferSyntaxes;
    // The 1 is the presentation context ID; DICOM requires these to be odd.
    condition = ASC_addPresentationContext(m_parameters, 1, request.abstractSyntax, syntaxes.data(),
                                           int(syntaxes.size()));
    if (condition.bad())
        return fail(Failure::PresentationContext,
                    QStringLiteral("添加Presentation Context失败: %1").arg(conditionText(condition)),
                    conditionText(condition));

    log(LogManager::Info, QStringLiteral("Requesting Association"));
    condition = ASC_requestAssociation(m_network, m_parameters, &m_association);
    if (condition.bad()) {
        // A rejection is the peer's own answer, and its reason sits in m_parameters, so it must be
        // read before fail() frees them.
        if (condition == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters reject;
            ASC_getRejectParameters(m_parameters, &reject);
            OFString text;
            ASC_printRejectParameters(text, &reject);
            const QString detail = QString::fromLocal8Bit(text.c_str());
            return fail(Failure::Rejected, QStringLiteral("Association Rejected: %1").arg(detail), detail);
        }
        return fail(Failure::RequestFailed,
                    QStringLiteral("Association Request Failed: %1").arg(conditionText(condition)),
                    conditionText(condition));
    }
    // Set before the context checks, so that a failure there still releases the association with
    // the peer.
    m_accepted = true;
    if (m_call)
        m_call->attach(m_association);
    // A peer can accept the association and yet refuse the one context proposed.
    if (ASC_countAcceptedPresentationContexts(m_parameters) == 0)
        return fail(Failure::NoAcceptedContext, QStringLiteral("No Acceptable Presentation Contexts"));
    m_contextId = ASC_findAcceptedPresentationContextID(m_association, request.abstractSyntax);
    // 0 means that no accepted context matches the abstract syntax; as valid IDs are odd, it
    // cannot be a real one.
    if (m_contextId == 0)
        return fail(Failure::NoAcceptedContext, QStringLiteral("No Acceptable Presentation Contexts"));
    log(LogManager::Info, QStringLiteral("Association Accepted (Max Send PDV: %1)").arg(m_association->sendPDVLength));
    return true;
}
