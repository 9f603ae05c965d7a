/*
 * Plays a Query/Retrieve server whose retrievals never finish, to show how a client copes with
 * one. A listener thread accepts associations and hands each to a thread of its own, which reads
 * requests and repeats the same pending response until the client goes or the object is destroyed.
 * The threads share only the stop flag, the response counter and the cancel flag, all atomic, so a
 * test can read the last two while they run. The destructor sets the stop flag, and the loops
 * check it between short waits.
 */
#include "StuckRetrievePeer.h"

#include "NetworkTestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>

#include <chrono>
#include <csignal>
#include <cstring>

namespace zerova::test {

namespace {

// The counts every pending response carries: ten to go, none done.
constexpr DIC_US kRemaining = 10;

// Fills a pending C-MOVE-RSP or C-GET-RSP (same layout) answering `request`.
template <typename Response, typename Request>
void fillPending(Response& response, const Request& request, unsigned int opts)
{
    // The message ID ties the response to its request on the client's side. The completed, failed
    // and warning counts are not set here and stay 0 from the caller's memset; the bits in `opts`
    // mark the optional fields as present, so those zeros are sent too.
    response.MessageIDBeingRespondedTo = request.MessageID;
    OFStandard::strlcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID,
                        sizeof(response.AffectedSOPClassUID));
    response.DataSetType = DIMSE_DATASET_NULL;
    response.DimseStatus = STATUS_Pending;
    response.NumberOfRemainingSubOperations = kRemaining;
    response.opts = opts;
}

// A pending response to `request` (a C-MOVE-RQ or C-GET-RQ) with the same counts every time.
T_DIMSE_Message pendingResponse(const T_DIMSE_Message& request)
{
    T_DIMSE_Message response;
    // The message is a plain C structure with a union inside, so it starts out with indeterminate
    // contents; zeroing it gives every count and option a known value.
    std::memset(&response, 0, sizeof(response));
    // Anything but a C-MOVE is treated as a C-GET, so callers must pass one of these two.
    if (request.CommandField == DIMSE_C_MOVE_RQ) {
        response.CommandField = DIMSE_C_MOVE_RSP;
        fillPending(response.msg.CMoveRSP, request.msg.CMoveRQ,
                    O_MOVE_AFFECTEDSOPCLASSUID | O_MOVE_NUMBEROFREMAININGSUBOPERATIONS |
                        O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS |
                        O_MOVE_NUMBEROFWARNINGSUBOPERATIONS);
    } else {
        response.CommandField = DIMSE_C_GET_RSP;
        fillPending(response.msg.CGetRSP, request.msg.CGetRQ,
                    O_GET_AFFECTEDSOPCLASSUID | O_GET_NUMBEROFREMAININGSUBOPERATIONS |
                        O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS | O_GET_NUMBEROFFAILEDSUBOPERATIONS |
                        O_GET_NUMBEROFWARNINGSUBOPERATIONS);
    }
    return response;
}

} // namespace

StuckRetrievePeer::StuckRetrievePeer(int intervalMs) : m_intervalMs(intervalMs) {}

StuckRetrievePeer::~StuckRetrievePeer()
{
    // The order matters. The listener is joined first because it alone adds to m_served, which can
    // be walked only once it has ended. The network is dropped last, since the listener accepts on
    // it. Waits of up to a second in the threads can delay the destructor by about that long.
    m_stop = true;
    if (m_listener.joinable())
        m_listener.join();
    for (std::thread& served : m_served)
        served.join();
    if (m_network)
        ASC_dropNetwork(&m_network);
}

bool StuckRetrievePeer::start()
{
    // The setting holds for the whole process and is not put back.
    std::signal(SIGPIPE, SIG_IGN); // a write to a connection the client has cut must fail, not end the test
    m_port = freePort();
    if (ASC_initializeNetwork(NET_ACCEPTOR, m_port, 5, &m_network).bad())
        return false;
    // The thread starts after the network and port are set, so it needs no lock to read them.
    m_listener = std::thread([this] { listen(); });
    return true;
}

