// The manifest writer.
#include "DashUploader.h"

namespace dash {

void CDashUploader::GenerateMpdFile() {}

void CDashUploader::DeleteMpdFile() {}

}  // namespace dash
