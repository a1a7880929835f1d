// The audio side: preview, separate audio devices, recordings with or
// without audio, the card's audio input, embedded channels and volume.
#include "exports_records.h"

using namespace VelkCapAPI;

// Like the other exports here, this keeps no state: the handle, the capture object's operation and
// the labelled arguments go to Forward, whose result is returned as it is.
LONG WINAPI VelkGetAudioSource(CaptureHandle hCaptureObject, DWORD* pdwAudioSource) {
  return Forward({u"VelkGetAudioSource"}, hCaptureObject, &G::GetAudioSource, Out(u"pdwAudioSource", pdwAudioSource));
}

// Preview and recording are separate switches: this one reaches SetAudioPreviewEnabled and leaves
// the recording setting to VelkSetAudioRecordEnabled.
LONG WINAPI VelkSetAudioPreviewEnabled(CaptureHandle hCaptureObject, BOOL bEnabled) {
  return Forward({u"VelkSetAudioPreviewEnabled"}, hCaptureObject, &G::SetAudioPreviewEnabled,
                 Value(u"bEnabled", bEnabled));
}

LONG WINAPI VelkGetAudioPreviewEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled) {
  return Forward({u"VelkGetAudioPreviewEnabled"}, hCaptureObject, &G::GetAudioPreviewEnabled,
                 Out(u"pbEnabled", pbEnabled));
}

// The list and its count are wrapped differently, Ptr for the records and Out for the count, so
// keep each wrapper with its own argument when editing.
LONG WINAPI VelkEnumThirdPartyAudioCapSource(CaptureHandle hCaptureObject, AudioCapSourceInfo* pAudioCapSourceInfo,
                                             DWORD* pdwNum) {
  return Forward({u"VelkEnumThirdPartyAudioCapSource"}, hCaptureObject, &G::EnumThirdPartyAudioCapSource,
                 Ptr(u"pAudioCapSourceInfo", pAudioCapSourceInfo), Out(u"pdwNum", pdwNum));
}

// dwCapIndex is handed on without a range check here, so judging an index beyond the device list
// is left to the operation.
LONG WINAPI VelkEnumThirdPartyAudioCapSourceInputType(CaptureHandle hCaptureObject, DWORD dwCapIndex,
                                                      AudioCapSourceInfo* pInputTypeInfo, DWORD* pdwNum) {
  return Forward({u"VelkEnumThirdPartyAudioCapSourceInputType"}, hCaptureObject,
                 &G::EnumThirdPartyAudioCapSourceInputType, Value(u"dwCapIndex", dwCapIndex),
                 Ptr(u"pInputTypeInfo", pInputTypeInfo), Out(u"pdwNum", pdwNum));
}

// The entries use the same AudioCapSourceInfo type as the device and input-type lists, so a change
// to that record reaches all three enumerations.
LONG WINAPI VelkEnumThirdPartyAudioCapSourceSampleFormat(CaptureHandle hCaptureObject, DWORD dwCapIndex,
                                                         AudioCapSourceInfo* pFormatInfo, DWORD* pdwNum) {
  return Forward({u"VelkEnumThirdPartyAudioCapSourceSampleFormat"}, hCaptureObject,
                 &G::EnumThirdPartyAudioCapSourceSampleFormat, Value(u"dwCapIndex", dwCapIndex),
                 Ptr(u"pFormatInfo", pFormatInfo), Out(u"pdwNum", pdwNum));
}

// A null record returns to the card's own audio.
LONG WINAPI VelkSetThirdPartyAudioCapSource(CaptureHandle hCaptureObject, AudioCapSourceSetting* pAudioCapSourceSetting) {
  return Forward({u"VelkSetThirdPartyAudioCapSource"}, hCaptureObject, &G::SetThirdPartyAudioCapSource,
                 OptionalRecord(u"pAudioCapSourceSetting", pAudioCapSourceSetting));
}

// The record is wrapped in Record, not in the setter's OptionalRecord: null has a meaning when
// setting, but here the operation needs a place to write its answer.
LONG WINAPI VelkGetThirdPartyAudioCapSource(CaptureHandle hCaptureObject, AudioCapSourceSetting* pAudioCapSourceSetting) {
  return Forward({u"VelkGetThirdPartyAudioCapSource"}, hCaptureObject, &G::GetThirdPartyAudioCapSource,
                 Record(u"pAudioCapSourceSetting", pAudioCapSourceSetting));
}

