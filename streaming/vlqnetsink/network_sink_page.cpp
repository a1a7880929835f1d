#include "network_sink_page.h"

#include <cstdio>
#include <cstring>

#include "commctrl.h"
#include "iphlpapi.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqnetsink {

namespace {

namespace pc = velk::page;

// Numbers are read from at most 9 characters.
constexpr int kNumberChars = 9;
constexpr DWORD kOff = WS_DISABLED;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | kOff;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP | kOff;
constexpr DWORD kAddress = WS_BORDER | WS_TABSTOP | kOff;
// Sunken edits: seen also while disabled.
constexpr DWORD kSunken = WS_EX_CLIENTEDGE;

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_NETSINK_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 345, 145},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 9,
                 u"Microsoft Sans Serif",
                 {
                     {u"Button", u"Filter Mode", -1, 7, 7, 105, 58, BS_GROUPBOX},
                     {u"Button", u"RTP", IDC_NETSINK_RTP, 16, 20, 60, 10,
                      BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | kOff},
                     {u"Button", u"UDP", IDC_NETSINK_UDP, 16, 34, 60, 10, BS_AUTORADIOBUTTON | kOff},
                     {u"Button", u"TCP", IDC_NETSINK_TCP, 16, 48, 60, 10, BS_AUTORADIOBUTTON | kOff},
                     {u"Button", u"RTP Setting", -1, 118, 7, 108, 90, BS_GROUPBOX | WS_GROUP},
                     {u"Button", u"Enable Multicast", IDC_NETSINK_RTP_MULTICAST, 126, 20, 90, 10, kCheck},
                     {u"Static", u"RTP TTL", -1, 126, 38, 36, 8, SS_LEFT},
                     {u"Edit", u"", IDC_NETSINK_RTP_TTL, 166, 36, 50, 13, kEdit | ES_NUMBER, kSunken},
                     {u"SysIPAddress32", u"", IDC_NETSINK_RTP_ADDRESS, 126, 56, 90, 13, kAddress},
                     {u"Edit", u"", IDC_NETSINK_RTP_PORT, 126, 76, 50, 13, kEdit, kSunken},
                     {u"Button", u"UDP Setting", -1, 231, 7, 107, 90, BS_GROUPBOX},
                     {u"Button", u"Enable Multicast", IDC_NETSINK_UDP_MULTICAST, 239, 20, 90, 10, kCheck},
                     {u"Static", u"TTL", -1, 239, 38, 36, 8, SS_LEFT},
                     {u"Edit", u"", IDC_NETSINK_UDP_TTL, 279, 36, 50, 13, kEdit, kSunken},
                     {u"SysIPAddress32", u"", IDC_NETSINK_UDP_ADDRESS, 239, 56, 90, 13, kAddress},
                     {u"Edit", u"", IDC_NETSINK_UDP_PORT, 239, 76, 50, 13, kEdit | ES_NUMBER, kSunken},
                     {u"Button", u"TCP Setting", -1, 7, 104, 105, 34, BS_GROUPBOX},
                     {u"Static", u"Port", -1, 16, 120, 24, 8, SS_LEFT},
                     {u"Edit", u"", IDC_NETSINK_TCP_PORT, 44, 118, 60, 13, kEdit, kSunken},
                     {u"Button", u"IP List", -1, 118, 104, 220, 34, BS_GROUPBOX},
                     {u"ComboBox", u"", IDC_NETSINK_ADAPTERS, 126, 118, 120, 80,
                      CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
                 }}},
    .strings = {{IDS_NETSINK_PAGE_TITLE, LANG_NEUTRAL, u"TrelvonSender"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// Adapters of this kind are never listed.
constexpr char kSkipped[] = "Microsoft TV/Video Connection";

std::u16string Wide(const char* text, size_t max_chars) {
  std::u16string out;
  for (size_t i = 0; text[i] && i < max_chars; ++i) out.push_back(char16_t(static_cast<unsigned char>(text[i])));
  return out;
}

// Copies `text` into a buffer of `N` characters, cut and terminated.
template <size_t N>
void CopyInto(WCHAR (&buffer)[N], const std::u16string& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
}

}  // namespace

CUnknown* CALLBACK CNetworkSinkPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CNetworkSinkPage>(pUnk, phr);
}

CNetworkSinkPage::CNetworkSinkPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora Network Sink Filter Page", pUnk, IDD_NETSINK_PAGE, IDS_NETSINK_PAGE_TITLE) {}

CNetworkSinkPage::~CNetworkSinkPage() {
  if (m_pCfg) m_pCfg->Release();
}

HRESULT CNetworkSinkPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  if (m_pCfg) m_pCfg->Release();
  m_pCfg = nullptr;
  return SUCCEEDED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pCfg))) ? S_OK : E_NOINTERFACE;
}

