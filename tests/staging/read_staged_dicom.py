#!/usr/bin/python3
"""Prints, as JSON, what pydicom reads from the staged DICOM files given as arguments."""
import json
import sys

import pydicom


def text(ds, keyword):
    value = ds.get(keyword, None)
    if value is None:
        return None
    if isinstance(value, pydicom.multival.MultiValue):
        return "\\".join(str(v) for v in value)
    return str(value)


out = {}
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    keys = ["SOPClassUID", "SOPInstanceUID", "SpecificCharacterSet", "Modality", "PatientName", "PatientID",
            "PatientBirthDate", "PatientSex", "StudyInstanceUID", "StudyDate", "StudyTime", "StudyID",
            "AccessionNumber", "StudyDescription", "SeriesInstanceUID", "SeriesDescription", "SeriesNumber",
            "InstanceNumber", "ImagePositionPatient", "ImageOrientationPatient", "PixelSpacing", "SliceThickness",
            "WindowWidth", "WindowCenter", "FrameOfReferenceUID", "RescaleIntercept", "RescaleSlope"]
    record = {k: text(ds, k) for k in keys}
    record["TransferSyntaxUID"] = str(ds.file_meta.TransferSyntaxUID)
    record["pixels"] = ds.pixel_array.flatten().tolist()
    out[path] = record
print(json.dumps(out, ensure_ascii=False))
