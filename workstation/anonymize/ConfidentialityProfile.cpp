#include "ConfidentialityProfile.h"

#include "ConfidentialityProfileTable.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QStringList>

namespace {

// UID attributes whose values name a class or a syntax, never an instance: kept as they are.
const quint32 kClassUidTags[] = {
    0x00020002, 0x00020010, 0x00020012, 0x00041510, 0x00041512, 0x00080016,
    0x0008001A, 0x00080062, 0x0008010C, 0x00081150, 0x04000010,
};

// Meta header elements that name the sending or receiving station.
const DcmTagKey kMetaIdentifying[] = {DCM_SourceApplicationEntityTitle, DCM_SendingApplicationEntityTitle,
                                      DCM_ReceivingApplicationEntityTitle, DCM_PrivateInformationCreatorUID,
                                      DCM_PrivateInformation};

quint32 number(const DcmTagKey& key)
{
    return (quint32(key.getGroup()) << 16) | key.getElement();
}

// The profile's action for an element, the table's repeating groups included: curve data (50xx)
// and overlay data and comments (60xx,3000 / 60xx,4000) are removed.
bool profileAction(const DcmTagKey& key, ProfileAction& action)
{
    const quint16 group = key.getGroup();
    if ((group >= 0x5000 && group <= 0x501E && !(group & 1u))
        || (group >= 0x6000 && group <= 0x601E && !(group & 1u)
            && (key.getElement() == 0x3000 || key.getElement() == 0x4000))) {
        action = ProfileAction::Remove;
        return true;
    }
    const ProfileRow* row = findProfileRow(number(key));
    if (!row)
        return false;
    action = row->action;
    return true;
}

bool isClassUid(const DcmTagKey& key, const OFString& value)
{
    for (quint32 tag : kClassUidTags) {
        if (tag == number(key))
            return true;
    }
    // A UID defined by the standard (SOP class, transfer syntax, well-known frame of reference).
    return dcmFindNameOfUID(value.c_str()) != nullptr;
}

// Value representations that hold free text, names or station titles.
bool isFreeText(DcmEVR vr)
{
    switch (vr) {
    case EVR_LO:
    case EVR_SH:
    case EVR_LT:
    case EVR_ST:
    case EVR_UT:
    case EVR_UC:
    case EVR_UR:
    case EVR_AE:
    case EVR_PN:
        return true;
    default:
        return false;
    }
}

// A date or date-time reduced to its year followed by "0101" (empty below four characters).
OFString reducedDate(const OFString& value)
{
    if (value.length() < 4)
        return OFString();
    return value.substr(0, 4) + "0101";
}

class Walker
{
public:
    Walker(const QSet<quint32>& ruled, const ConfidentialityProfile::UidMapper& mapUid)
        : ruled(ruled), mapUid(mapUid)
    {
    }

    void walk(DcmItem* item, bool topLevel)
    {
        // From the end, so removals keep the remaining indices valid.
        for (long i = long(item->card()) - 1; i >= 0; --i) {
            DcmElement* element = item->getElement(static_cast<unsigned long>(i));
            if (!element)
                continue;
            const DcmTagKey key = element->getTag();
            if (key.getElement() == 0x0000) // group lengths are recalculated on writing
                continue;
            if (key.getGroup() & 1u) {
                remove(item, i);
                ++result.privateRemoved;
                continue;
            }
            const DcmEVR vr = element->ident();
            if (topLevel && DcmVR(vr).isaString() && ruled.contains(number(key)))
                continue;
            ProfileAction action;
            if (profileAction(key, action)) {
                apply(item, i, element, vr, action);
                continue;
            }
            // Outside the table. An element of unknown VR may hide any value (a name, a
            // sequence): it goes unless it is one of the attributes kept on purpose.
            if (vr == EVR_UN || vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B) {
                if (!isKeptText(number(key))) {
                    remove(item, i);
                    ++result.attributesCleaned;
                }
                continue;
            }
            if (isFreeText(vr) && (vr == EVR_PN || !isKeptText(number(key)))) {
                empty(element);
                continue;
            }
            cleanByVr(element, vr);
        }
    }

    ConfidentialityProfile::Result result;

private:
    void remove(DcmItem* item, long index)
    {
        delete item->remove(static_cast<unsigned long>(index));
    }

    void empty(DcmElement* element)
    {
        if (element->getLength() == 0 && element->ident() != EVR_SQ)
            return;
        if (element->ident() == EVR_SQ)
            static_cast<DcmSequenceOfItems*>(element)->clear();
        else
            element->putString("");
        ++result.attributesCleaned;
    }

