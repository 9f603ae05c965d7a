// PlatformMsg: the native window-system message that the draw-object interface names in its
// winEvent slot. The slot keeps its place in the virtual table so that the core library and
// the plug-ins built against it agree on the slot order; on this platform no native message
// is ever delivered, so the type stays opaque and is never defined.
#pragma once

struct MSG;