LONG WINAPI VelkSetAudioRecordEnabled(CaptureHandle hCaptureObject, BOOL bEnabled) {
  return Forward({u"VelkSetAudioRecordEnabled"}, hCaptureObject, &G::SetAudioRecordEnabled,
                 Value(u"bEnabled", bEnabled));
}

LONG WINAPI VelkGetAudioRecordEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled) {
  return Forward({u"VelkGetAudioRecordEnabled"}, hCaptureObject, &G::GetAudioRecordEnabled,
                 Out(u"pbEnabled", pbEnabled));
}

// The value is not compared with a list of sources here; whether the card has that input is for
// the operation to decide.
LONG WINAPI VelkSetAudioSource(CaptureHandle hCaptureObject, DWORD dwAudioSource) {
  return Forward({u"VelkSetAudioSource"}, hCaptureObject, &G::SetAudioSource, Value(u"dwAudioSource", dwAudioSource));
}

LONG WINAPI VelkSetEmbeddedAudioChannel(CaptureHandle hCaptureObject, DWORD dwChannels) {
  return Forward({u"VelkSetEmbeddedAudioChannel"}, hCaptureObject, &G::SetEmbeddedAudioChannel,
                 Hex(u"dwChannels", dwChannels));
}

LONG WINAPI VelkGetEmbeddedAudioChannel(CaptureHandle hCaptureObject, DWORD* pdwChannels) {
  return Forward({u"VelkGetEmbeddedAudioChannel"}, hCaptureObject, &G::GetEmbeddedAudioChannel,
                 Out(u"pdwChannels", pdwChannels));
}

// The volume pair: a refused handle writes no lines.
LONG WINAPI VelkSetVolume(CaptureHandle hCaptureObject, DWORD dwVolumeMode, DWORD dwVolume) {
  // Mode and volume are both DWORDs and are matched to the operation by position, so swapping the
  // two would still compile and would set the wrong thing.
  return Forward({.name = u"VelkSetVolume", .slotName = u"dwCaptureIndex", .quietHandle = true}, hCaptureObject,
                 &G::SetVolume, Value(u"dwVolumeMode", dwVolumeMode), Value(u"dwVolume", dwVolume));
}

// The operation refuses a null pointer itself.
LONG WINAPI VelkGetVolume(CaptureHandle hCaptureObject, DWORD dwVolumeMode, DWORD* pdwVolume) {
  return Forward({.name = u"VelkGetVolume", .slotName = u"dwCaptureIndex", .quietHandle = true}, hCaptureObject,
                 &G::GetVolume, Value(u"dwVolumeMode", dwVolumeMode), OutUnchecked(u"pdwVolume", pdwVolume));
}

LONG WINAPI VelkGetAudioSpectrumInfo(CaptureHandle hCaptureObject, SpectrumInfo* pSpectrumInfo) {
  // A lambda stands in for the plain member pointer so that the returned values can be logged
  // after the call. It reads info without a null test, so a null record has to be stopped before
  // it runs.
  return Forward(
      {.name = u"VelkGetAudioSpectrumInfo", .slotName = u"dwCaptureIndex", .logOutput = true}, hCaptureObject,
      [](const ExportLog& log, G* o, SpectrumInfo* info) {
        LONG result = o->GetAudioSpectrumInfo(info);
        // The values are read just when the call succeeded, a buffer was given and more than the
        // channel count was asked for. Each channel has 256 entries, so two channels log indices 0
        // to 511, and the caller's buffer must hold dwChannels * 256 values.
        if (result == CAP_EC_SUCCESS && info->piSpectrumData && !info->bQueryChannelsOnly)
          for (DWORD i = 0; i < info->dwChannels * 256; ++i)
            log.Debug(u"piSpectrumData[%d] = %d", int(i), int(info->piSpectrumData[i]));
        return result;
      },
      Record(u"pSpectrumInfo", pSpectrumInfo));
}

// Shares the SpectrumInfo record with the spectrum call but passes the member pointer directly, so
// this function has no loop that logs single values.
LONG WINAPI VelkGetAudioLoundnessInfo(CaptureHandle hCaptureObject, SpectrumInfo* pLoundnessInfo) {
  return Forward({.name = u"VelkGetAudioLoundnessInfo", .slotName = u"dwCaptureIndex", .logOutput = true},
                 hCaptureObject, &G::GetAudioLoundnessInfo, Record(u"pLoundnessInfo", pLoundnessInfo));
}
