// Pure pieces of slice propagation: the feature-space box tracker, the connected-component
// summary of a logit grid, and the rules that move the box from one slice's result to the next.
#pragma once

#include <array>
#include <optional>

// Box x0, y0, x1, y1 (floats, in model pixels or grid cells depending on the use).
using PropagationBox = std::array<float, 4>;

// Finds the window of `search` that best matches (normalised cross-correlation over all
// channels) the template cut out of `templ` at `templateBox`. Feature maps are channels x height
// x width floats. Boxes are in grid cells. False (score 0) for a template under 3 cells wide or
// high, or a flat one; false also when the best score is below the threshold.
bool matchBoxTemplate(const float* templ, const PropagationBox& templateBox, const float* search, int height,
                      int width, int channels, PropagationBox& match, float& score, float threshold);

// One 4-connected component of a binary grid.
struct ComponentSummary {
    int count = 0;
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// Foreground (logit > 0) of a side x side grid: total count, overall bounding box and the three
// largest components, largest first (among equal counts the one found first ranks higher).
struct GridComponents {
    int total = 0;
    ComponentSummary bounds; // overall bounding box (count = total)
    std::array<ComponentSummary, 3> largest{};
    int kept = 0; // number of filled entries of `largest`
};
GridComponents analyseLogitGrid(const float* logits, int side);

// LiteMedSAM: moves `box` (256 grid) after the result's components; returns true when the
// result is accepted (the severe count resets) and false when it is implausible.
bool reestimateLiteMedSAMBox(const GridComponents& components, PropagationBox& box);

// MedSAM2 outcome of one decoded slice.
enum class MedSAM2Verdict { Accepted, ImplausibleShape, ImplausibleSize };
// MedSAM2: judges the result on the 128 grid against `box` (512 input pixels) and, when it is
// accepted, moves the box onto it.
MedSAM2Verdict judgeMedSAM2Result(const GridComponents& components, PropagationBox& box);

// Follows `box` (model pixels) from the template map to the search map (square grids of `grid`
// cells, `cellSize` model pixels each) with matchBoxTemplate at threshold 0.7: a score above 0.85
// takes the match, a lower one blends it with the box. Returns the box as it was before when it
// moved, else nothing (the box stays).
std::optional<PropagationBox> trackBox(const float* templ, const PropagationBox& templateBox, const float* search,
                                       int grid, int channels, float cellSize, PropagationBox& box);
