// CPRView: the curved-planar-reformation view of the view container's CPR layouts. It holds the
// volume handed to it (SetDBVolume); the reformation along a centre line is drawn once a path
// is set.
#pragma once

#include "cpr/CprVolumeView.h"

class ZEROVACORE_EXPORT CPRView : public CprVolumeView
{
    Q_OBJECT
public:
    explicit CPRView(QWidget* parent = nullptr);
    ~CPRView() override;
};
