#include "MarchingSquares.h"

std::vector<QLineF> marchingSquaresOutline(const std::uint8_t* data, int width, int height)
{
    std::vector<QLineF> segments;
    if (!data || width < 2 || height < 2)
        return segments;
    for (int i = 0; i + 1 < height; ++i)
        for (int j = 0; j + 1 < width; ++j) {
            const bool a = data[std::size_t(i) * width + j] > 0;             // top left
            const bool b = data[std::size_t(i) * width + j + 1] > 0;         // top right
            const bool c = data[std::size_t(i + 1) * width + j + 1] > 0;     // bottom right
            const bool d = data[std::size_t(i + 1) * width + j] > 0;         // bottom left
            const int code = (a ? 8 : 0) | (b ? 4 : 0) | (c ? 2 : 0) | (d ? 1 : 0);
            if (code == 0 || code == 15)
                continue;
            const QPointF top(j + 0.5, i), right(j + 1, i + 0.5), bottom(j + 0.5, i + 1), left(j, i + 0.5);
            switch (code) {
            case 1: case 14: segments.emplace_back(left, bottom); break;   // d alone
            case 2: case 13: segments.emplace_back(bottom, right); break;  // c alone
            case 4: case 11: segments.emplace_back(top, right); break;     // b alone
            case 8: case 7: segments.emplace_back(left, top); break;       // a alone
            case 3: case 12: segments.emplace_back(left, right); break;    // a row of two
            case 6: case 9: segments.emplace_back(top, bottom); break;     // a column of two
            case 10: // a and c set: b and d cut off
                segments.emplace_back(top, right);
                segments.emplace_back(left, bottom);
                break;
            case 5: // b and d set: a and c cut off
                segments.emplace_back(left, top);
                segments.emplace_back(bottom, right);
                break;
            default: break;
            }
        }
    return segments;
}
