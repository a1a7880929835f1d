// The NDI sink filter: "VideoIn" (YUY2) and "AudioIn" (16-bit PCM), each
// sample handed to the NDI runtime's sender as it arrives. The sender is
// made at the first Run and kept until the filter goes.
#pragma once

#include <streams.h>

#include <memory>
#include <string>
#include <vector>

#include "Processing.NDI.Lib.h"
#include "vlqndisink.h"

namespace vlqndisink {

class CVelkNDINetworkSinkFilter;

class CVelkNDINetworkInputPin : public CBaseInputPin {
 public:
  CVelkNDINetworkInputPin(CVelkNDINetworkSinkFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int index);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pin) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;

 private:
  CVelkNDINetworkSinkFilter* m_pFilter;
  const int m_index;  // 0 video, 1 audio
};

struct VideoFormat {
  DWORD width = 0, height = 0, zero = 0, rate100 = 0;  // frames per 100 s
  bool operator==(const VideoFormat&) const = default;
};

struct AudioFormat {
  DWORD rate = 0, channels = 0, bits = 0;
  bool operator==(const AudioFormat&) const = default;
};

// What the first Run makes: the send instance and the frame descriptors
// with the buffers they point at.
struct SenderRecord {
  NDIlib_send_instance_t instance = nullptr;
  bool hasVideo = false, hasAudio = false;
  VideoFormat videoFormat;
  AudioFormat audioFormat;
  NDIlib_video_frame_t video{};
  std::vector<uint8_t> videoBuffer;
  NDIlib_audio_frame_t audio{};
  std::vector<float> audioBuffer;  // one second, planar
  NDIlib_audio_frame_interleaved_16s_t interleaved{};
  std::string name, groups;
  bool hasName = false, hasGroups = false;
};

class CVelkNDINetworkSinkFilter : public CBaseFilter, public IVelkNDINetworkSink {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CVelkNDINetworkSinkFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CVelkNDINetworkSinkFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;

  // IVelkNDINetworkSink
  STDMETHODIMP SetSourceName(const char* name) override;
  STDMETHODIMP GetSourceName(char* buffer, DWORD* length) override;
  STDMETHODIMP SetGroups(const char* groups) override;
  STDMETHODIMP GetGroups(char* buffer, DWORD* length) override;

  // From the pins.
  void SetVideoFormat(const VideoFormat& f) { m_videoFormat = f; }
  void SetAudioFormat(const AudioFormat& f) { m_audioFormat = f; }
  void SendVideo(const BYTE* data, long length, REFERENCE_TIME time);
  void SendAudio(const BYTE* data, long length, REFERENCE_TIME time);

 private:
  HRESULT BuildSender();

  CCritSec m_Lock;
  // Held by a send and by Run while it rebuilds the descriptors.
  CCritSec m_videoLock, m_audioLock;
  std::unique_ptr<CVelkNDINetworkInputPin> m_pVideoPin, m_pAudioPin;
  VideoFormat m_videoFormat;
  AudioFormat m_audioFormat;
  std::string m_name, m_groups;
  bool m_hasName = false, m_hasGroups = false;
  std::unique_ptr<SenderRecord> m_sender;
  bool m_initialized = false;
};

}  // namespace vlqndisink
