// Seeking helpers: IMediaPosition over IDispatch, the pass-through that
// forwards seeking upstream, and CSourceSeeking for source filters.
#pragma once

#include "amfilter.h"
#include "control.h"

// IMediaPosition with the IDispatch part answered (no type library).
class CMediaPosition : public IMediaPosition, public CUnknown {
 public:
  CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk);
  CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  // Supplies QueryInterface, AddRef and Release that forward to the owner unknown, so an
  // aggregated object shares the identity of its outer object. This class answers for its own
  // interfaces in NonDelegatingQueryInterface.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);
  // IMediaPosition derives from IDispatch, so these four methods need bodies here before the class
  // or anything built on it can be instantiated.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo);
  STDMETHODIMP GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo);
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgdispid);
  STDMETHODIMP Invoke(DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pdispparams,
                      VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr);
};

// Forwards IMediaSeeking and IMediaPosition to the output pin connected
// to the given input pin.
class CPosPassThru : public IMediaSeeking, public CMediaPosition {
 public:
  // A constructor returns nothing, so phr is the way for it to report a failure. Set it to a
  // success code before the call and test it afterwards.
  CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);
  // Needed again although CMediaPosition has it: IMediaSeeking brings a second set of pure
  // IUnknown methods, and without overrides for those the class would stay abstract.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);

  // Stores the pointer without AddRef, null check or lock. The pin therefore has to stay alive
  // while it is set here, and a change must not run alongside a call that is using the old pin.
  HRESULT SetPin(IPin* pPin) {
    m_pPin = pPin;
    return S_OK;
  }
  // By COM rules, the interface returned here and by GetPeerSeeking carries a reference that the
  // caller must Release.
  HRESULT GetPeer(IMediaPosition** ppMP);
  HRESULT GetPeerSeeking(IMediaSeeking** ppMS);

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities);
  // The DWORD works in both directions: the caller passes in the flags it asks about and reads
  // back those that are supported.
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities);
  STDMETHODIMP SetTimeFormat(const GUID* pFormat);
  STDMETHODIMP GetTimeFormat(GUID* pFormat);
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat);
  STDMETHODIMP IsFormatSupported(const GUID* pFormat);
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat);
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat);
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags);
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop);
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent);
  STDMETHODIMP GetStopPosition(LONGLONG* pStop);
  STDMETHODIMP SetRate(double dRate);
  STDMETHODIMP GetRate(double* pdRate);
  STDMETHODIMP GetDuration(LONGLONG* pDuration);
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest);
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll);

  // IMediaPosition
  STDMETHODIMP get_Duration(REFTIME* plength);
  // REFTIME is a double in seconds, despite the ll prefix on the parameter. The LONGLONG values of
  // IMediaSeeking count units of the current time format instead, so 1.5 here corresponds to
  // 15,000,000 in 100 ns media time.
  STDMETHODIMP put_CurrentPosition(REFTIME llTime);
  STDMETHODIMP get_StopTime(REFTIME* pllTime);
  STDMETHODIMP put_StopTime(REFTIME llTime);
  STDMETHODIMP get_PrerollTime(REFTIME* pllTime);
  STDMETHODIMP put_PrerollTime(REFTIME llTime);
  STDMETHODIMP get_Rate(double* pdRate);
  STDMETHODIMP put_Rate(double dRate);
  STDMETHODIMP get_CurrentPosition(REFTIME* pllTime);
  STDMETHODIMP CanSeekForward(LONG* pCanSeekForward);
  STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward);

 protected:
  // A renderer answers the position of the media it last rendered.
  virtual HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime);

 private:
  IPin* m_pPin;
};

// The renderer's pass-through: remembers the media time of the last
// sample so the current position comes from the renderer.
class CRendererPosPassThru : public CPosPassThru {
 public:
  CRendererPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);
  HRESULT RegisterMediaTime(IMediaSample* pMediaSample);
  HRESULT RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime);
  // Overrides the virtual in CPosPassThru, though nothing here marks it so. The signature must
  // stay identical, or calls made through the base would stop reaching it.
  HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime);
  HRESULT ResetMediaTime();
  // At end of stream the position is the stop position.
  HRESULT EOS();

 private:
  CCritSec m_PositionLock;
  LONGLONG m_StartMedia;
  LONGLONG m_EndMedia;
  BOOL m_bReset;
};

// IMediaSeeking in media time for a source filter; the filter acts on
// ChangeStart, ChangeStop and ChangeRate.
class CSourceSeeking : public IMediaSeeking, public CUnknown {
 public:
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);

  STDMETHODIMP IsFormatSupported(const GUID* pFormat);
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat);
  STDMETHODIMP SetTimeFormat(const GUID* pFormat);
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat);
  STDMETHODIMP GetTimeFormat(GUID* pFormat);
  STDMETHODIMP GetDuration(LONGLONG* pDuration);
  STDMETHODIMP GetStopPosition(LONGLONG* pStop);
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent);
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities);
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities);
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat);
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags);
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop);
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest);
  STDMETHODIMP SetRate(double dRate);
  STDMETHODIMP GetRate(double* pdRate);
  STDMETHODIMP GetPreroll(LONGLONG* pPreroll);

 protected:
  CSourceSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock);
  // The three hooks take no arguments, so an implementation reads the values it needs from the
  // protected fields below. They are pure, which makes this class usable only as a base.
  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

  // CRefTime counts 100 ns units, so ten seconds is stored as 100,000,000.
  CRefTime m_rtDuration;
  CRefTime m_rtStart;
  CRefTime m_rtStop;
  double m_dRateSeeking;
  DWORD m_dwSeekingCaps;
  // A pointer instead of a lock of its own, so the derived filter can share one lock with its
  // seeking state. The lock must outlive this object.
  CCritSec* m_pLock;
};
