#include "NetworkEnvironment.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QtGlobal>

#include <mutex>

void NetworkEnvironment::prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!qEnvironmentVariableIsSet("TCP_NODELAY"))
            qputenv("TCP_NODELAY", "1");
        OFStandard::initializeNetwork();
    });
}
