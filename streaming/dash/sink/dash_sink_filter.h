// The DASH sink filter: one input pin per elementary stream (a free one is
// always offered), every setting forwarded to the embedded publisher, the
// pins' streams added and the publisher started at Run, stopped at Stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DashUploader.h"
#include "ocidl.h"
#include "streams.h"
#include "velk_dash_sink.h"
#include "velk_stream_status.h"

namespace dashsink {

class CDashUploaderFilter;

// An input pin: H.264 ('AVC1' converted to start codes), H.265 or AAC.
class CMuxInputPin : public CBaseInputPin {
 public:
  CMuxInputPin(CDashUploaderFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryId(LPWSTR* id) override { return AMGetWideString(Name(), id); }

  // The stream kind a media type stands for (0 when refused). 'AVC1' needs
  // its parameter sets in an MPEG2VIDEOINFO format block.
  static int KindOfType(const CMediaType* pmt);

  CDashUploaderFilter* owner = nullptr;
  // Set from the connected type; 0 while unconnected.
  int kind = 0;
  // Stream parameters for the publisher, under the filter's table lock.
  int bandwidth = 0;
  int frameRate100 = 0;
  int extra = 0;
  std::string language;
  // The publisher's index of the pin's stream; -1 until Run.
  int streamIndex = -1;

  // 'AVC1' input: the NAL length size (0: start codes already) and the
  // parameter sets in start-code form put ahead of key frames lacking them.
  int32_t avc1LengthSize = 0;
  std::vector<uint8_t> avc1ParameterSets;
  std::vector<uint8_t> avc1Scratch;
};

class CDashUploaderFilter : public CBaseFilter,
                            public ISpecifyPropertyPages,
                            public IVelkStreamStatus,
                            public IMpegDashSetting4 {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CDashUploaderFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CDashUploaderFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP Stop() override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // IVelkStreamStatus
  STDMETHODIMP GetStatus(int* state) override;
  STDMETHODIMP GetClientCount(int* count) override;
  STDMETHODIMP GetBitrate(int* kbps) override;
  STDMETHODIMP GetStatistics(int* a, int* b, int* c) override;

  // IMpegDashSetting to IMpegDashSetting4
  STDMETHODIMP SetStreamName(const char* name) override;
  STDMETHODIMP GetStreamName(char** name) override;
  STDMETHODIMP SetSegmentLength(unsigned int milliseconds) override;
  STDMETHODIMP GetSegmentLength(int* milliseconds) override;
  STDMETHODIMP SetPlaylistSegmentCount(unsigned int count) override;
  STDMETHODIMP GetPlaylistSegmentCount(int* count) override;
  STDMETHODIMP SetOutputPath(const char* path) override;
  STDMETHODIMP GetOutputPath(char** path) override;
  STDMETHODIMP SetPushMode(int on) override;
  STDMETHODIMP GetPushMode(int* on) override;
  STDMETHODIMP SetPushServer(const char* url, const char* userName, const char* password) override;
  STDMETHODIMP SetVideoStreamParams(int pin, int bandwidth, int frameRate100) override;
  STDMETHODIMP SetStreamBandwidth(int pin, int bandwidth) override;
  STDMETHODIMP SetVideoStreamInfo(int pin, int bandwidth, int frameRate100, int extra) override;
  STDMETHODIMP SetAudioStreamInfo(int pin, int bandwidth, int extra, const char* language) override;
  STDMETHODIMP SetOutputInterface(const char* macAddress) override;
  STDMETHODIMP GetOutputInterface(char** macAddress) override;
  STDMETHODIMP SetEnableFileNameWithTimeStamp(int on) override;
  STDMETHODIMP GetEnableFileNameWithTimeStamp(int* on) override;

  // Appends a free input pin when every pin is connected; under the pin
  // lock.
  HRESULT AddInputPin();
  // One sample of a pin's stream to the publisher; under the filter lock.
  void Deliver(CMuxInputPin* pin, const uint8_t* data, long length, unsigned int ms);

  CCritSec pinLock;     // every input pin's lock
  CCritSec filterLock;  // the base filter's lock; Run, Stop, Receive
  dash::CDashUploader publisher;

  // The stored settings (answer the getters, feed Run) and the pin table,
  // under tableLock: setters and getters come from any thread.
  CCritSec tableLock;
  unsigned int segmentLength = 10000;
  unsigned int playlistSegmentCount = 6;
  std::string outputPath = "C:\\";
  std::string outputInterface;
  int pushMode = 0;
  std::string serverUrl, userName, password;
  std::string streamName = "index";
  int fileNameWithTimeStamp = 0;
  std::vector<CMuxInputPin*> inputPins;  // owned

  // The publisher runs: streams added and started by a Run from stopped,
  // so a run after a pause does not add them again.
  bool publishing = false;

 private:
  // Copy of a stored text for a getter.
  HRESULT CopyOut(const std::string& text, char** out);
  CMuxInputPin* PinAt(int index);
};

}  // namespace dashsink
