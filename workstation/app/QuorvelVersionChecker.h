// QuorvelVersionChecker: asks the update service once per start whether a newer release exists.
//
// The viewer's version check (VersionChecker) with the workstation's address and query: GET
// <update address>/api/latest-version?product=quorvel, redirects not followed, aborted after
// 5000 ms, log lines tagged "[QuorvelVersionChecker]". The update address is the per-user
// setting "serverUrl" of the scope "Update" (UploadSettings); without one no request is sent. A
// reply naming a later year.month.day than getCurrentVersion() emits newVersionAvailable;
// nothing of a failed check reaches the user (one info log line, then checkFinished).
//
// GUI thread; created by the application object at start-up and kept until the end.
#pragma once

#include "app/UpdateCheck.h"
#include "app/VersionChecker.h"

class QuorvelVersionChecker : public VersionChecker
{
    Q_OBJECT
public:
    explicit QuorvelVersionChecker(QObject* parent = nullptr);

    // The longest part of a reply body that goes into the log.
    static constexpr int kLoggedBodyBytes = UpdateCheck::kLoggedBodyBytes;
};
