/*
 * Binds the shared version check to the workstation's update address, product query and log tag.
 */
#include "QuorvelVersionChecker.h"

#include "upload/UploadSettings.h"

QuorvelVersionChecker::QuorvelVersionChecker(QObject* parent)
    : VersionChecker(UploadSettings::updateServerUrl(), QStringLiteral("product=quorvel"),
                     QStringLiteral("[QuorvelVersionChecker]"), parent)
{
}