    void apply(DcmItem* item, long index, DcmElement* element, DcmEVR vr, ProfileAction action)
    {
        switch (action) {
        case ProfileAction::Remove:
            remove(item, index);
            ++result.attributesCleaned;
            return;
        case ProfileAction::Empty:
        case ProfileAction::RemoveOrEmpty:
        case ProfileAction::RemoveOrEmptyOrDummy:
            empty(element);
            return;
        case ProfileAction::Uid:
        case ProfileAction::RemoveOrEmptyOrUid:
            // UIDs are replaced (references into sequences included); other values are cleaned
            // by their VR.
            cleanByVr(element, vr);
            return;
        case ProfileAction::RemoveOrDummy:
        case ProfileAction::EmptyOrDummy:
            // Times are cleared, as the report says; only a time the profile wants kept with a
            // value (its action D alone) gets the dummy "000000".
            if (vr == EVR_TM) {
                if (element->getLength() > 0) {
                    element->putString("");
                    ++result.datesReduced;
                }
                return;
            }
            dummy(element, vr);
            return;
        case ProfileAction::Dummy:
            dummy(element, vr);
            return;
        }
    }

    // A value of the element's VR that says nothing: a neutral text or number, the year of a
    // date, a new UID. A sequence the profile wants replaced holds the very content it protects
    // (a person's code and its meaning, observers, report content): its items go.
    void dummy(DcmElement* element, DcmEVR vr)
    {
        switch (vr) {
        case EVR_SQ:
            empty(element);
            return;
        case EVR_DA:
        case EVR_DT:
        case EVR_UI:
            cleanByVr(element, vr);
            return;
        case EVR_TM:
            if (element->getLength() > 0) {
                element->putString("000000");
                ++result.datesReduced;
            }
            return;
        case EVR_DS:
        case EVR_IS:
        case EVR_US:
        case EVR_SS:
        case EVR_UL:
        case EVR_SL:
        case EVR_FL:
        case EVR_FD:
            if (element->getLength() > 0) {
                element->putString("0");
                ++result.attributesCleaned;
            }
            return;
        default:
            if (!DcmVR(vr).isaString()) {
                empty(element);
                return;
            }
            if (element->getLength() > 0) {
                element->putString("ANONYMOUS");
                ++result.attributesCleaned;
            }
            return;
        }
    }

    void cleanByVr(DcmElement* element, DcmEVR vr)
    {
        if (vr == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            for (unsigned long n = 0; n < sequence->card(); ++n)
                walk(sequence->getItem(n), false);
            return;
        }
        if (vr == EVR_TM) {
            if (element->getLength() > 0) {
                element->putString("");
                ++result.datesReduced;
            }
            return;
        }
        if (vr != EVR_DA && vr != EVR_DT && vr != EVR_UI)
            return;
        const unsigned long count = element->getVM();
        if (count == 0)
            return;
        OFString joined;
        bool changed = false;
        for (unsigned long n = 0; n < count; ++n) {
            OFString value;
            element->getOFString(value, n, OFTrue);
            OFString next = value;
            if (vr == EVR_UI) {
                if (!value.empty() && !isClassUid(element->getTag(), value))
                    next = OFString(mapUid(QString::fromLatin1(value.c_str())).toLatin1().constData());
            } else {
                next = reducedDate(value);
            }
            changed = changed || next != value;
            if (n > 0)
                joined += "\\";
            joined += next;
        }
        if (!changed)
            return;
        element->putOFStringArray(joined);
        if (vr == EVR_UI)
            ++result.uidsReplaced;
        else
            ++result.datesReduced;
    }

    const QSet<quint32>& ruled;
    const ConfidentialityProfile::UidMapper& mapUid;
};

} // namespace

QString ConfidentialityProfile::methodText()
{
    return QStringLiteral("DICOM PS3.15 E.1 Basic Application Level Confidentiality Profile");
}

ConfidentialityProfile::Result ConfidentialityProfile::apply(DcmFileFormat& file, const QSet<quint32>& ruledTopLevel,
                                                             const UidMapper& mapUid)
{
    DcmDataset* dataset = file.getDataset();
    if (!dataset)
        return {};
    Walker walker(ruledTopLevel, mapUid);
    walker.walk(dataset, true);

    if (DcmMetaInfo* meta = file.getMetaInfo()) {
        for (const DcmTagKey& key : kMetaIdentifying)
            meta->findAndDeleteElement(key);
        OFString sopInstance;
        if (dataset->findAndGetOFString(DCM_SOPInstanceUID, sopInstance).good() && !sopInstance.empty())
            meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, sopInstance.c_str());
    }

    dataset->putAndInsertString(DCM_PatientIdentityRemoved, "YES");
    dataset->putAndInsertString(DCM_DeidentificationMethod, methodText().toLatin1().constData());
    dataset->findAndDeleteElement(DCM_DeidentificationMethodCodeSequence);
    DcmItem* code = nullptr;
    if (dataset->findOrCreateSequenceItem(DCM_DeidentificationMethodCodeSequence, code).good() && code) {
        code->putAndInsertString(DCM_CodeValue, "113100");
        code->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
        code->putAndInsertString(DCM_CodeMeaning, "Basic Application Confidentiality Profile");
    }
    dataset->putAndInsertString(DCM_LongitudinalTemporalInformationModified, "MODIFIED");
    return walker.result;
}
