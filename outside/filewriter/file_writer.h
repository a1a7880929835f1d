/*
 * Declares the factory the class table calls for the file writer.
 */
#pragma once

#include "streams.h"

namespace velkfilewriter {

CUnknown* CALLBACK CreateVelkFileWriter(LPUNKNOWN pUnk, HRESULT* phr);

}  // namespace velkfilewriter
