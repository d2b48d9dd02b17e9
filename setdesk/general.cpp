// general.cpp -- the General page's values.
#include "general.h"

#include "regops.h"

#include <charconv>

namespace setdesk {

void GeneralModel::read(const Key& key) {
    server_admin = read_string(key, "ServerAdmin");
    server_root = read_string(key, "ServerRoot");
    server_name = read_string(key, "ServerName");
    // The run-mode list selects nothing for a number it has no entry for.
    const uint32_t mode = read_number(key, "ServiceMode");
    // A stored mode past the end of run_modes, e.g. 7 when the list has fewer entries, gives -1 so
    // the list shows no selection.
    service_mode = mode < std::size(run_modes) ? static_cast<int32_t>(mode) : -1;
    // Kept so that write can store the original number when the user selected nothing.
    stored_service_mode = mode;
    port = read_number(key, "TCP Port");
    recv_timeout = read_number(key, "RecvTimeout");
    send_timeout = read_number(key, "SendTimeout");
}

void GeneralModel::write(const Key& key) const {
    write_string(key, "ServerAdmin", server_admin);
    write_string(key, "ServerRoot", server_root);
    write_string(key, "ServerName", server_name);
    // With nothing selected in the list, the stored mode is kept as it was read.
    write_number(key, "ServiceMode",
                 service_mode >= 0 ? static_cast<uint32_t>(service_mode) : stored_service_mode);
    write_number(key, "TCP Port", port);
    write_number(key, "RecvTimeout", recv_timeout);
    write_number(key, "SendTimeout", send_timeout);
}

// Every check runs and a later failing check overwrites an earlier one, so only the last problem
// found is reported: with port 70 and a send timeout of 1, the send-timeout message wins.
std::optional<GeneralModel::Problem> GeneralModel::validate() const {
    std::optional<Problem> problem;
    if (port < 80) problem = Problem{"Port number below 80 is probably wrong.", Port};
    if (port > 65535) problem = Problem{"Port number must be less than 65536.", Port};
    if (recv_timeout < 10)
        problem = Problem{"Receive timeout below 10 sec. is not a good idea.", RecvTimeout};
    if (send_timeout < 2) problem = Problem{"Send timeout below 2 sec. is not a good idea.", SendTimeout};
    if (recv_timeout > 600)
        problem = Problem{"Receive timeout over 600 sec. is not a good idea.", RecvTimeout};
    if (send_timeout > 100) problem = Problem{"Send timeout over 100 sec. is not a good idea.", SendTimeout};
    return problem;
}

// Blanks and tabs around the digits are dropped, so " 8080\t" gives 8080, and empty or all-blank
// text gives nothing.
std::optional<uint32_t> parse_unsigned(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    // from_chars accepts no sign, so "-1" and "+5" fail, and a value above the 32-bit range fails
    // as out of range.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Trailing characters also reject the text, so "80x" gives nothing instead of 80.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace setdesk
