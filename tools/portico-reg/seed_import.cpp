// seed_import.cpp -- the seed rule: create every key, set only the values that do not exist yet.
#include "seed_import.h"

namespace portico::seedfile {

namespace {

// Joins the registry's text for a code with the number itself, so every message ends in " (error
// N)" for the code N it reports.
std::string describe(int32_t code) {
    return registry::error_text(code) + " (error " + std::to_string(code) + ")";
}

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// An empty path names `root` itself, and messages show it under the label HKEY_LOCAL_MACHINE.
std::string key_label(const std::string& key) {
    return key.empty() ? "HKEY_LOCAL_MACHINE" : key;
}

std::string value_label(std::string_view name) {
    return name.empty() ? "(default)" : quoted(name);
}

} // namespace

int32_t import_sections(const registry::Key& root, std::string_view under,
                        const std::vector<Section>& sections, std::string_view file, std::string& failure) {
    failure.clear();
    int32_t result = registry::write_together(root, [&]() -> int32_t {
        for (const auto& section : sections) {
            std::string path(under);
            // Joins with exactly one backslash: under "Software\X" and section path "A\B" give
            // "Software\X\A\B". An empty `under` gives "A\B", and an empty section path leaves
            // `under` as it is.
            if (!section.path.empty()) path += (path.empty() ? "" : "\\") + section.path;
            registry::Key key;
            if (int32_t err = registry::create_key(root, path, key); err != registry::ERROR_SUCCESS) {
                failure = "cannot create key " + quoted(key_label(path)) + ": " + describe(err);
                return err;
            }
            for (const auto& entry : section.entries) {
                uint32_t type = 0;
                std::string existing;
                int32_t err = registry::query_value(key, entry.name, type, existing);
                // A value that answers is left untouched, whatever its type or data. Only a
                // missing value is written, and any other query error stops the import below.
                if (err == registry::ERROR_SUCCESS) continue;
                if (err == registry::ERROR_FILE_NOT_FOUND)
                    err = registry::set_value(key, entry.name, entry.type, entry.data);
                if (err != registry::ERROR_SUCCESS) {
                    failure = std::string(file) + ":" + std::to_string(entry.line) + ": cannot set value " +
                              value_label(entry.name) + " in key " + quoted(key_label(path)) + ": " +
                              describe(err);
                    return err;
                }
            }
        }
        return registry::ERROR_SUCCESS;
    });
    // An error that neither step above described, such as one answered by write_together itself,
    // still gets a message naming the file.
    if (result != registry::ERROR_SUCCESS && failure.empty())
        failure = "cannot import " + std::string(file) + ": " + describe(result);
    return result;
}

} // namespace portico::seedfile
