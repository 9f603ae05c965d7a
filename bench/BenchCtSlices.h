// A 512 x 512 signed 16-bit CT slice for the paging benchmarks: a gradient with a disc that
// moves with the slice number k, window 400/40, pixel spacing 0.7 mm. The image is not decoded.
#pragma once

#include "data/DBDataset.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdint>
#include <vector>

namespace benchslices {

constexpr int kCtSide = 512;

// The CT image attributes every benchmark slice shares: storage class, modality, a 512 x 512
// signed 16-bit monochrome frame, pixel spacing 0.7 mm and window 400/40 (no pixels).
inline void putCtImageAttributes(DcmDataset* ds)
{
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertUint16(DCM_Rows, kCtSide);
    ds->putAndInsertUint16(DCM_Columns, kCtSide);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
    ds->putAndInsertString(DCM_WindowCenter, "40");
    ds->putAndInsertString(DCM_WindowWidth, "400");
}

inline DBDataset* makeCtSlice(int k)
{
    constexpr int kSide = kCtSide;

    auto* ds = new DcmDataset;
    putCtImageAttributes(ds);
    std::vector<Uint16> pixels(std::size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int dx = x - 256 - k, dy = y - 256;
            const int value = dx * dx + dy * dy < 100 * 100 ? 300 : (x + y) % 400 - 1000;
            pixels[std::size_t(y) * kSide + x] = Uint16(std::int16_t(value));
        }
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
    return new DBDataset(ds);
}

} // namespace benchslices
