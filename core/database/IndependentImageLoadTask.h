// IndependentImageLoadTask: one queued thumbnail request of an IndependentThumbnailLoader.
#pragma once

#include "ThumbnailRequest.h"

#include <QMetaType>

struct IndependentImageLoadTask : ThumbnailRequest
{
};

Q_DECLARE_METATYPE(IndependentImageLoadTask)
