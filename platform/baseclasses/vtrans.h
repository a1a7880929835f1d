// CVideoTransformFilter: a copying transform for video decoders, with
// quality control. Quality messages from downstream say how late the
// pictures arrive; while they are late the filter drops the frames that
// no later frame needs, from a non-key frame up to the next key frame.
#pragma once

#include "transfrm.h"

class CVideoTransformFilter : public CTransformFilter {
 public:
  CVideoTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);
  ~CVideoTransformFilter();

  // Drops or transforms the sample; times the transform for the average
  // decode time and takes an output type the downstream allocator attached
  // to the buffer.
  HRESULT Receive(IMediaSample* pSample) override;
  // Keeps the lateness of a quality message (S_OK), or passes the message
  // upstream (S_FALSE) while skipping is off.
  HRESULT AlterQuality(Quality q) override;
  // Quality state starts over after a flush.
  HRESULT EndFlush() override;
  STDMETHODIMP Stop() override;

  // Whether the sample should be dropped; updates the key-frame counters.
  virtual BOOL ShouldSkipFrame(IMediaSample* pIn);
  // Reports the error to the graph and ends the stream downstream.
  HRESULT AbortPlayback(HRESULT hr);
  // Performance-log registration; nothing is logged here.
  virtual void RegisterPerfId() {}

 protected:
  void ResetQuality();

  // Frames since the last key frame, and the longest key-frame interval seen.
  int m_nKeyFramePeriod;
  int m_nFramesSinceKeyFrame;
  // Dropping until the next key frame.
  BOOL m_bSkipping;
  // Set by a derived filter to turn dropping off.
  BOOL m_bNoSkip;
  // Frames before the first key frame after a start or flush that are
  // still dropped (the decoder has no reference for them); 0: deliver all.
  int m_nWaitForKey;
  // Start of the transform in progress and the running average of the
  // transform's duration (100 ns).
  REFERENCE_TIME m_tDecodeStart;
  REFERENCE_TIME m_itrAvgDecode;
  // Lateness of the last quality message (100 ns), written by the
  // renderer's thread.
  CSharedValue<REFERENCE_TIME> m_itrLate;
  // Time stamp the lateness refers to.
  CSharedValue<REFERENCE_TIME> m_tQualityTime;

 private:
  static const int kWaitForKeyFrames = 30;
};
