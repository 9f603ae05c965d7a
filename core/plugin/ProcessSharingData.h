// ProcessSharingData: what the steps of one step-by-step function share. A polymorphic base
// without data of its own; a function's subclass carries the shared values, and the function
// owns the object.
#pragma once

#include "foundation/ZerovaCoreExport.h"

class ZEROVACORE_EXPORT ProcessSharingData
{
public:
    ProcessSharingData() = default;
    ProcessSharingData(const ProcessSharingData&) = default;
    ProcessSharingData& operator=(const ProcessSharingData&) = default;
    virtual ~ProcessSharingData();
};
