// The configuration manager over the card data file: each capture, crossbar
// and BDA device of a card is a node whose parent is the card's node.
// Node handles are positions in the file's device list, so they stay valid
// while the file does not change; each call reads the file again.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cfgmgr32.h"
#include "core/text.h"
#include "velk_cards.h"

namespace {

using velk::cards::CardSet;
using velk::cards::Device;

constexpr DEVINST kParentBase = 0x10000;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The node list: every device of a card that has a path of the
// pci\VENDEV\INSTANCE form.
struct Nodes {
  CardSet set;
  std::vector<std::pair<std::string, int>> children;  // instance id (upper case), card

  bool load() {
    std::string error;
    if (!velk::cards::load_card_file(&set, &error)) return false;
    for (Device::Role role : {Device::Role::Capture, Device::Role::Crossbar, Device::Role::Audio, Device::Role::Encoder,
                              Device::Role::BdaTuner, Device::Role::BdaReceiver}) {
      for (const Device& d : set.devices(role)) {
        if (d.card < 0) continue;
        std::string id = upper(velk::cards::instance_id(d.path));
        if (id.empty()) continue;
        bool known = std::any_of(children.begin(), children.end(), [&](const auto& c) { return c.first == id; });
        if (!known) children.emplace_back(id, d.card);
      }
    }
    return true;
  }
  // The card of a node handle (child or parent), -1 when none.
  int card_of(DEVINST node, bool* parent) const {
    *parent = node >= kParentBase;
    if (*parent) {
      size_t i = node - kParentBase;
      return i < set.cards.size() ? static_cast<int>(i) : -1;
    }
    return node >= 1 && node <= children.size() ? children[node - 1].second : -1;
  }
  bool fails(int card, const char* call) const { return card >= 0 && velk::cards::should_fail(set.cards[card], call); }
};

CONFIGRET locate(PDEVINST out, const std::string& id) {
  if (!out) return CR_INVALID_POINTER;
  *out = 0;
  Nodes n;
  if (!n.load()) return CR_FAILURE;
  std::string want = upper(id);
  for (size_t i = 0; i < n.children.size(); ++i) {
    if (n.children[i].first != want) continue;
    if (n.fails(n.children[i].second, "CM_Locate_DevNode")) return CR_NO_SUCH_DEVNODE;
    *out = static_cast<DEVINST>(i + 1);
    return CR_SUCCESS;
  }
  for (const velk::cards::Card& c : n.set.cards) {
    if (upper(velk::cards::parent_id(c)) == want) {
      *out = kParentBase + static_cast<DEVINST>(c.index);
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET device_id(DEVINST node, std::string* out) {
  Nodes n;
  if (!n.load()) return CR_FAILURE;
  bool parent = false;
  int card = n.card_of(node, &parent);
  if (card < 0) return CR_INVALID_DEVNODE;
  if (n.fails(card, "CM_Get_Device_ID")) return CR_FAILURE;
  *out = parent ? velk::cards::parent_id(n.set.cards[card]) : n.children[node - 1].first;
  return CR_SUCCESS;
}

}  // namespace

EXTERN_C CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG /*ulFlags*/) {
  if (!pDeviceID) return CR_INVALID_POINTER;
  return locate(pdnDevInst, pDeviceID);
}

EXTERN_C CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG /*ulFlags*/) {
  if (!pDeviceID) return CR_INVALID_POINTER;
  return locate(pdnDevInst, velk::to_utf8(pDeviceID));
}

EXTERN_C CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst,
                                                ULONG /*ulFlags*/) {
  if (!pulStatus || !pulProblemNumber) return CR_INVALID_POINTER;
  Nodes n;
  if (!n.load()) return CR_FAILURE;
  bool parent = false;
  int card = n.card_of(dnDevInst, &parent);
  if (card < 0) return CR_INVALID_DEVNODE;
  if (n.fails(card, "CM_Get_DevNode_Status")) return CR_FAILURE;
  *pulStatus = DN_DRIVER_LOADED | DN_STARTED;
  *pulProblemNumber = 0;
  return CR_SUCCESS;
}

EXTERN_C CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG /*ulFlags*/) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  *pdnDevInst = 0;
  Nodes n;
  if (!n.load()) return CR_FAILURE;
  bool parent = false;
  int card = n.card_of(dnDevInst, &parent);
  if (card < 0) return CR_INVALID_DEVNODE;
  if (parent) return CR_NO_SUCH_DEVNODE;  // the cards' parents are the roots here
  if (n.fails(card, "CM_Get_Parent")) return CR_FAILURE;
  *pdnDevInst = kParentBase + static_cast<DEVINST>(card);
  return CR_SUCCESS;
}

EXTERN_C CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST dnDevInst, char* Buffer, ULONG BufferLen, ULONG /*ulFlags*/) {
  if (!Buffer) return CR_INVALID_POINTER;
  std::string id;
  CONFIGRET r = device_id(dnDevInst, &id);
  if (r != CR_SUCCESS) return r;
  if (id.size() + 1 > BufferLen) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, id.c_str(), id.size() + 1);
  return CR_SUCCESS;
}

EXTERN_C CONFIGRET WINAPI CM_Get_Device_IDW(DEVINST dnDevInst, WCHAR* Buffer, ULONG BufferLen, ULONG /*ulFlags*/) {
  if (!Buffer) return CR_INVALID_POINTER;
  std::string id;
  CONFIGRET r = device_id(dnDevInst, &id);
  if (r != CR_SUCCESS) return r;
  std::u16string w = velk::to_utf16(id);
  if (w.size() + 1 > BufferLen) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  return CR_SUCCESS;
}
