// What the demo finds out about the network itself when the library
// reports a failure without its cause: whether a port is taken, whether a
// server answers.
#pragma once

#include <string>

namespace streamdemo {

// True when a TCP server cannot listen on `port` of every address because
// another socket holds it.
bool PortInUse(int port);

// Why a TCP connection to host:port cannot be made ("connection refused",
// "no answer in 2 s", ...); empty when it can.
std::string WhyUnreachable(const std::string& host, int port);

}  // namespace streamdemo
