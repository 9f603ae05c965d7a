#include "NetworkEnvironment.h"

#include "foundation/DcmtkLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QtGlobal>

#include <mutex>

#include <csignal>

void NetworkEnvironment::prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!qEnvironmentVariableIsSet("TCP_NODELAY"))
            qputenv("TCP_NODELAY", "1");
        OFStandard::initializeNetwork();
        // An association request is taken without asking a name server for the name of the
        // peer's address: where reverse lookups are slow or go unanswered, each request waited
        // for one (five seconds and more), while the peer waited for its answer. Caps and logs go
        // by the address itself.
        dcmDisableGethostbyaddr.set(OFTrue);
        // DCMTK's informational messages (associations, responses) into the log files.
        DcmtkLog::setLevel(LogManager::Info);
        // A write to a connection the peer (or a cancel) has closed must fail, not end the
        // process.
        std::signal(SIGPIPE, SIG_IGN);
    });
}
