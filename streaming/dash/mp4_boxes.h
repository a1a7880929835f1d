// Box writers of the init and media segments.
#pragma once

namespace dash {}  // namespace dash
