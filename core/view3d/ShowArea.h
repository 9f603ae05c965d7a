// ShowArea: where one view sits inside the view container, as fractions of the container's
// width and height; (0, 0, 1, 1) covers the whole container, a default area is all zeros.
#pragma once

struct ShowArea
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const ShowArea& a, const ShowArea& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};
