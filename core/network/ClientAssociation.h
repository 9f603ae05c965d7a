// ClientAssociation: one association this node requests from a peer, with its network.
//
// open() initialises a requestor network, proposes one presentation context and requests the
// association; the destructor releases (or, after abort(), aborts) it and frees everything.
// Failure texts: "网络初始化失败: %1", "创建关联参数失败: %1", "添加Presentation Context失败: %1",
// "Association Rejected: %1", "Association Request Failed: %1", "No Acceptable Presentation
// Contexts", %1 being DCMTK's condition text.
//
// Timeouts belong to the association (the ACSE timeout of its network, the DIMSE timeouts of
// the exchanges run on it); DCMTK's process-wide socket timeouts are never changed. A TCP
// connect that DCMTK would let block without limit is bounded once per process.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include <QString>
#include <QStringList>

class ClientCall;

class ClientAssociation
{
public:
    struct Request
    {
        QString callingAeTitle;
        QString calledAeTitle;
        QString peerHost;
        int peerPort = 0;
        QString localAddress; // "host:port" for the association's calling address
        const char* abstractSyntax = nullptr;
        QList<const char*> transferSyntaxes;
        int acseTimeoutSeconds = 5;
        // The running call whose cancel and deadline may shut this association's socket down.
        ClientCall* call = nullptr;
    };

    // Where open() failed; callers with texts of their own name the failure by it.
    enum class Failure { None, Network, Parameters, PresentationContext, Rejected, RequestFailed, NoAcceptedContext };

    ClientAssociation() = default;
    ~ClientAssociation();
    ClientAssociation(const ClientAssociation&) = delete;
    ClientAssociation& operator=(const ClientAssociation&) = delete;

    // False with `error` set (and everything freed) when the association is not usable.
    bool open(const Request& request, QString* error);
    Failure failure() const { return m_failure; }
    // DCMTK's condition text (or reject description) of the failure; empty when it has none.
    const QString& failureDetail() const { return m_failureDetail; }
    T_ASC_Association* association() const { return m_association; }
    T_ASC_PresentationContextID contextId() const { return m_contextId; }
    // The association ends with A-ABORT instead of a release.
    void abort() { m_abort = true; }

    // Bounds DCMTK's TCP connect (left unbounded by default) once per process; open() does it.
    static void boundConnectTimeout();

    // DCMTK's text of a condition.
    static QString conditionText(const OFCondition& condition);

private:
    void close();

    T_ASC_Network* m_network = nullptr;
    T_ASC_Parameters* m_parameters = nullptr; // owned until the association takes it
    T_ASC_Association* m_association = nullptr;
    T_ASC_PresentationContextID m_contextId = 0;
    bool m_accepted = false;
    bool m_abort = false;
    ClientCall* m_call = nullptr;
    Failure m_failure = Failure::None;
    QString m_failureDetail;
};