void StuckRetrievePeer::listen()
{
    const char* abstractSyntaxes[] = {UID_MOVEStudyRootQueryRetrieveInformationModel,
                                      UID_GETStudyRootQueryRetrieveInformationModel,
                                      UID_FINDStudyRootQueryRetrieveInformationModel, UID_VerificationSOPClass};
    const char* transferSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    while (!m_stop) {
        T_ASC_Association* association = nullptr;
        // Waits at most one second for a client, so the stop flag is checked regularly. Running
        // out of time also counts as a bad result, usually with no association to clean up.
        const OFCondition received =
            ASC_receiveAssociation(m_network, &association, 16384, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 1);
        if (received.bad()) {
            if (association) {
                ASC_dropAssociation(association);
                ASC_destroyAssociation(&association);
            }
            continue;
        }
        // The counts 4 and 2 are the lengths of the arrays above and must change with them.
        ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, abstractSyntaxes, 4, transferSyntaxes, 2);
        if (ASC_acknowledgeAssociation(association).bad()) {
            ASC_dropAssociation(association);
            ASC_destroyAssociation(&association);
            continue;
        }
        // The association now belongs to the new thread, which destroys it at the end of serve.
        m_served.emplace_back([this, association] { serve(association); });
    }
}

void StuckRetrievePeer::serve(T_ASC_Association* association)
{
    bool open = true;
    while (open && !m_stop) {
        T_ASC_PresentationContextID contextId = 0;
        T_DIMSE_Message request;
        const OFCondition command =
            DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, 1, &contextId, &request, nullptr);
        // No command within a second is not an error; the loop goes round to look at the stop
        // flag. Other bad results, such as a release or abort by the client, end the association.
        if (command == DIMSE_NODATAAVAILABLE)
            continue;
        if (command.bad())
            break;
        const bool retrieval = request.CommandField == DIMSE_C_MOVE_RQ || request.CommandField == DIMSE_C_GET_RQ;
        // Other commands, an echo among them, are read and left unanswered.
        if (!retrieval && request.CommandField != DIMSE_C_FIND_RQ)
            continue;
        DcmDataset* identifier = nullptr;
        // These three requests are followed by an identifier dataset. It has to be read off the
        // connection even though its content is not used, or the next read would meet data where a
        // command is expected.
        if (DIMSE_receiveDataSetInMemory(association, DIMSE_BLOCKING, 0, &contextId, &identifier, nullptr, nullptr)
                .bad())
            break;
        delete identifier;
        if (!retrieval)
            continue; // a query gets no answer at all
        // Pending without end; a C-CANCEL changes nothing.
        while (open && !m_stop) {
            T_DIMSE_Message response = pendingResponse(request);
            if (DIMSE_sendMessageUsingMemoryData(association, contextId, &response, nullptr, nullptr, nullptr, nullptr)
                    .bad()) {
                // The client has gone; clearing the flag ends the outer loop as well.
                open = false;
                break;
            }
            ++m_pendingSent;
            // The pause between responses is cut into 20 ms steps, about 15 for an interval of 300
            // ms, so that a cancel or a stop is noticed before it is over.
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_intervalMs);
            while (open && !m_stop && std::chrono::steady_clock::now() < next) {
                if (!ASC_dataWaiting(association, 0)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                T_DIMSE_Message incoming;
                T_ASC_PresentationContextID incomingContext = 0;
                // Reading can block because data is known to be waiting. A release or abort from
                // the client arrives here as a bad result and ends the service; a cancel is only
                // noted, and the pending responses go on.
                if (DIMSE_receiveCommand(association, DIMSE_BLOCKING, 0, &incomingContext, &incoming, nullptr).bad())
                    open = false;
                else if (incoming.CommandField == DIMSE_C_CANCEL_RQ)
                    m_cancelSeen = true;
            }
        }
    }
    // Every way out of the loops comes through here, so even a client that asked for a release
    // gets an abort.
    ASC_abortAssociation(association);
    ASC_dropAssociation(association);
    ASC_destroyAssociation(&association);
}

} // namespace zerova::test
