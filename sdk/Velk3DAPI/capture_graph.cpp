#include "capture_graph.h"

namespace Velk3DAPI {

CCaptureGraph::CCaptureGraph(DWORD inputType, DWORD inputVideoLayout)
    : m_dwInputType(inputType), m_dwInputVideoLayout(inputVideoLayout) {}

CCaptureGraph::~CCaptureGraph() = default;

int32_t CCaptureGraph::SetDataProperty(int32_t, void*) { return 1; }
int32_t CCaptureGraph::StartCapture() { return -5; }
int32_t CCaptureGraph::StopCapture() { return 0; }
int32_t CCaptureGraph::ProcessInputData(const VLQ_PUSH_SAMPLE*) { return 1; }
int32_t CCaptureGraph::CaptureVideoSequenceStart(const VideoCaptureInfo*) { return -3; }
int32_t CCaptureGraph::CaptureVideoSequenceStop(DWORD) { return -3; }
int32_t CCaptureGraph::CaptureAudioSampleStart(void*, void*) { return -3; }
int32_t CCaptureGraph::CaptureAudioSampleStop() { return -3; }
int32_t CALLBACK CCaptureGraph::OnVideoProcessorEvent(VLQ_VIDEOPROC_CAPTURE_EVENT*, void*) { return 0; }

}  // namespace Velk3DAPI