HRESULT CNetworkSinkPage::OnDisconnect() {
  if (!m_pCfg) return E_UNEXPECTED;
  m_pCfg->Release();
  m_pCfg = nullptr;
  return S_OK;
}

HRESULT CNetworkSinkPage::OnActivate() {
  if (pc::Checked(m_Dlg, IDC_NETSINK_TCP)) {
    m_transportMode = VLQ_NETSINK_TCP_SERVER;
    m_raw = 1;
  } else if (pc::Checked(m_Dlg, IDC_NETSINK_RTP)) {
    m_transportMode = VLQ_NETSINK_UDP_UNICAST;
    m_raw = 0;
  } else if (pc::Checked(m_Dlg, IDC_NETSINK_UDP)) {
    m_transportMode = VLQ_NETSINK_UDP_UNICAST;
    m_raw = 1;
  }
  // With no radio checked (always so on a new dialog) the values stay; the
  // page is shown all the same.
  return S_OK;
}

// Every adapter with a physical address but the skipped kind, as its
// first IPv4 address that is neither 0.0.0.0 nor 127.0.0.1 (else its last
// one) and its eight-byte MAC text.
void CNetworkSinkPage::ListAdapters() {
  m_adapters.clear();
  ULONG size = 0;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return;
  std::vector<unsigned char> buffer(size, 0);
  auto* list = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
  if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS) return;
  for (const IP_ADAPTER_INFO* a = list; a; a = a->Next) {
    if (std::strstr(a->Description, kSkipped) || std::strstr(a->AdapterName, kSkipped)) continue;
    if (a->AddressLength == 0) continue;
    const IP_ADDR_STRING* chosen = &a->IpAddressList;
    for (const IP_ADDR_STRING* s = &a->IpAddressList; s; s = s->Next) {
      chosen = s;
      if (std::strcmp(s->IpAddress.String, "0.0.0.0") != 0 && std::strcmp(s->IpAddress.String, "127.0.0.1") != 0)
        break;
    }
    char mac[17];
    const BYTE* b = a->Address;
    std::snprintf(mac, sizeof(mac), "%02X%02X%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                  b[7]);
    m_adapters.push_back({Wide(chosen->IpAddress.String, 16), Wide(mac, 16)});
  }
}

void CNetworkSinkPage::FollowMulticast(int box, int ttl) { pc::Enable(m_Dlg, ttl, pc::Checked(m_Dlg, box)); }

void CNetworkSinkPage::FollowProtocol() {
  HWND d = m_Dlg;
  if (pc::Checked(d, IDC_NETSINK_RTP))
    m_protocol = kRtp;
  else if (pc::Checked(d, IDC_NETSINK_UDP))
    m_protocol = kUdp;
  else if (pc::Checked(d, IDC_NETSINK_TCP))
    m_protocol = kTcp;
  else
    return;
  pc::SetCheck(d, IDC_NETSINK_RTP, m_protocol == kRtp);
  pc::SetCheck(d, IDC_NETSINK_UDP, m_protocol == kUdp);
  pc::SetCheck(d, IDC_NETSINK_TCP, m_protocol == kTcp);
  const bool rtp = m_protocol == kRtp, udp = m_protocol == kUdp;
  for (int id : {IDC_NETSINK_RTP_MULTICAST, IDC_NETSINK_RTP_ADDRESS, IDC_NETSINK_RTP_PORT}) pc::Enable(d, id, rtp);
  pc::Enable(d, IDC_NETSINK_RTP_TTL, rtp && pc::Checked(d, IDC_NETSINK_RTP_MULTICAST));
  // The UDP check box keeps its state under RTP and TCP.
  if (udp) pc::Enable(d, IDC_NETSINK_UDP_MULTICAST, true);
  for (int id : {IDC_NETSINK_UDP_ADDRESS, IDC_NETSINK_UDP_PORT}) pc::Enable(d, id, udp);
  pc::Enable(d, IDC_NETSINK_UDP_TTL, udp && pc::Checked(d, IDC_NETSINK_UDP_MULTICAST));
  pc::Enable(d, IDC_NETSINK_TCP_PORT, m_protocol == kTcp);
}

void CNetworkSinkPage::CollectDestination(int multicast, int ttl, int address, int port) {
  HWND d = m_Dlg;
  if (pc::Checked(d, multicast)) {
    m_transportMode = VLQ_NETSINK_UDP_MULTICAST;
    m_ttl = pc::ReadInt(d, ttl, kNumberChars);
  } else {
    m_transportMode = VLQ_NETSINK_UDP_UNICAST;
    m_ttl = 64;
  }
  DWORD a = 0;
  SendDlgItemMessageW(d, address, IPM_GETADDRESS, 0, (LPARAM)&a);
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", unsigned(FIRST_IPADDRESS(a)), unsigned(SECOND_IPADDRESS(a)),
                unsigned(THIRD_IPADDRESS(a)), unsigned(FOURTH_IPADDRESS(a)));
  CopyInto(m_address, Wide(text, 15));
  m_port = pc::ReadInt(d, port, kNumberChars);
}

