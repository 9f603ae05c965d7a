#include "ConfidentialityProfile.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QHash>
#include <QStringList>

namespace {

enum class Action { Remove, Empty, Dummy };

struct ProfileEntry {
    quint16 group;
    quint16 element;
    Action action;
};

// Attributes of Table E.1-1 that identify a patient, a person, a place or a device. UIDs, dates
// and times are handled by VR for every element, so their rows are not repeated here; rows whose
// options include keeping references (Referenced Image Sequence, Source Image Sequence) stay and
// have their UIDs replaced.
constexpr Action X = Action::Remove;
constexpr Action Z = Action::Empty;
constexpr Action D = Action::Dummy;
const ProfileEntry kProfile[] = {
    {0x0008, 0x0015, X}, {0x0008, 0x0050, Z}, {0x0008, 0x0080, X}, {0x0008, 0x0081, X}, {0x0008, 0x0082, X},
    {0x0008, 0x0090, Z}, {0x0008, 0x0092, X}, {0x0008, 0x0094, X}, {0x0008, 0x0096, X}, {0x0008, 0x009C, Z},
    {0x0008, 0x009D, X}, {0x0008, 0x0201, X}, {0x0008, 0x1010, X}, {0x0008, 0x1030, X}, {0x0008, 0x103E, X},
    {0x0008, 0x1040, X}, {0x0008, 0x1041, X}, {0x0008, 0x1048, X}, {0x0008, 0x1049, X}, {0x0008, 0x1050, X},
    {0x0008, 0x1052, X}, {0x0008, 0x1060, X}, {0x0008, 0x1062, X}, {0x0008, 0x1070, X}, {0x0008, 0x1072, X},
    {0x0008, 0x1080, X}, {0x0008, 0x1084, X}, {0x0008, 0x1110, X}, {0x0008, 0x1111, X}, {0x0008, 0x1120, X},
    {0x0008, 0x2111, X}, {0x0008, 0x4000, X},
    {0x0010, 0x0010, Z}, {0x0010, 0x0020, Z}, {0x0010, 0x0021, X}, {0x0010, 0x0024, X}, {0x0010, 0x0030, Z},
    {0x0010, 0x0032, X}, {0x0010, 0x0040, Z}, {0x0010, 0x0050, X}, {0x0010, 0x0101, X}, {0x0010, 0x0102, X},
    {0x0010, 0x1000, X}, {0x0010, 0x1001, X}, {0x0010, 0x1002, X}, {0x0010, 0x1005, X}, {0x0010, 0x1010, X},
    {0x0010, 0x1020, X}, {0x0010, 0x1030, X}, {0x0010, 0x1040, X}, {0x0010, 0x1060, X}, {0x0010, 0x1080, X},
    {0x0010, 0x1081, X}, {0x0010, 0x1090, X}, {0x0010, 0x1100, X}, {0x0010, 0x2000, X}, {0x0010, 0x2110, X},
    {0x0010, 0x2150, X}, {0x0010, 0x2152, X}, {0x0010, 0x2154, X}, {0x0010, 0x2155, X}, {0x0010, 0x2160, X},
    {0x0010, 0x2180, X}, {0x0010, 0x21A0, X}, {0x0010, 0x21B0, X}, {0x0010, 0x21C0, X}, {0x0010, 0x21D0, X},
    {0x0010, 0x21F0, X}, {0x0010, 0x2203, X}, {0x0010, 0x2297, X}, {0x0010, 0x2299, X}, {0x0010, 0x4000, X},
    {0x0012, 0x0010, D}, {0x0012, 0x0020, D}, {0x0012, 0x0021, Z}, {0x0012, 0x0030, Z}, {0x0012, 0x0031, Z},
    {0x0012, 0x0040, D}, {0x0012, 0x0042, D}, {0x0012, 0x0050, Z}, {0x0012, 0x0051, X}, {0x0012, 0x0060, Z},
    {0x0012, 0x0071, X}, {0x0012, 0x0072, X}, {0x0012, 0x0081, D}, {0x0012, 0x0082, X},
    {0x0018, 0x1000, X}, {0x0018, 0x1004, X}, {0x0018, 0x1005, X}, {0x0018, 0x1007, X}, {0x0018, 0x1008, X},
    {0x0018, 0x1030, X}, {0x0018, 0x1400, X}, {0x0018, 0x4000, X}, {0x0018, 0x700A, X}, {0x0018, 0x9367, X},
    {0x0018, 0x9371, X}, {0x0018, 0x9424, X}, {0x0018, 0xA003, X},
    {0x0020, 0x0010, Z}, {0x0020, 0x3401, X}, {0x0020, 0x3404, X}, {0x0020, 0x3406, X}, {0x0020, 0x4000, X},
    {0x0020, 0x9158, X},
    {0x0032, 0x0012, X}, {0x0032, 0x1020, X}, {0x0032, 0x1021, X}, {0x0032, 0x1030, X}, {0x0032, 0x1032, X},
    {0x0032, 0x1033, X}, {0x0032, 0x1060, X}, {0x0032, 0x1070, X}, {0x0032, 0x4000, X},
    {0x0038, 0x0004, X}, {0x0038, 0x0010, X}, {0x0038, 0x0011, X}, {0x0038, 0x0014, X}, {0x0038, 0x0060, X},
    {0x0038, 0x0061, X}, {0x0038, 0x0062, X}, {0x0038, 0x0300, X}, {0x0038, 0x0400, X}, {0x0038, 0x0500, X},
    {0x0038, 0x4000, X},
    {0x0040, 0x0001, X}, {0x0040, 0x0006, X}, {0x0040, 0x0007, X}, {0x0040, 0x000B, X}, {0x0040, 0x0010, X},
    {0x0040, 0x0011, X}, {0x0040, 0x0241, X}, {0x0040, 0x0242, X}, {0x0040, 0x0243, X}, {0x0040, 0x0253, X},
    {0x0040, 0x0254, X}, {0x0040, 0x0275, X}, {0x0040, 0x0280, X}, {0x0040, 0x1001, X}, {0x0040, 0x1004, X},
    {0x0040, 0x1005, X}, {0x0040, 0x1010, X}, {0x0040, 0x1011, X}, {0x0040, 0x1101, X}, {0x0040, 0x1102, X},
    {0x0040, 0x1103, X}, {0x0040, 0x1104, X}, {0x0040, 0x1400, X}, {0x0040, 0x2001, X}, {0x0040, 0x2008, X},
    {0x0040, 0x2009, X}, {0x0040, 0x2010, X}, {0x0040, 0x2011, X}, {0x0040, 0x2016, Z}, {0x0040, 0x2017, Z},
    {0x0040, 0x2400, X}, {0x0040, 0x3001, X}, {0x0040, 0xA027, X}, {0x0040, 0xA075, D}, {0x0040, 0xA078, X},
    {0x0040, 0xA07A, X}, {0x0040, 0xA07C, X}, {0x0040, 0xA088, Z}, {0x0040, 0xA123, D}, {0x0040, 0xA730, X},
    {0x0070, 0x0084, Z}, {0x0070, 0x0086, X},
    {0x0088, 0x0200, X}, {0x0088, 0x0906, X}, {0x0088, 0x0910, X}, {0x0088, 0x0912, X},
    {0x0400, 0x0100, X}, {0x0400, 0x0402, X}, {0x0400, 0x0403, X}, {0x0400, 0x0404, X}, {0x0400, 0x0550, X},
    {0x0400, 0x0561, X},
    {0x4000, 0x0010, X}, {0x4000, 0x4000, X},
    {0x4008, 0x0040, X}, {0x4008, 0x0042, X}, {0x4008, 0x010A, X}, {0x4008, 0x010C, X}, {0x4008, 0x0114, X},
    {0x4008, 0x0119, X}, {0x4008, 0x011A, X}, {0x4008, 0x0300, X}, {0x4008, 0x4000, X},
    {0xFFFA, 0xFFFA, X},
};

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

const QHash<quint32, Action>& profileTable()
{
    static const QHash<quint32, Action> table = [] {
        QHash<quint32, Action> t;
        for (const ProfileEntry& e : kProfile)
            t.insert((quint32(e.group) << 16) | e.element, e.action);
        return t;
    }();
    return table;
}

bool profileAction(const DcmTagKey& key, Action& action)
{
    const quint16 group = key.getGroup();
    // Curve data (50xx) and overlay data and comments (60xx,3000 / 60xx,4000).
    if (group >= 0x5000 && group <= 0x501E) {
        action = Action::Remove;
        return true;
    }
    if (group >= 0x6000 && group <= 0x601E && (key.getElement() == 0x3000 || key.getElement() == 0x4000)) {
        action = Action::Remove;
        return true;
    }
    const auto it = profileTable().constFind(number(key));
    if (it == profileTable().constEnd())
        return false;
    action = *it;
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
                delete item->remove(static_cast<unsigned long>(i));
                ++result.privateRemoved;
                continue;
            }
            const DcmEVR vr = element->ident();
            const bool string = DcmVR(vr).isaString();
            if (topLevel && string && ruled.contains(number(key)))
                continue;
            Action action;
            if (profileAction(key, action)) {
                if (action == Action::Remove) {
                    delete item->remove(static_cast<unsigned long>(i));
                    ++result.attributesCleaned;
                    continue;
                }
                if (action == Action::Empty) {
                    if (vr == EVR_SQ)
                        static_cast<DcmSequenceOfItems*>(element)->clear();
                    else
                        element->putString("");
                    ++result.attributesCleaned;
                    continue;
                }
                if (string && vr != EVR_DA && vr != EVR_DT && vr != EVR_TM && vr != EVR_UI) {
                    const bool numeric = vr == EVR_DS || vr == EVR_IS;
                    element->putString(numeric ? "0" : "ANONYMOUS");
                    ++result.attributesCleaned;
                    continue;
                }
            }
            cleanByVr(element, vr);
        }
    }

    ConfidentialityProfile::Result result;

private:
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
