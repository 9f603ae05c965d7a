// Skeletonize3D: thins a binary volume of one byte per voxel, in place, to a curve skeleton one
// voxel thick by topology-preserving directional thinning (Lee, Kashyap and Chu, 1994). Border
// voxels are removed direction by direction (N, S, E, W, U, B) when their removal keeps the
// Euler characteristic and the connectivity of their 3 x 3 x 3 neighbourhood; end points of
// curves stay.
//
// The volume is the caller's: voxel (x, y, z) at x + width * (y + height * z). On input any
// non-zero voxel is object; while thinning runs object voxels hold 1; on output skeleton voxels
// hold 255 and all others 0. Each direction's sub-pass tests the object voxels for removal
// (read only, on OpenMP threads when the object is large) and re-checks the candidates
// sequentially in raster order, so the result does not depend on the number of threads.
//
// The steps are protected so that a subclass can run or inspect them on the stored
// dimensions. One object thins one volume at a time.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstdint>
#include <vector>

class ZEROVACORE_EXPORT Skeletonize3D
{
public:
    Skeletonize3D();
    ~Skeletonize3D();

    // Thins `volume` (width x height x depth bytes) in place. A null volume or a dimension below
    // 1 leaves it as it was.
    void run(unsigned char* volume, int width, int height, int depth);

protected:
    // A voxel position of the candidate lists.
    struct Candidate
    {
        int x;
        int y;
        int z;
    };

    // Every non-zero voxel becomes 1.
    void prepareData(unsigned char* volume) const;
    // The thinning loop; expects voxels of 0 and 1.
    void computeThinImage(unsigned char* volume) const;

    // Writes the odd entries of the 256-entry Euler table (the caller zeroes it first): the
    // change of the Euler characteristic of 26-connected objects per octant configuration.
    void fillEulerLUT(int* table) const;
    // 256 entries, each the number of set bits of its index.
    void fillnumOfPointsLUT(int* table) const;

    // The 27 voxels around (x, y, z): offset (dx, dy, dz) at (dx+1) + 3(dy+1) + 9(dz+1), so
    // element 13 is the voxel itself; positions outside the volume read 0.
    void getNeighborhood(const unsigned char* volume, int x, int y, int z, unsigned char* out) const;
    unsigned char getPixel(const unsigned char* volume, int x, int y, int z) const;
    unsigned char getPixelNoCheck(const unsigned char* volume, int x, int y, int z) const;
    void setPixel(unsigned char* volume, int x, int y, int z, unsigned char value) const;

    // The neighbour in each direction, 0 outside the volume: N (x, y-1, z), S (x, y+1, z),
    // E (x+1, y, z), W (x-1, y, z), U (x, y, z+1), B (x, y, z-1).
    unsigned char N(const unsigned char* volume, int x, int y, int z) const;
    unsigned char S(const unsigned char* volume, int x, int y, int z) const;
    unsigned char E(const unsigned char* volume, int x, int y, int z) const;
    unsigned char W(const unsigned char* volume, int x, int y, int z) const;
    unsigned char U(const unsigned char* volume, int x, int y, int z) const;
    unsigned char B(const unsigned char* volume, int x, int y, int z) const;

    // Octant indices of a neighbourhood: bit 0 (the centre) always set, bits 1 to 7 set where
    // the octant's other voxels hold exactly 1.
    int indexOctantNEB(const unsigned char* neighborhood) const;
    int indexOctantNEU(const unsigned char* neighborhood) const;
    int indexOctantNWB(const unsigned char* neighborhood) const;
    int indexOctantNWU(const unsigned char* neighborhood) const;
    int indexOctantSEU(const unsigned char* neighborhood) const;
    int indexOctantSWB(const unsigned char* neighborhood) const;
    int indexOctantSWU(const unsigned char* neighborhood) const;
    int indextOctantSEB(const unsigned char* neighborhood) const;

    // Exactly one of the 26 neighbours holds 1.
    bool isEndPoint(const unsigned char* volume, int x, int y, int z) const;
    // The Euler table summed over the eight octant indices is 0.
    bool isEulerInvariant(const unsigned char* neighborhood, const int* table) const;
    // The object neighbours form at most one 26-connected component.
    bool isSimplePoint(const unsigned char* neighborhood) const;
    // Gives `label` to every element of the 26-element label cube that holds 1 and is connected
    // to the elements of `octant` (1 NWB, 2 NEB, 3 SWB, 4 SEB, 5 NWU, 6 NEU, 7 SWU, 8 SEU).
    void octreeLabeling(int octant, int label, int* cube) const;

    int width = 0;
    int height = 0;
    int depth = 0;
    unsigned char* voxels = nullptr;

private:
    std::int64_t indexOf(int x, int y, int z) const;
    // A row (y, z) of the volume and the number of its voxels that hold 1.
    struct Row
    {
        int y;
        int z;
        int count;
    };
    // The rows that hold a 1, in raster order.
    std::vector<Row> objectRows(const unsigned char* volume) const;
    bool inside(int x, int y, int z) const;
    // Whether (x, y, z), an object voxel, is a candidate of the given border (1 N ... 6 B).
    bool isCandidate(const unsigned char* volume, int border, int x, int y, int z, const int* table) const;
};
