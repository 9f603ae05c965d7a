#!/usr/bin/python3
"""Writes the anonymisation fixture into <out>:

  ct_a.dcm    a CT image whose identifying attributes (those of the confidentiality profile)
              carry unique marker values, at the top level and inside sequences two levels deep,
              with private groups at each depth
  ct_b.dcm    a second image of the same series that references ct_a.dcm
  ct_gb.dcm   a CT image in GB18030 (patient name 张三, series description 胸部)
  ct_jpeg.dcm ct_a.dcm compressed with dcmcjpeg (JPEG lossless)
  markers.json {"markers": [...], "uids": [...]}: every marker text and every original instance UID
  dictionary/ct_all.dcm  a CT image built from the whole data dictionary, not from any list of
              identifying attributes: every standard attribute of a text VR (PN LO SH LT ST UT
              UC UR AE) holds a unique marker "QZnnnnn", every date the date 19870623, every
              time 112233, every instance UID one under 1.2.999.5; at the top level and two
              sequence levels deep (Source Image Sequence > Purpose of Reference Code Sequence),
              plus elements of VR UN (an unknown even tag, known tags sent as UN), private
              elements and station titles in the meta header
  dictionary/markers.json {"marker": "keyword", ...}: where each marker was planted
"""
import json
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.datadict import DicomDictionary, dictionary_VR, tag_for_keyword
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

# Identifying attributes of the confidentiality profile, by keyword.
PROFILE = """
InstanceCoercionDateTime AccessionNumber InstitutionName InstitutionAddress InstitutionCodeSequence
ReferringPhysicianName ReferringPhysicianAddress ReferringPhysicianTelephoneNumbers
ReferringPhysicianIdentificationSequence ConsultingPhysicianName ConsultingPhysicianIdentificationSequence
TimezoneOffsetFromUTC StationName StudyDescription SeriesDescription InstitutionalDepartmentName
PhysiciansOfRecord PhysiciansOfRecordIdentificationSequence PerformingPhysicianName
PerformingPhysicianIdentificationSequence NameOfPhysiciansReadingStudy
PhysiciansReadingStudyIdentificationSequence OperatorsName OperatorIdentificationSequence
AdmittingDiagnosesDescription AdmittingDiagnosesCodeSequence ReferencedStudySequence
ReferencedPerformedProcedureStepSequence ReferencedPatientSequence DerivationDescription IdentifyingComments
PatientName PatientID IssuerOfPatientID PatientBirthDate PatientBirthTime PatientSex
PatientInsurancePlanCodeSequence PatientPrimaryLanguageCodeSequence OtherPatientIDs OtherPatientNames
OtherPatientIDsSequence PatientBirthName PatientAge PatientSize PatientWeight PatientAddress
PatientMotherBirthName MilitaryRank BranchOfService MedicalRecordLocator MedicalAlerts Allergies
CountryOfResidence RegionOfResidence PatientTelephoneNumbers EthnicGroup Occupation SmokingStatus
AdditionalPatientHistory LastMenstrualDate PatientReligiousPreference ResponsiblePerson
ResponsibleOrganization PatientComments ClinicalTrialSponsorName ClinicalTrialProtocolID
ClinicalTrialSiteID ClinicalTrialSiteName ClinicalTrialSubjectID ClinicalTrialTimePointDescription
DeviceSerialNumber PlateID GeneratorID CassetteID GantryID ProtocolName
AcquisitionDeviceProcessingDescription AcquisitionComments DetectorID ContributionDescription
StudyID ModifyingDeviceID ModifyingDeviceManufacturer ModifiedImageDescription ImageComments FrameComments
StudyIDIssuer ScheduledStudyLocation ScheduledStudyLocationAETitle ReasonForStudy RequestingPhysician
RequestingService RequestedProcedureDescription RequestedContrastAgent StudyComments AdmissionID
IssuerOfAdmissionID CurrentPatientLocation PatientInstitutionResidence PatientState VisitComments
ScheduledStationAETitle ScheduledPerformingPhysicianName ScheduledProcedureStepDescription
ScheduledStationName ScheduledProcedureStepLocation PerformedStationAETitle PerformedStationName
PerformedLocation PerformedProcedureStepID PerformedProcedureStepDescription RequestAttributesSequence
CommentsOnThePerformedProcedureStep RequestedProcedureID PatientTransportArrangements
RequestedProcedureLocation NamesOfIntendedRecipientsOfResults PersonAddress PersonTelephoneNumbers
RequestedProcedureComments ReasonForTheImagingServiceRequest OrderEnteredBy OrderEntererLocation
OrderCallbackPhoneNumber PlacerOrderNumberImagingServiceRequest FillerOrderNumberImagingServiceRequest
ImagingServiceRequestComments ConfidentialityConstraintOnPatientDataDescription VerifyingOrganization
VerifyingObserverName PersonName ContentSequence ContentCreatorName TopicSubject TopicAuthor TopicKeywords
StudyDate SeriesDate AcquisitionDate ContentDate StudyTime SeriesTime AcquisitionTime ContentTime
AcquisitionDateTime InstanceCreationDate InstanceCreationTime
""".split()

