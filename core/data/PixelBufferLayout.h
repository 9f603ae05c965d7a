// PixelBufferLayout: what the decoded sample buffer of a DBDataset holds.
//
// Grey images keep their modality values (rescale or modality table applied; Hounsfield units
// for CT) in the narrowest element type that holds every value the image can have, with its
// signedness: an unsigned 16-bit value of 40000 stays 40000. Colour images hold the toolkit's
// 8-bit RGB rendering, three interleaved samples per pixel. Every reader of the buffer goes by
// this record, never by BitsAllocated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

struct PixelBufferLayout
{
    enum class ElementType : int {
        None = 0,
        Int8,
        UInt8,
        Int16,
        UInt16,
        Int32,
        UInt32,
    };

    ElementType elementType = ElementType::None;
    int columns = 0;
    int rows = 0;
    // 1 for grey images, 3 for colour images (interleaved R, G, B).
    int samplesPerPixel = 0;
    // columns × rows × samplesPerPixel
    std::size_t elementCount = 0;
    // elementCount × bytesPerElement()
    std::size_t byteLength = 0;

    bool isValid() const { return elementType != ElementType::None && byteLength > 0; }
    bool isColour() const { return samplesPerPixel == 3; }
    bool isSigned() const
    {
        return elementType == ElementType::Int8 || elementType == ElementType::Int16 ||
               elementType == ElementType::Int32;
    }
    int bytesPerElement() const { return bytesPerElement(elementType); }

    static int bytesPerElement(ElementType type)
    {
        switch (type) {
        case ElementType::Int8:
        case ElementType::UInt8: return 1;
        case ElementType::Int16:
        case ElementType::UInt16: return 2;
        case ElementType::Int32:
        case ElementType::UInt32: return 4;
        case ElementType::None: break;
        }
        return 0;
    }

    // The values an element type holds; {0, 0} for None.
    struct Range
    {
        std::int64_t min;
        std::int64_t max;
    };
    static constexpr Range rangeOf(ElementType type)
    {
        switch (type) {
        case ElementType::Int8: return limits<std::int8_t>();
        case ElementType::UInt8: return limits<std::uint8_t>();
        case ElementType::Int16: return limits<std::int16_t>();
        case ElementType::UInt16: return limits<std::uint16_t>();
        case ElementType::Int32: return limits<std::int32_t>();
        case ElementType::UInt32: return limits<std::uint32_t>();
        case ElementType::None: break;
        }
        return {0, 0};
    }

    // The type grey modality values in [usedMin, usedMax] are kept in: 32 bits for more than 16
    // allocated bits; otherwise UInt8 for unsigned values of at most 8 allocated bits, and the
    // narrower of the 16- and 32-bit types of the signedness that holds the values.
    static ElementType greyElementType(int bitsAllocated, bool isSigned, double usedMin, double usedMax)
    {
        const auto holds = [usedMin, usedMax](ElementType type) {
            const Range range = rangeOf(type);
            return usedMin >= double(range.min) && usedMax <= double(range.max);
        };
        if (bitsAllocated > 16)
            return isSigned ? ElementType::Int32 : ElementType::UInt32;
        if (bitsAllocated <= 8 && !isSigned && usedMax <= double(rangeOf(ElementType::UInt8).max))
            return ElementType::UInt8;
        if (isSigned)
            return holds(ElementType::Int16) ? ElementType::Int16 : ElementType::Int32;
        return usedMax <= double(rangeOf(ElementType::UInt16).max) ? ElementType::UInt16 : ElementType::UInt32;
    }

    // The element at `index` of `data` (a buffer of this layout); 0 when the index lies outside.
    std::int64_t sampleAt(const char* data, std::size_t index) const
    {
        if (!data || index >= elementCount)
            return 0;
        const char* p = data + index * static_cast<std::size_t>(bytesPerElement());
        switch (elementType) {
        case ElementType::Int8: return read<std::int8_t>(p);
        case ElementType::UInt8: return read<std::uint8_t>(p);
        case ElementType::Int16: return read<std::int16_t>(p);
        case ElementType::UInt16: return read<std::uint16_t>(p);
        case ElementType::Int32: return read<std::int32_t>(p);
        case ElementType::UInt32: return read<std::uint32_t>(p);
        case ElementType::None: break;
        }
        return 0;
    }

private:
    template <typename T> static constexpr Range limits()
    {
        return {std::int64_t(std::numeric_limits<T>::min()), std::int64_t(std::numeric_limits<T>::max())};
    }
    template <typename T> static std::int64_t read(const char* p)
    {
        T value;
        std::memcpy(&value, p, sizeof(T));
        return static_cast<std::int64_t>(value);
    }
};
