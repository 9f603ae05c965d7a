#include "DicomTagIndex.h"

#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <algorithm>

namespace {

Uint32 keyOf(const DcmTagKey& tag)
{
    return Uint32(tag.getGroup()) << 16 | Uint32(tag.getElement());
}

// Reads a value with `get`; where the element is missing or refuses, `value` becomes `reset`
// (as the toolkit's findAndGet calls leave it).
template <typename Value, typename Get> bool readOrReset(DcmElement* element, Value& value, const Value& reset, Get get)
{
    if (element && get(element).good())
        return true;
    value = reset;
    return false;
}

} // namespace

DicomTagIndex::DicomTagIndex(DcmItem* item)
{
    if (!item)
        return;
    m_entries.reserve(item->card());
    // Walked in list order: each step from the element before is one step of the list.
    for (DcmObject* object = item->nextInContainer(nullptr); object; object = item->nextInContainer(object))
        m_entries.push_back({keyOf(object->getTag()), static_cast<DcmElement*>(object)});
    // The toolkit keeps its elements in ascending order of their tags; sorted anyway, in case.
    auto ascending = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    if (!std::is_sorted(m_entries.begin(), m_entries.end(), ascending))
        std::stable_sort(m_entries.begin(), m_entries.end(), ascending);
}

DcmElement* DicomTagIndex::find(const DcmTagKey& tag) const
{
    const Uint32 key = keyOf(tag);
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                     [](const Entry& entry, Uint32 wanted) { return entry.key < wanted; });
    return at != m_entries.end() && at->key == key ? at->element : nullptr;
}

bool DicomTagIndex::uint16(const DcmTagKey& tag, Uint16& value, unsigned long position) const
{
    return readOrReset(find(tag), value, Uint16(0), [&](DcmElement* e) { return e->getUint16(value, position); });
}

bool DicomTagIndex::sint32(const DcmTagKey& tag, Sint32& value, unsigned long position) const
{
    return readOrReset(find(tag), value, Sint32(0), [&](DcmElement* e) { return e->getSint32(value, position); });
}

bool DicomTagIndex::float64(const DcmTagKey& tag, Float64& value, unsigned long position) const
{
    return readOrReset(find(tag), value, Float64(0), [&](DcmElement* e) { return e->getFloat64(value, position); });
}

bool DicomTagIndex::string(const DcmTagKey& tag, OFString& value, unsigned long position) const
{
    return readOrReset(find(tag), value, OFString(), [&](DcmElement* e) { return e->getOFString(value, position); });
}