HRESULT CNetworkSinkPage::OnApplyChanges() {
  if (!m_pCfg) return E_UNEXPECTED;
  HWND d = m_Dlg;
  // The chosen list item's MAC text; empty when nothing matches.
  m_mac[0] = 0;
  const LRESULT length = SendDlgItemMessageW(d, IDC_NETSINK_ADAPTERS, CB_GETLBTEXTLEN, (WPARAM)m_selected, 0);
  if (m_selected >= 0 && length >= 0 && length <= 16) {
    WCHAR item[17] = {};
    SendDlgItemMessageW(d, IDC_NETSINK_ADAPTERS, CB_GETLBTEXT, (WPARAM)m_selected, (LPARAM)item);
    for (const Adapter& a : m_adapters)
      if (a.address == std::u16string(item)) {
        CopyInto(m_mac, a.mac);
        break;
      }
  }
  m_pCfg->SetLocalInterface(m_mac);

  if (pc::Checked(d, IDC_NETSINK_RTP)) {
    CollectDestination(IDC_NETSINK_RTP_MULTICAST, IDC_NETSINK_RTP_TTL, IDC_NETSINK_RTP_ADDRESS, IDC_NETSINK_RTP_PORT);
    m_raw = 0;
  } else if (pc::Checked(d, IDC_NETSINK_UDP)) {
    CollectDestination(IDC_NETSINK_UDP_MULTICAST, IDC_NETSINK_UDP_TTL, IDC_NETSINK_UDP_ADDRESS, IDC_NETSINK_UDP_PORT);
    m_raw = 1;
  } else if (pc::Checked(d, IDC_NETSINK_TCP)) {
    // The address and the TTL keep their values.
    m_transportMode = VLQ_NETSINK_TCP_SERVER;
    m_raw = 1;
    m_port = pc::ReadInt(d, IDC_NETSINK_TCP_PORT, kNumberChars);
  } else {
    return E_NOTIMPL;
  }
  // A negative port becomes a UINT past 65535: refused as well.
  if (FAILED(m_pCfg->SetTransportMode(m_transportMode))) return E_FAIL;
  if (FAILED(m_pCfg->StartStreaming(m_address, UINT(m_port), m_ttl))) return E_FAIL;
  if (FAILED(m_pCfg->SetRawTsMode(m_raw))) return E_FAIL;
  // No AddDestination here: the new sender already sends to its target,
  // and a second entry of it would send every datagram twice.
  return S_OK;
}

INT_PTR CNetworkSinkPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      m_mac[0] = m_address[0] = 0;
      m_selected = -1;
      ListAdapters();
      pc::Enable(hwnd, IDC_NETSINK_ADAPTERS, true);
      SendDlgItemMessageW(hwnd, IDC_NETSINK_ADAPTERS, CB_RESETCONTENT, 0, 0);
      for (const Adapter& a : m_adapters)
        SendDlgItemMessageW(hwnd, IDC_NETSINK_ADAPTERS, CB_ADDSTRING, 0, (LPARAM)a.address.c_str());
      break;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      if (code == BN_CLICKED && (id == IDC_NETSINK_RTP || id == IDC_NETSINK_UDP || id == IDC_NETSINK_TCP))
        FollowProtocol();
      if (code == BN_CLICKED && id == IDC_NETSINK_RTP_MULTICAST)
        FollowMulticast(IDC_NETSINK_RTP_MULTICAST, IDC_NETSINK_RTP_TTL);
      if (code == BN_CLICKED && id == IDC_NETSINK_UDP_MULTICAST) {
        FollowMulticast(IDC_NETSINK_UDP_MULTICAST, IDC_NETSINK_UDP_TTL);
        m_transportMode = pc::Checked(hwnd, IDC_NETSINK_UDP_MULTICAST) ? VLQ_NETSINK_UDP_MULTICAST
                                                                        : VLQ_NETSINK_UDP_UNICAST;
        m_raw = 1;
      }
      if (code == CBN_SELCHANGE && id == IDC_NETSINK_ADAPTERS) {
        m_selected = pc::ComboSel(hwnd, IDC_NETSINK_ADAPTERS);
        if (m_selected != -1)
          for (int radio : {IDC_NETSINK_RTP, IDC_NETSINK_UDP, IDC_NETSINK_TCP}) pc::Enable(hwnd, radio, true);
      }
      SetDirty();
      break;
    }
    case WM_DESTROY:
      m_adapters.clear();
      break;
    default:
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace vlqnetsink
