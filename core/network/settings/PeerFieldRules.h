// The checks that an AE title and a peer's host pass before they are accepted where they are
// typed: on the settings page and in the peer dialog.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

namespace PeerFieldRules {

// 1..16 characters of the DICOM default repertoire, no backslash or control character, not
// only blanks (GlobalConfig::isValidAETitle).
ZEROVACORE_EXPORT bool isValidAETitle(const QString& title);
// An IPv4 address in four dotted decimal parts (no leading zeros), an IPv6 address, or a host
// name of dot-separated labels (letters, digits and '-', 1..63 characters each, no '-' at either
// end, at most 253 characters in all, the last label not all digits). Shortened or single-number
// IPv4 forms ("11191", "10.1.1") are refused.
ZEROVACORE_EXPORT bool isValidHost(const QString& host);

// The rule texts shown to the user.
ZEROVACORE_EXPORT QString aeTitleRuleText();
ZEROVACORE_EXPORT QString hostRuleText();

} // namespace PeerFieldRules
