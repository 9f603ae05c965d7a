// A retrieval peer that never gets anywhere, built with DCMTK and run on threads of the test: it
// accepts the Query/Retrieve contexts of every association on 127.0.0.1 and answers each C-MOVE
// or C-GET with "pending" responses every `intervalMs`, always with the same sub-operation
// counts (nothing completed), without end; a C-FIND gets no answer at all. A C-CANCEL is noted
// and ignored. Stopped, and every association aborted, when the object goes.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

struct T_ASC_Association;
struct T_ASC_Network;

namespace zerova::test {

class StuckRetrievePeer
{
public:
    explicit StuckRetrievePeer(int intervalMs = 300);
    ~StuckRetrievePeer();
    StuckRetrievePeer(const StuckRetrievePeer&) = delete;
    StuckRetrievePeer& operator=(const StuckRetrievePeer&) = delete;

    // Listens on a free port; false when it cannot.
    bool start();
    int port() const { return m_port; }
    // Pending responses sent so far, over all associations.
    int pendingSent() const { return m_pendingSent.load(); }
    bool cancelSeen() const { return m_cancelSeen.load(); }

private:
    void listen();
    void serve(T_ASC_Association* association);

    int m_intervalMs;
    int m_port = 0;
    T_ASC_Network* m_network = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_pendingSent{0};
    std::atomic<bool> m_cancelSeen{false};
    std::thread m_listener;
    std::vector<std::thread> m_served; // the listener's only
};

} // namespace zerova::test
