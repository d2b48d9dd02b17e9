// general.h -- the General page's values: server root, administrator, run mode, server name, port and
// time-outs, straight in the server key.
#pragma once

#include "registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setdesk {

using portico::registry::Key;

// Entries of the run-mode list, by ServiceMode.
inline constexpr const char* run_modes[] = {"Desktop application", "System service (show icon)",
                                            "System service (hidden)"};

struct GeneralModel {
    enum Field { ServerRoot, ServerAdmin, ServiceMode, ServerName, Port, RecvTimeout, SendTimeout };

    std::string server_admin = "http-admin";
    std::string server_root = "/srv/portico";
    std::string server_name;
    int32_t service_mode = -1;        // index in the run-mode list; -1 none selected
    uint32_t stored_service_mode = 0; // ServiceMode as read, kept when the list selects nothing
    uint32_t port = 80;
    uint32_t recv_timeout = 30;
    uint32_t send_timeout = 10;

    // A failed validation: the message and the field that gets the focus.
    struct Problem {
        std::string message;
        Field field;
    };

    // Reads ServerAdmin, ServerRoot, ServerName, ServiceMode, TCP Port, RecvTimeout, SendTimeout in that
    // order; a value that cannot be read raises CRegException and the later ones keep their defaults.
    void read(const Key& server_key);
    // Writes them in the same order.
    void write(const Key& server_key) const;
    // The ranges: port 80 to 65535, receive time-out 10 to 600, send time-out 2 to 100 seconds. When
    // several tests fail, the last one in the order port, port, receive, send, receive, send is told.
    std::optional<Problem> validate() const;
};

// Reads a field's text as an unsigned 32-bit number (digits only, blanks around allowed).
std::optional<uint32_t> parse_unsigned(std::string_view text);

} // namespace setdesk
