// ImageLoadTask: one queued thumbnail request of an AsyncImageLoader.
#pragma once

#include "ThumbnailRequest.h"

#include <QMetaType>

struct ImageLoadTask : ThumbnailRequest
{
};

Q_DECLARE_METATYPE(ImageLoadTask)
