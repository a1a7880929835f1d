// The network sink's property page: the local adapter, RTP, UDP or TCP,
// and the destination (address, port, multicast, TTL) or the TCP port,
// applied through ITsUdpMulticastStreaming6. The page does not read the
// filter's settings: it starts with nothing chosen.
#pragma once

#include <string>
#include <vector>

#include "streams.h"
#include "vlqnetsink.h"

namespace vlqnetsink {

enum NetworkSinkPageIds {
  IDS_NETSINK_PAGE_TITLE = 1,
  IDD_NETSINK_PAGE = 101,
  IDC_NETSINK_RTP = 501,
  IDC_NETSINK_UDP = 502,
  IDC_NETSINK_RTP_MULTICAST = 1004,
  IDC_NETSINK_RTP_TTL = 1009,
  IDC_NETSINK_UDP_ADDRESS = 1013,
  IDC_NETSINK_UDP_PORT = 1014,
  IDC_NETSINK_TCP = 1017,
  IDC_NETSINK_RTP_ADDRESS = 1018,
  IDC_NETSINK_RTP_PORT = 1019,
  IDC_NETSINK_TCP_PORT = 1020,
  IDC_NETSINK_ADAPTERS = 1023,
  IDC_NETSINK_UDP_MULTICAST = 1024,
  IDC_NETSINK_UDP_TTL = 1025,
};

class CNetworkSinkPage : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CNetworkSinkPage(LPUNKNOWN pUnk);
  ~CNetworkSinkPage() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override { return S_OK; }
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // The protocol values.
  enum Protocol { kRtp = 0, kTcp = 1, kUdp = 2 };

 private:
  struct Adapter {
    std::u16string address;  // IPv4 text, at most 16 characters
    std::u16string mac;      // 16 hexadecimal digits
  };

  void ListAdapters();
  // The protocol of the checked radio and the controls that follow it.
  void FollowProtocol();
  // The multicast check box `box` enables the TTL edit `ttl`.
  void FollowMulticast(int box, int ttl);
  // RTP or UDP: transport mode, TTL, address and port from their controls.
  void CollectDestination(int multicast, int ttl, int address, int port);

  ITsUdpMulticastStreaming6* m_pCfg = nullptr;
  std::vector<Adapter> m_adapters;
  int m_selected = -1;
  int m_protocol = kRtp;
  int m_transportMode = VLQ_NETSINK_UDP_MULTICAST;
  int m_raw = 1;
  int m_ttl = 64;
  int m_port = 0;
  WCHAR m_mac[17] = {};
  WCHAR m_address[16] = {};
};

}  // namespace vlqnetsink
