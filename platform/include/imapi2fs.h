// The disc-mastering service's file-system image (IMAPI2FS): a tree of
// folders and files from the local file system, made into an ISO 9660
// image with Joliet names, read back as a stream.
#pragma once

#include "imapi2.h"

DEFINE_GUID(CLSID_MsftFileSystemImage, 0x2C941FC5, 0x975B, 0x59BE, 0xA9, 0x60, 0x9A, 0x2A, 0x26, 0x28, 0x53, 0xA5);

DEFINE_GUID(IID_IFileSystemImage, 0x2C941FE1, 0x975B, 0x59BE, 0xA9, 0x60, 0x9A, 0x2A, 0x26, 0x28, 0x53, 0xA5);
DEFINE_GUID(IID_IFileSystemImageResult, 0x2C941FD8, 0x975B, 0x59BE, 0xA9, 0x60, 0x9A, 0x2A, 0x26, 0x28, 0x53, 0xA5);
DEFINE_GUID(IID_IFsiItem, 0x2C941FD9, 0x975B, 0x59BE, 0xA9, 0x60, 0x9A, 0x2A, 0x26, 0x28, 0x53, 0xA5);
DEFINE_GUID(IID_IFsiDirectoryItem, 0x2C941FDC, 0x975B, 0x59BE, 0xA9, 0x60, 0x9A, 0x2A, 0x26, 0x28, 0x53, 0xA5);

typedef enum FsiFileSystems {
  FsiFileSystemNone = 0,
  FsiFileSystemISO9660 = 1,
  FsiFileSystemJoliet = 2,
  FsiFileSystemUDF = 4,
  FsiFileSystemUnknown = 0x40000000
} FsiFileSystems;

#ifdef __cplusplus

struct IFsiItem : public IDispatch {
  STDMETHOD(get_Name)(BSTR* value) = 0;
  // "\" for the root, "\folder\name" below it.
  STDMETHOD(get_FullPath)(BSTR* value) = 0;
};
VELK_DECLARE_IID(IFsiItem, IID_IFsiItem);

struct IFsiDirectoryItem : public IFsiItem {
  STDMETHOD(get_Count)(LONG* value) = 0;
  STDMETHOD(AddDirectory)(BSTR path) = 0;
  // Adds the regular files and folders below `sourceDirectory`, into this
  // folder or, when `includeBaseDirectory` is non-zero, into a folder named
  // after the source folder. Links and special files are left out. Sizes
  // are counted from the file system without reading any file:
  // IMAPI_E_IMAGE_SIZE_LIMIT when the image would pass the free blocks,
  // and nothing is added.
  STDMETHOD(AddTree)(BSTR sourceDirectory, VARIANT_BOOL includeBaseDirectory) = 0;
};
VELK_DECLARE_IID(IFsiDirectoryItem, IID_IFsiDirectoryItem);

struct IFileSystemImageResult : public IDispatch {
  // The image, read from its start; each stream is independent.
  STDMETHOD(get_ImageStream)(IStream** value) = 0;
  STDMETHOD(get_TotalBlocks)(LONG* value) = 0;
  STDMETHOD(get_BlockSize)(LONG* value) = 0;
};
VELK_DECLARE_IID(IFileSystemImageResult, IID_IFileSystemImageResult);

struct IFileSystemImage : public IDispatch {
  STDMETHOD(get_Root)(IFsiDirectoryItem** value) = 0;
  STDMETHOD(get_SessionStartBlock)(LONG* value) = 0;
  STDMETHOD(put_SessionStartBlock)(LONG value) = 0;
  STDMETHOD(get_FreeMediaBlocks)(LONG* value) = 0;
  STDMETHOD(put_FreeMediaBlocks)(LONG value) = 0;
  STDMETHOD(get_UsedBlocks)(LONG* value) = 0;
  STDMETHOD(get_FileSystemsToCreate)(FsiFileSystems* value) = 0;
  STDMETHOD(put_FileSystemsToCreate)(FsiFileSystems value) = 0;
  STDMETHOD(get_VolumeName)(BSTR* value) = 0;
  STDMETHOD(put_VolumeName)(BSTR value) = 0;
  // Takes the file systems, the free blocks and the session start from the
  // medium in the recorder: an appendable medium's next session starts at
  // its next writable address.
  STDMETHOD(ChooseImageDefaults)(IDiscRecorder2* recorder) = 0;
  STDMETHOD(ChooseImageDefaultsForMediaType)(IMAPI_MEDIA_PHYSICAL_TYPE value) = 0;
  STDMETHOD(CreateResultImage)(IFileSystemImageResult** resultStream) = 0;
};
VELK_DECLARE_IID(IFileSystemImage, IID_IFileSystemImage);

#endif
