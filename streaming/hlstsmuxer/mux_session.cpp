// The muxing session: packetiser set-up, the mux and output threads, pacing
// and delivery.
#include "hls_ts_muxer.h"

namespace hlstsmuxer {

HRESULT CHlsTsMuxer::StartSession() { return S_OK; }
HRESULT CHlsTsMuxer::StopSession() { return S_OK; }
HRESULT CHlsTsMuxer::AddAccessUnit(int32_t, int32_t, CElementaryStreamPacket* unit) {
  delete unit;
  return S_OK;
}
HRESULT CHlsTsMuxer::ConfigurePacketiser(bool) { return S_OK; }
HRESULT CHlsTsMuxer::RebuildPacketiser() { return S_OK; }
DWORD WINAPI CHlsTsMuxer::MuxThread(LPVOID) { return 0; }
DWORD WINAPI CHlsTsMuxer::OutputThread(LPVOID) { return 0; }
void CHlsTsMuxer::ProcessOutputQueue() {}
HRESULT CHlsTsMuxer::DeliverPaced(BlockQueue&) { return S_OK; }
void CHlsTsMuxer::ResyncOutput() {}
HRESULT CHlsTsMuxer::DeliverBlock(PooledBlock*) { return S_OK; }
void CHlsTsMuxer::OnInputEnded(CMuxInputPin*) {}
bool CHlsTsMuxer::ReferenceTime(REFERENCE_TIME* now) {
  if (now) *now = 0;
  return false;
}
void CHlsTsMuxer::ReleaseBlock(PooledBlock*) {}

}  // namespace hlstsmuxer