TEXT_VRS = {"PN", "LO", "SH", "LT", "ST", "UT", "UC", "AE", "CS", "UR"}


class Markers:
    def __init__(self):
        self.count = 0
        self.texts = []

    def next(self, vr):
        self.count += 1
        n = self.count
        if vr in TEXT_VRS:
            value = "MK%04d" % n
        elif vr == "DA":
            value = "1971%02d%02d" % (1 + n // 27 % 12, 2 + n % 27)
        elif vr == "DT":
            value = "1971%02d%02d101112" % (1 + n // 27 % 12, 2 + n % 27)
        elif vr == "TM":
            value = "10%02d%02d" % (n // 60 % 60, n % 60)
        elif vr == "DS":
            value = "7%d.5" % n
        elif vr == "IS":
            value = "7%d" % n
        elif vr == "AS":
            value = "%03dY" % (n % 1000)
        else:
            return None
        self.texts.append(value)
        return value


def fill(ds, markers, depth):
    """Puts every profile attribute into ds; sequences get an item with a marker text."""
    for keyword in PROFILE:
        tag = tag_for_keyword(keyword)
        if tag is None:
            raise SystemExit("unknown keyword " + keyword)
        vr = dictionary_VR(tag)
        if vr == "SQ":
            item = Dataset()
            item.CodeMeaning = markers.next("LO")
            setattr(ds, keyword, Sequence([item]))
            continue
        value = markers.next(vr)
        if value is not None:
            setattr(ds, keyword, value)
    # A private group at this depth.
    group = 0x0009 + 2 * depth
    ds.add_new((group << 16) | 0x0010, "LO", "MKPRIVATE CREATOR %d" % depth)
    ds.add_new((group << 16) | 0x1001, "LO", markers.next("LO"))
    ds.add_new((group << 16) | 0x1002, "UI", "1.2.999.77.%d" % depth)


def base_image(study, series, frame, sop):
    ds = Dataset()
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    ds.SOPInstanceUID = sop
    ds.StudyInstanceUID = study
    ds.SeriesInstanceUID = series
    ds.FrameOfReferenceUID = frame
    ds.Modality = "CT"
    ds.SeriesNumber = 3
    ds.InstanceNumber = 1
    ds.ImagePositionPatient = [0, 0, 0]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [0.5, 0.5]
    ds.SliceThickness = "1.0"
    ds.Rows = 16
    ds.Columns = 16
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 0
    ds.RescaleIntercept = "-1024"
    ds.RescaleSlope = "1"
    ds.PixelData = (np.arange(256, dtype=np.uint16) * 37 % 4096).tobytes()
    return ds


def save(ds, path):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.SourceApplicationEntityTitle = "MKSTATIONAE"
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)


DICTIONARY_TEXT_VRS = {"PN", "LO", "SH", "LT", "ST", "UT", "UC", "UR", "AE"}


def plant_dictionary(ds, planted):
    """Every standard attribute of a text, date, time or instance-UID VR, each with its marker."""
    for tag, entry in sorted(DicomDictionary.items()):
        vr, keyword = entry[0], entry[4]
        group = tag >> 16
        if group in (0x0000, 0x0002, 0xFFFE) or group & 1 or not keyword:
            continue
        if tag in ds:
            continue
        if vr in DICTIONARY_TEXT_VRS:
            marker = "QZ%05d" % (len(planted) + 1)
            planted[marker] = keyword
            ds.add_new(tag, vr, marker)
        elif vr == "DA":
            ds.add_new(tag, vr, "19870623")
        elif vr == "DT":
            ds.add_new(tag, vr, "19870623112233")
        elif vr == "TM":
            ds.add_new(tag, vr, "112233")
        elif vr == "UI" and not any(word in keyword for word in ("Class", "TransferSyntax", "CodingScheme")):
            ds.add_new(tag, vr, "1.2.999.5.%d" % (len(planted) + 1))
            planted["uid%d" % (len(planted) + 1)] = keyword


def write_dictionary_fixture(out):
    import os
    os.makedirs(out, exist_ok=True)
    planted = {}
    ds = base_image(generate_uid(), generate_uid(), generate_uid(), generate_uid())
    plant_dictionary(ds, planted)
    inner = Dataset()
    plant_dictionary(inner, planted)
    # Known identifying tags sent with VR UN, as a peer without their dictionary entries would.
    hidden = Dataset()
    hidden.add_new(0x00100010, "UN", b"QZUNNAME")
    hidden.add_new(0x00100020, "UN", b"QZUNID00")
    purpose = Sequence([inner, hidden])
    source = Dataset()
    source.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    source.ReferencedSOPInstanceUID = "1.2.999.5.0"
    source.PurposeOfReferenceCodeSequence = purpose
    ds.SourceImageSequence = Sequence([source])
    ds.add_new(0x00289998, "UN", b"QZUNKNOWN0")  # an even tag no dictionary knows
    ds.add_new(0x00090010, "LO", "QZPRIVATECREATOR")
    ds.add_new(0x00091001, "LO", "QZPRIVATEVALUE")
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.SourceApplicationEntityTitle = "QZSOURCEAE"
    meta.SendingApplicationEntityTitle = "QZSENDINGAE"
    meta.ReceivingApplicationEntityTitle = "QZRECEIVINGAE"
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(out + "/ct_all.dcm", write_like_original=False)
    with open(out + "/markers.json", "w") as f:
        json.dump(planted, f)


def main(out):
    markers = Markers()
    study, series, frame = generate_uid(), generate_uid(), generate_uid()
    sop_a, sop_b = generate_uid(), generate_uid()
    uids = [study, series, frame, sop_a, sop_b]

    a = base_image(study, series, frame, sop_a)
    fill(a, markers, 0)
    # A sequence the profile keeps, holding the attributes again two levels deep.
    outer = Dataset()
    fill(outer, markers, 1)
    inner = Dataset()
    fill(inner, markers, 2)
    outer.AnatomicRegionSequence = Sequence([inner])
    a.ProcedureCodeSequence = Sequence([outer])
    save(a, out + "/ct_a.dcm")

    b = base_image(study, series, frame, sop_b)
    b.InstanceNumber = 2
    b.PatientName = "MKREFERRER"
    markers.texts.append("MKREFERRER")
    ref = Dataset()
    ref.ReferencedSOPClassUID = a.SOPClassUID
    ref.ReferencedSOPInstanceUID = sop_a
    b.ReferencedImageSequence = Sequence([ref])
    save(b, out + "/ct_b.dcm")

    gb = base_image(generate_uid(), generate_uid(), generate_uid(), generate_uid())
    gb.SpecificCharacterSet = "GB18030"
    gb.PatientName = "张三"
    gb.SeriesDescription = "胸部"
    gb.PatientID = "MKGB0001"
    save(gb, out + "/ct_gb.dcm")

    subprocess.run(["dcmcjpeg", out + "/ct_a.dcm", out + "/ct_jpeg.dcm"], check=True)

    with open(out + "/markers.json", "w") as f:
        json.dump({"markers": markers.texts + ["MKPRIVATE", "MKSTATIONAE"], "uids": uids}, f)

    write_dictionary_fixture(out + "/dictionary")


if __name__ == "__main__":
    main(sys.argv[1])
