// Encoder results of one slice, kept in the engine's caches and shared (read-only) with every
// decoder that uses them.
#pragma once

#include <tuple>
#include <vector>

// LiteMedSAM: the encoder's "image_embeddings" (1 x 256 x 64 x 64) and where the slice lies in
// the 256 x 256 model input.
struct LiteMedSAMEmbedding {
    std::vector<float> embedding;
    int windowLevel = 0;
    int windowWidth = 0;
    float scale = 0.0f;
    int resizedWidth = 0;
    int resizedHeight = 0;
    int sliceWidth = 0;
    int sliceHeight = 0;
};

// MedSAM2: three of the encoder's four outputs ("vision_pos_enc" is not kept) and where the slice
// lies in the 512 x 512 model input. The scale is 512 / max(sliceWidth, sliceHeight).
struct MedSAM2Embedding {
    std::vector<float> visionFeatures; // 1 x 256 x 32 x 32
    std::vector<float> backboneFpn0;   // 1 x 256 x 128 x 128
    std::vector<float> backboneFpn1;   // 1 x 256 x 64 x 64
    int resizedWidth = 0;
    int resizedHeight = 0;
    int sliceWidth = 0;
    int sliceHeight = 0;
};

// Key of the MedSAM2 decode cache, ordered plane, slice, window level, window width.
struct MedSAM2CacheKey {
    int plane = 0;
    int slice = 0;
    int windowLevel = 0;
    int windowWidth = 0;
    bool operator<(const MedSAM2CacheKey& o) const
    {
        return std::tie(plane, slice, windowLevel, windowWidth) <
               std::tie(o.plane, o.slice, o.windowLevel, o.windowWidth);
    }
};
