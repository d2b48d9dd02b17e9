// remote_store.cpp -- another machine's registry, reached through a remote shell.
#include "remote.h"
#include "store.h"

namespace portico::registry {

int32_t connect_remote_registry(std::string_view /*machine*/, const RemoteOptions& /*options*/, Key& /*root*/,
                                RemoteReport* /*report*/) {
    return RPC_S_SERVER_UNAVAILABLE;
}

} // namespace portico::registry
