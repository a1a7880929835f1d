// The graph builds of the containers. Each begins with LoadSourceFilter and
// ends in its multiplexer or writer; a container whose build is not part of
// this library yet refuses to start.
#include "debug_trace.h"
#include "encoder_graph.h"

namespace VelkEncoderAPI {
namespace {

HRESULT NotBuilt(const char* name) {
  Trace().Step("Entry %s()\n", name);
  Trace().Step("! %s() is not available in this build\n", name);
  return E_NOTIMPL;
}

}  // namespace

HRESULT CEncoderGraph::BuildRecordAVIGraph() { return NotBuilt("BuildRecordAVIGraph"); }
HRESULT CEncoderGraph::BuildRecordWMVGraph() { return NotBuilt("BuildRecordWMVGraph"); }
HRESULT CEncoderGraph::BuildRecordMPGGraph() { return NotBuilt("BuildRecordMPGGraph"); }
HRESULT CEncoderGraph::BuildRecordMP4Graph() { return NotBuilt("BuildRecordMP4Graph"); }
HRESULT CEncoderGraph::BuildRecordTSGraph() { return NotBuilt("BuildRecordTSGraph"); }

}  // namespace VelkEncoderAPI
