#include "NetworkEnvironment.h"

#include "foundation/DcmtkLog.h"

#include <dcmtk/config/osconfig.h>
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
        // DCMTK's informational messages (associations, responses) into the log files.
        DcmtkLog::setLevel(LogManager::Info);
        // A write to a connection the peer (or a cancel) has closed must fail, not end the
        // process.
        std::signal(SIGPIPE, SIG_IGN);
    });
}
