// DicomTagIndex: the top-level elements of a data set by tag, gathered in one pass over them.
//
// The toolkit finds an element by walking its data set's element list from the start, and walks
// all of it for a tag that is not there; code that asks for a dozen attributes of every slice of
// a series pays for a dozen walks per slice. An index walks once, then answers each question by
// a binary search. Its answers are the toolkit's own: the same element, read by the element's
// own getters, with the output reset as the toolkit's findAndGet calls reset it when the value
// cannot be had. It holds only while no element is added to or removed from the data set.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/ofstd/ofstring.h>

#include <vector>

class DcmElement;
class DcmItem;

class DicomTagIndex
{
public:
    explicit DicomTagIndex(DcmItem* item);

    // The element of `tag` in the data set itself (not in its sequences), or null.
    DcmElement* find(const DcmTagKey& tag) const;
    bool contains(const DcmTagKey& tag) const { return find(tag) != nullptr; }

    // As DcmItem::findAndGetUint16, findAndGetSint32, findAndGetFloat64 and findAndGetOFString
    // (not searching sequences): false, with `value` zeroed or cleared, when it cannot be had.
    bool uint16(const DcmTagKey& tag, Uint16& value, unsigned long position = 0) const;
    bool sint32(const DcmTagKey& tag, Sint32& value, unsigned long position = 0) const;
    bool float64(const DcmTagKey& tag, Float64& value, unsigned long position = 0) const;
    bool string(const DcmTagKey& tag, OFString& value, unsigned long position = 0) const;

private:
    struct Entry
    {
        Uint32 key; // group << 16 | element
        DcmElement* element;
    };
    std::vector<Entry> m_entries; // ascending by key
};
