// WindowInteractionType: what a left-button drag does in an image view.
#pragma once

#include <QMetaType>

enum WindowInteractionType : int {
    WindowInteraction_Page = 0,        // drag through the slices
    WindowInteraction_Pan = 1,         // move the image
    WindowInteraction_Zoom = 2,        // zoom about the middle of the view
    WindowInteraction_WindowLevel = 3, // change window width and centre
};

Q_DECLARE_METATYPE(WindowInteractionType)
