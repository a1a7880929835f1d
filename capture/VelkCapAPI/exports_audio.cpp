// The audio side: preview, separate audio devices, recordings with or
// without audio, the card's audio input, embedded channels and volume.
#include "exports_records.h"

using namespace VelkCapAPI;

LONG WINAPI VelkGetAudioSource(CaptureHandle hCaptureObject, DWORD* pdwAudioSource) {
  return Forward({u"VelkGetAudioSource"}, hCaptureObject, &G::GetAudioSource, Out(u"pdwAudioSource", pdwAudioSource));
}
