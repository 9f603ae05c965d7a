// NetworkEnvironment: process settings every DICOM association of the viewer relies on.
//
// Debian's DCMTK keeps Nagle's algorithm on a connection unless the environment variable
// TCP_NODELAY is "1"; each C-STORE then stalls some 40 ms. prepare() sets it to "1" (unless the
// environment already sets it, to any value), initialises the socket layer and lets DCMTK's
// informational messages into the log files (DcmtkLog), and turns off the name lookup of
// peers' addresses when their association requests come in, once per process, before the first
// association. The storage server and the client call it from their
// constructors, on the GUI thread, before any network thread reads the environment.
#pragma once

#include "foundation/ZerovaCoreExport.h"

class ZEROVACORE_EXPORT NetworkEnvironment
{
public:
    NetworkEnvironment() = delete;
    static void prepare();
};
