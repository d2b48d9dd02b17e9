// imagemap.cpp -- image map requests: read the click, walk the map's values in stored order, serve or
// redirect to the URL of the first shape that contains the click, else the default.
//
// The map is read from the registry on every request, so maps saved by the editor apply at once.
#include "imagemap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "../config.h"
#include "../failure.h"
#include "../logs.h"
#include "../netio.h"
#include "../request.h"
#include "../response.h"
#include "../serverlog.h"
#include "../util.h"
#include "registry.h"
#include "shapes.h"

namespace kestrel {

namespace reg = portico::registry;

namespace {

constexpr size_t MAX_FORM_BODY = 30;
constexpr size_t MAX_VALUE_NAME = 63;

const char* const MALFORMED = "Image map request had malformed or missing coordinates.";

constexpr int MAX_LOCAL_TARGETS = 10;

// A target served in place may itself be an image map request; a bound keeps a map that names itself
// (or a ring of maps) from recursing until the stack runs out.
thread_local int local_target_depth = 0;

imagemap::Point read_form_click(TCB* tcb) {
    if (tcb->content_length > static_cast<int32_t>(MAX_FORM_BODY))
        send_error(400, "FORM/POST image map request data too large or complex", tcb);
    char body[MAX_FORM_BODY + 1] = {};
    size_t length = tcb->content_length > 0 ? static_cast<size_t>(tcb->content_length) : 0;
    if (length > 0) nread(body, length, tcb);
    body[length] = '\0';
    TRACE(TRACE_IMAGEMAP, "  POST/IMAGE: CoordStr = \"%s\"\n", log_safe(body).c_str());
    // An unnamed image button sends "x=..&y=..": a named one puts its name before ".x".
    if (length < 2 || (body[0] != 'x' && body[0] != 'X') || body[1] != '=')
        send_error(400, "FORM/POST image map request data has invalid syntax. No NAME permitted in form.",
                   tcb);
    imagemap::Point click{};
    if (imagemap::parse_click(std::string_view(body, std::strlen(body)), click) != imagemap::ClickError::none)
        send_error(400, MALFORMED, tcb);
    return click;
}

imagemap::Point read_query_click(const char* query, TCB* tcb) {
    if (!query) query = "";
    TRACE(TRACE_IMAGEMAP, "  GET/ISMAP: CoordStr = \"%s\"\n", log_safe(query).c_str());
    imagemap::Point click{};
    if (imagemap::parse_click(query, click) != imagemap::ClickError::none) send_error(400, MALFORMED, tcb);
    return click;
}

// Registry data as a C string: up to the first zero byte.
std::string_view c_text(const std::string& data) {
    return std::string_view(data.data(), std::min(data.find('\0'), data.size()));
}

bool is_default_name(const std::string& name) {
    return name.size() == 7 && strncasecmp(name.c_str(), "Default", 7) == 0;
}

} // namespace

void handle_imagemap(bool from_form, const char* map_name, const char* query, TCB* tcb) {
    TRACE(TRACE_IMAGEMAP, "==>IMAGEMAP Thread=%lX, Map = %s\n", static_cast<unsigned long>(tcb->thread_id),
          log_safe(map_name).c_str());
    imagemap::Point click = from_form ? read_form_click(tcb) : read_query_click(query, tcb);
    TRACE(TRACE_IMAGEMAP, "  Coordinates = [%ld,%ld]\n", static_cast<long>(click.x),
          static_cast<long>(click.y));

    // A map name is one key below ImageMaps: a backslash would reach into other keys.
    std::string key_path = SERVER_KEY;
    key_path += "\\ImageMaps\\";
    key_path += map_name;
    reg::Key root, map;
    if (map_name[0] == '\0' || std::strchr(map_name, '\\') ||
        reg::open_local_machine(root) != reg::ERROR_SUCCESS ||
        reg::open_key(root, key_path, map) != reg::ERROR_SUCCESS) {
        // A client naming a map that does not exist is a missing document, not registry damage.
        std::string url = "/~imagemap/";
        url += map_name;
        log_access_failure("image map does not exist", url.c_str(), tcb);
        std::string text = "Image map \"";
        text += map_name;
        text += "\" does not exist.";
        send_error(404, text.c_str(), tcb);
    }

    std::string default_url, name, data, winner;
    bool hit = false;
    auto shape = std::make_unique<imagemap::Shape>();
    uint32_t type = 0;
    for (uint32_t index = 0; reg::enum_value(map, index, name, type, data) == reg::ERROR_SUCCESS; ++index) {
        if (name.size() > MAX_VALUE_NAME) continue;
        std::string_view text = c_text(data);
        if (is_default_name(name)) {
            // The URL may end up in a Location header: it ends at the first line break.
            default_url = text.substr(0, std::min(text.find_first_of("\r\n"), imagemap::MAX_SHAPE_TEXT));
            continue;
        }
        if (name.empty() || name[0] < '0' || name[0] > '9') continue;
        // A shape text longer than a map line can hold is not accepted: it contains nothing.
        if (text.size() > imagemap::MAX_SHAPE_TEXT) continue;
        if (imagemap::parse_shape(text, *shape) != imagemap::ShapeError::none) {
            map.close();
            send_error(500, "Missing Y value in image map.", tcb);
        }
        if (imagemap::shape_contains(*shape, click)) {
            winner = shape->url;
            hit = true;
            break;
        }
    }
    map.close();

    if (hit) {
        imagemap_goto(winner.c_str(), tcb);
        return;
    }
    if (default_url.empty()) send_error(204, "Image map has no background URL", tcb);
    imagemap_goto(default_url.c_str(), tcb);
}

void imagemap_goto(const char* url, TCB* tcb) {
    if (is_full_url(url)) {
        TRACE(TRACE_IMAGEMAP, "Imagemap: redirect client to %s\n", log_safe(url).c_str());
        send_error(302, url, tcb);
    }
    if (std::strchr(url, '#')) {
        // The browser must see the fragment itself: send it the whole URL.
        char full[TCB_NETBUF_SIZE];
        make_full_url(full, url, tcb);
        TRACE(TRACE_IMAGEMAP, "Imagemap: \"#\" found, redirect client to %s\n", log_safe(full).c_str());
        send_error(302, full, tcb);
    }
    const char* question = std::strchr(url, '?');
    size_t path_length = question ? static_cast<size_t>(question - url) : std::strlen(url);
    std::string args = question ? question + 1 : "";
    if (path_length >= sizeof tcb->url_path) path_length = sizeof tcb->url_path - 1;
    std::memcpy(tcb->url_path, url, path_length);
    tcb->url_path[path_length] = '\0';
    TRACE(TRACE_IMAGEMAP, "Imagemap -> GET %s, args %s\n", log_safe(tcb->url_path).c_str(),
          log_safe(args).c_str());
    if (local_target_depth >= MAX_LOCAL_TARGETS) {
        server_log("Image map loop at %s\n", log_safe(tcb->url_path).c_str());
        send_error(500, "Image map led to local documents too many times.", tcb);
    }
    struct Depth {
        Depth() { ++local_target_depth; }
        ~Depth() { --local_target_depth; }
    } depth;
    get_request("GET", tcb->url_path, args.c_str(), tcb);
}

} // namespace kestrel
