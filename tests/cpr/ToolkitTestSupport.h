// Shared pieces of the vessel toolkit tests: random images and masks, and the scipy /
// scikit-image references computed by toolkit_reference.py through Debian's /usr/bin/python3.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace toolkittest {

using Bytes = std::vector<std::uint8_t>;

// One reference computation: the operation of toolkit_reference.py on `input`.
struct ReferenceCase
{
    std::string name;
    std::string operation;
    int width = 1;
    int height = 1;
    int depth = 1;
    int parameter = 0;
    Bytes input;
    Bytes element; // opendisk only
};

// Runs the script once over all cases; returns each case's output by name. Fails the calling
// test (and returns an empty map) when the script does not run through.
std::map<std::string, QByteArray> computeReferences(const std::vector<ReferenceCase>& cases);

// Uniform random bytes.
Bytes randomBytes(std::size_t count, std::uint32_t seed);
// A mask whose voxels are set (to `value`) with the given probability.
Bytes randomMask(std::size_t count, double density, std::uint32_t seed, std::uint8_t value = 1);
// A mask of random balls (radius 1 to maxRadius) until about `fill` of the voxels are set.
Bytes randomBlobs(int width, int height, int depth, double fill, int maxRadius, std::uint32_t seed);

// Number of 26-connected components of a mask (through the toolkit's own labelling).
std::uint32_t componentCount(const Bytes& mask, int width, int height, int depth);

} // namespace toolkittest
