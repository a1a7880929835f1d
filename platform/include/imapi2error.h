// Results of the disc-mastering service: the recorder and format objects
// (E_IMAPI_...) and the file-system image (IMAPI_E_...), one list.
#pragma once

#include "winerror.h"

// The request was cancelled (CancelWrite).
#define E_IMAPI_REQUEST_CANCELLED ((HRESULT)0xC0AA0002L)
#define E_IMAPI_RECORDER_MEDIA_NO_MEDIA ((HRESULT)0xC0AA0202L)
#define E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE ((HRESULT)0xC0AA0203L)
#define E_IMAPI_RECORDER_MEDIA_UPSIDE_DOWN ((HRESULT)0xC0AA0204L)
#define E_IMAPI_RECORDER_MEDIA_FORMAT_IN_PROGRESS ((HRESULT)0xC0AA0206L)
#define E_IMAPI_RECORDER_MEDIA_BUSY ((HRESULT)0xC0AA0207L)
#define E_IMAPI_RECORDER_COMMAND_TIMEOUT ((HRESULT)0xC0AA020DL)
// Another client holds the recorder's exclusive access.
#define E_IMAPI_RECORDER_LOCKED ((HRESULT)0xC0AA0210L)
#define E_IMAPI_DF2DATA_WRITE_IN_PROGRESS ((HRESULT)0xC0AA0400L)
#define E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS ((HRESULT)0xC0AA0401L)
#define E_IMAPI_DF2DATA_MEDIA_NOT_BLANK ((HRESULT)0xC0AA0404L)
#define E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED ((HRESULT)0xC0AA0406L)
// The recorder does not write data discs.
#define E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED ((HRESULT)0xC0AA0407L)
#define E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID ((HRESULT)0xC0AA0408L)
// No recorder is attached to the format object.
#define E_IMAPI_RECORDER_REQUIRED ((HRESULT)0xC0AA0003L)
#define E_IMAPI_ERASE_RECORDER_IN_USE ((HRESULT)0xC0AA0900L)
// The medium cannot be erased (not rewritable).
#define E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED ((HRESULT)0xC0AA0909L)

#define IMAPI_E_INVALID_PARAM ((HRESULT)0xC0AAB101L)
// A path that cannot name an item of the image (empty, or a name the image
// cannot hold).
#define IMAPI_E_INVALID_PATH ((HRESULT)0xC0AAB110L)
#define IMAPI_E_DUP_NAME ((HRESULT)0xC0AAB112L)
#define IMAPI_E_DIR_NOT_FOUND ((HRESULT)0xC0AAB11AL)
// Adding the items would pass the free media blocks.
#define IMAPI_E_IMAGE_SIZE_LIMIT ((HRESULT)0xC0AAB120L)
// The built image is larger than the free media blocks.
#define IMAPI_E_IMAGE_TOO_BIG ((HRESULT)0xC0AAB121L)
// A file of the tree could not be read while the image was made.
#define IMAPI_E_FILE_NOT_READABLE ((HRESULT)0xC0AAB130L)
