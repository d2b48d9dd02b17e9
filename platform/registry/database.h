// database.h -- HKEY_LOCAL_MACHINE kept in a PostgreSQL database shared by several machines.
//
// PORTICO_REGISTRY may name a database by a libpq connection URI ("postgresql://..." or
// "postgres://..."): every program of the suite then reads and writes that database instead of a
// local file (docs/scale-out.md). The tables live in the schema "portico", created on first use and
// marked with a schema version; a database holding a newer version is refused, never written.
#pragma once

#include "store.h"

#include <memory>
#include <string>
#include <string_view>

namespace portico::registry {

// The schema version this program writes and understands.
constexpr int DATABASE_SCHEMA_VERSION = 1;

// Opens (connecting at once) the registry database `uri`, creating its tables when they are missing.
// A database that cannot be reached answers RPC_S_SERVER_UNAVAILABLE, one holding a newer schema or
// something else in the schema's place ERROR_BADDB; `why` then tells it in a sentence (which does not
// name the URI: callers name it without its password).
int32_t open_database_store(const std::string& uri, std::unique_ptr<Store>& out, std::string& why);

} // namespace portico::registry
