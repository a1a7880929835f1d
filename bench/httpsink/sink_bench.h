// What the HTTP sink benches share: the process set up as the server (its
// CPU, the clients' CPUs, descriptors, a runtime root and a work folder in
// memory) and the filter made in this process, running on a port of its
// own, with samples pushed into its input pin.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_root.h"
#include "dump_filter.h"
#include "interleaved.h"
#include "loopback_http.h"
#include "sample_pusher.h"
#include "server_cpu.h"

namespace sinkbench {

// This process pinned to the server's CPU before the filter starts any
// thread, the others it may use left to the clients (nearest first).
struct Placement {
  int serverCpu = -1;
  std::vector<int> clientCpus;

  // The first `n` client CPUs in taskset's list form.
  std::string Clients(size_t n) const {
    std::string list;
    for (size_t i = 0; i < clientCpus.size() && i < n; ++i)
      list += (list.empty() ? "" : ",") + std::to_string(clientCpus[i]);
    return list;
  }
};

// Pins the process to `serverCpu` (the last allowed one when -1: other
// benches start from the first), raises
// its descriptor limit (the servers and clients started from it inherit
// it), makes a runtime root (the server reads its limits from there) and a
// work folder on tmpfs where there is one. False, with the reason printed,
// when any of it fails.
inline bool SetUpServerProcess(const char* name, int serverCpu, Placement* where, std::string* work,
                               std::string* root) {
  const std::vector<int> cpus = velk::bench::AllowedCpus();
  if (cpus.size() < 2) {
    std::fprintf(stderr, "needs two CPUs: one for the server, one for its clients\n");
    return false;
  }
  where->serverCpu = serverCpu < 0 ? cpus.back() : serverCpu;
  where->clientCpus.clear();
  for (auto c = cpus.rbegin(); c != cpus.rend(); ++c)
    if (*c != where->serverCpu) where->clientCpus.push_back(*c);
  if (!velk::bench::PinToCpu(where->serverCpu)) {
    std::fprintf(stderr, "could not pin the process to CPU %d\n", where->serverCpu);
    return false;
  }
  velk::bench::RaiseDescriptorLimit();
  if (!velk::bench::SetUpRoot("", {})) {
    std::fprintf(stderr, "could not make a runtime root\n");
    return false;
  }
  *root = getenv("VELK_ROOT");
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/" + name + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "could not make a work folder in %s\n", base.c_str());
    return false;
  }
  *work = tmpl;
  return true;
}

// The filter serving one stream of `type` at /<uri> on a free loopback
// port, running once made; `folder` (HLS) is where its files are served
// from. error() says what failed, null when it listens.
class InProcessSink {
 public:
  InProcessSink(int type, const std::string& uri, const std::string& folder = "")
      : port_(velk::bench::FreeLoopbackPort()) {
    HRESULT hr = S_OK;
    filter_ = new velkhttpsink::CDumpFilter(nullptr, &hr);
    filter_->NonDelegatingAddRef();
    const std::u16string folder16(folder.begin(), folder.end());
    const std::u16string uri16(uri.begin(), uri.end());
    if (FAILED(hr) || port_ == 0 || FAILED(filter_->SetStreamType(type)) || FAILED(filter_->SetPort(short(port_))) ||
        FAILED(filter_->SetUri(reinterpret_cast<const WCHAR*>(uri16.c_str()))) ||
        (!folder.empty() && FAILED(filter_->SetOutputFolder(reinterpret_cast<const WCHAR*>(folder16.c_str())))))
      error_ = "the filter refused its settings";
    else if (!pusher_.Open(filter_->GetPin(0)))
      error_ = "the filter's pin takes no samples";
    else if (FAILED(filter_->Run(0)))
      error_ = "the filter did not run";
    else if (!velk::bench::WaitForListener(port_, 5000))
      error_ = "the server does not listen";
  }
  ~InProcessSink() {
    filter_->Stop();
    filter_->NonDelegatingRelease();
  }
  InProcessSink(const InProcessSink&) = delete;
  InProcessSink& operator=(const InProcessSink&) = delete;

  const char* error() const { return error_; }
  int port() const { return port_; }
  // One sample through the input pin; the pin's answer.
  HRESULT Push(const uint8_t* data, size_t size) { return pusher_.Push(data, size); }

 private:
  int port_;
  velkhttpsink::CDumpFilter* filter_ = nullptr;
  velk::dstest::SamplePusher pusher_;
  const char* error_ = nullptr;
};

// SIGPIPEs that reached this process: the server lets none through when it
// writes to a client that left, or the process would die of it. Counted
// so that a run goes on, and told after the figures.
inline std::atomic<int> g_sigpipes{0};

// A bench's main: "--server-cpu=N" taken, `rounds` interleaved rounds
// unless the command line says otherwise, the process set up as above,
// `prepare` (its fixture; false gives up), the runs, `print` with their
// medians, and the folders removed.
template <typename Prepare, typename Print>
int RunBench(int argc, char** argv, const char* name, int rounds, Placement* where, std::string* work,
             Prepare prepare, Print print) {
  const int serverCpu = velk::bench::TakeServerCpuFlag(&argc, argv, -1);
  velk::bench::InitializeInterleaved(&argc, argv, rounds);
  std::string root;
  if (!SetUpServerProcess(name, serverCpu, where, work, &root)) return 1;
  signal(SIGPIPE, [](int) { ++g_sigpipes; });
  int status = 1;
  if (prepare()) {
    velk::bench::PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print(reporter);
    if (g_sigpipes > 0)
      std::printf("\nSIGPIPE reached the server process %d times (a write to a client that left raised it; "
                  "unhandled, it ends the process)\n", g_sigpipes.load());
    status = 0;
  }
  std::error_code ec;
  std::filesystem::remove_all(*work, ec);
  std::filesystem::remove_all(root, ec);
  benchmark::Shutdown();
  return status;
}

}  // namespace sinkbench
