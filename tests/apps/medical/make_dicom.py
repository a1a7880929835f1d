# Writes a three-frame RGB DICOM file with a patient's name, ID, study date
# and window centre and width: make_dicom.py OUT [NUMBER-OF-FRAMES]; the
# second argument writes that number in the header whatever the pixels hold.
import sys

from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, SecondaryCaptureImageStorage, generate_uid

meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = SecondaryCaptureImageStorage
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(sys.argv[1], {}, file_meta=meta, preamble=b"\0" * 128)
ds.SOPClassUID = SecondaryCaptureImageStorage
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.Modality = "OT"
ds.PatientName = "Doe^Jane"
ds.PatientID = "ID4711"
ds.StudyDate = "20240229"
ds.WindowCenter = "128"
ds.WindowWidth = "256"
w, h, frames = 160, 120, 3
ds.Rows, ds.Columns = h, w
ds.SamplesPerPixel = 3
ds.PhotometricInterpretation = "RGB"
ds.PlanarConfiguration = 0
ds.BitsAllocated = ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.NumberOfFrames = int(sys.argv[2]) if len(sys.argv) > 2 else frames
data = bytearray()
for f in range(frames):
    for y in range(h):
        for x in range(w):
            data += bytes(((x * 6 + f * 80) % 256, (y * 8 + f * 40) % 256, ((x ^ y) * 5 + f * 20) % 256))
ds.PixelData = bytes(data)
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
