// seed_import.h -- writes a parsed seed file into a registry: the seed rule of portico-reg's import and
// of the setup program.
#pragma once

#include "registry.h"
#include "seedfile.h"

#include <string>
#include <string_view>
#include <vector>

namespace portico::seedfile {

// Writes `sections` below the key path `under` of `root` in one transaction: all of them, or nothing
// when one fails. Keys are created; a value that already exists keeps its data, so importing again keeps
// the user's settings. On failure answers the registry error and sets `failure` to a line naming the key
// or value (values with "`file`:line:").
int32_t import_sections(const registry::Key& root, std::string_view under,
                        const std::vector<Section>& sections, std::string_view file, std::string& failure);

} // namespace portico::seedfile
