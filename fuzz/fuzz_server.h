// fuzz_server.h -- an in-process server for fuzz targets: a throw-away server root and registry, the
// configuration loaded from it, and one transaction at a time over a real loopback connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tcb.h"

namespace kestrel::fuzz {

// Builds the server root and loads the configuration on first use; every later call is free.
void ensure_server();

// A TCB as the dispatcher prepares it for a new connection on `socket`.
std::unique_ptr<TCB> new_connection(int socket);

// Releases what a transaction left in the TCB (open file, heap texts, socket).
void end_connection(TCB* tcb);

// Connects a client to a fresh TCB, sends `request` and half-closes, runs `work` on the TCB (a Failure
// ends it, as in a connection thread), writes the access log line, and returns what the client got.
std::string run_on_connection(std::string_view request, const std::function<void(TCB*)>& work);

// Runs one whole transaction with `request` as everything the client sends; returns what it answered.
std::string run_request(std::string_view request);

} // namespace kestrel::fuzz
