// scanner.h -- the links of one document (through the HTML parser) and of one image map.
#pragma once

#include "registry.h"
#include "sitenode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portico::sitelens {

// One link found in a document, in document order.
struct FoundLink {
    std::string text;     // the URL as written (character references decoded)
    std::string label;    // anchor text, alternative text, submit label or role
    std::string method;   // a FORM's method
    uint32_t flags = 0;   // FLAG_MAPPED, FLAG_INLINED
    bool is_base = false; // a BASE element: the document's own URL from here on
};

struct DocumentScan {
    std::vector<FoundLink> links;
    std::optional<std::string> title; // the last TITLE's text
    std::vector<Diagnostic> diagnostics;
    bool opened = false; // false when the file could not be opened or is not a regular file
};

// Bytes of a document that are parsed; a larger file is read up to this size (with a warning).
inline constexpr int64_t MAX_DOCUMENT_BYTES = 32 * 1024 * 1024;

// Parses the document at `path` and collects its links, title and the parser's complaints.
DocumentScan scan_document(const std::string& path);

struct ImageMapScan {
    bool defined = false;
    std::vector<FoundLink> links; // Default first, then the shapes in registry order
    std::string image;            // the Image value as stored
};

// Reads the map `name` below `server_key`\ImageMaps.
ImageMapScan read_image_map(const registry::Key& server_key, std::string_view name);

// Text for display: character references decoded, runs of white space made one blank, trimmed.
std::string display_text(std::string_view text);

} // namespace portico::sitelens
