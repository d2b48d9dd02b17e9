// failure.h -- the one error path of a transaction or a configuration load.
//
// Every failure inside a transaction raises Failure; it unwinds to the connection's clean-up, which
// always drains and closes the socket and writes the access log line. A failure during a configuration
// load unwinds to the loader's caller (start-up fails; a failed re-load ends the server).
#pragma once

namespace kestrel {

// The failure exception (0xE1000001 on the original platform). It carries nothing: whatever had to be
// said (error page, log line) was said before it was raised.
struct Failure {
    static constexpr unsigned code = 0xE1000001u;
};

[[noreturn]] inline void raise_failure() {
    throw Failure{};
}

} // namespace kestrel
