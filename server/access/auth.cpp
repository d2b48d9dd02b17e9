// auth.cpp -- Basic authentication: the Authorization header, users and groups of a realm read from the
// registry on every check, the require lines of a protected path, and the 401 challenge.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "../config.h"
#include "../logs.h"
#include "../response.h"
#include "../serverlog.h"
#include "../util.h"
#include "access.h"
#include "crypt_des.h"
#include "registry.h"
#include "security.h"

namespace reg = portico::registry;

namespace kestrel {

namespace {

// A message of bounded length, formatted printf-style; longer text is cut.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[2 * TCB_FIELD_SIZE + 256];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// Copies text into a TCB field, cut so that it always ends in a zero byte.
void copy_field(char* field, size_t size, const char* text, size_t length) {
    if (length >= size) length = size - 1;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

std::string realm_key_path(const char* realm) {
    return std::string(SERVER_KEY) + "\\Authentication\\Basic\\" + realm;
}

// The user's name as the realm stores it: names compare without regard to case, as the registry
// compares value names, so a client may spell "joe" as "JOE".
std::string stored_name(const reg::Key& users, const char* user_name) {
    std::string name, data;
    uint32_t type = 0;
    for (uint32_t index = 0; reg::enum_value(users, index, name, type, data) == reg::ERROR_SUCCESS; ++index)
        if (strcasecmp(name.c_str(), user_name) == 0) return name;
    return user_name;
}

// Checks the user and password of the Authorization header against the realm's Users key; returns only
// when they are right, with the user's name as stored.
std::string check_password(TCB* tcb) {
    reg::Key users;
    if (reg::open_key(access_registry_root(), realm_key_path(tcb->realm) + "\\Users", users) !=
        reg::ERROR_SUCCESS)
        send_auth_challenge(format("No such realm \"%s\"", tcb->realm).c_str(), tcb);

    uint32_t type = 0;
    std::string data;
    if (reg::query_value(users, tcb->user_name, type, data) != reg::ERROR_SUCCESS)
        send_auth_challenge(format("user %s not found", tcb->user_name).c_str(), tcb);
    std::string stored = data.substr(0, data.find('\0'));

    if (stored.empty()) {
        TRACE(TRACE_AUTH, "    User's PW is null, ignore sent PW.\n");
        return stored_name(users, tcb->user_name);
    }
    char computed[portico::CRYPT_DES_LENGTH + 1];
    portico::crypt_des(tcb->password, stored.c_str(), computed);
    TRACE(TRACE_AUTH, "    Sent PW hashes to %s - compare to %s\n", log_safe(computed).c_str(),
          log_safe(stored).c_str());
    if (stored != computed)
        send_auth_challenge(format("    user %s: password mismatch", tcb->user_name).c_str(), tcb);
    return stored_name(users, tcb->user_name);
}

// True when the realm's group `group` has the user as a member; a group that does not exist is a
// broken configuration (500).
bool is_group_member(const std::string& group, TCB* tcb) {
    reg::Key key;
    if (reg::open_key(access_registry_root(), realm_key_path(tcb->realm) + "\\Groups\\" + group, key) !=
        reg::ERROR_SUCCESS)
        send_error(
            500,
            format("Registry corrupted, failed to open group %s in realm %s", group.c_str(), tcb->realm)
                .c_str(),
            tcb);
    if (tcb->user_name[0] == '\0') return false; // an empty name would ask for the key's unnamed value
    uint32_t type = 0;
    std::string data;
    return reg::query_value(key, tcb->user_name, type, data) == reg::ERROR_SUCCESS;
}

// Splits a require line into its words; runs of spaces separate like one.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ')
            i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// True when one of the record's require lines admits the authenticated user.
bool require_lines_grant(const SecurityRecord& record, TCB* tcb) {
    for (const std::string& line : record.require) {
        std::vector<std::string> words = words_of(line);
        std::string keyword = words.empty() ? std::string() : words[0];
        if (keyword == "valid-user") {
            TRACE(TRACE_ACCESS, "  Access permitted as generic \"valid-user\"\n");
            return true;
        }
        if (keyword == "user") {
            for (size_t i = 1; i < words.size(); i++) {
                if (words[i] == tcb->user_name) {
                    TRACE(TRACE_ACCESS, "  Access permitted as specific user.\n");
                    return true;
                }
            }
            continue;
        }
        if (keyword == "group") {
            if (!tcb->realm)
                send_error(500, format("No auth type name in registry for %s", record.path.c_str()).c_str(),
                           tcb);
            for (size_t i = 1; i < words.size(); i++) {
                if (is_group_member(words[i], tcb)) {
                    TRACE(TRACE_ACCESS, "  Access permitted as member of group \"%s\"\n",
                          log_safe(words[i]).c_str());
                    return true;
                }
            }
            continue;
        }
        server_log("Access config error: require not followed by user or group.\n");
        send_error(500, "Server is mis-configured for access.", tcb);
    }
    return false;
}

} // namespace

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Whether the Authorization value names the Basic scheme (letter case ignored). Credentials of any
// other scheme ("Negotiate", "Digest", ...) are no user name and password.
bool is_basic_scheme(const char* authorization) {
    const char* p = authorization;
    while (is_blank(*p))
        p++;
    return strncasecmp(p, "Basic", 5) == 0 && (p[5] == '\0' || is_blank(p[5]));
}

} // namespace

void decode_authorization(TCB* tcb) {
    const char* p = tcb->authorization;
    const char* end = p + strnlen(p, sizeof tcb->authorization);
    if (p == end) return;
    if (!is_basic_scheme(p)) return;

    // Two words: the scheme and the encoded credentials.
    auto is_space = is_blank;
    while (p < end && is_space(*p))
        p++;
    while (p < end && !is_space(*p))
        p++;
    while (p < end && is_space(*p))
        p++;
    const char* word = p;
    while (p < end && !is_space(*p))
        p++;
    std::string credentials(word, p);

    // The credentials may decode to more than a field holds: the name and password are cut to fit.
    char decoded[TCB_FIELD_SIZE + 4];
    base64_decode(credentials.c_str(), decoded, TCB_FIELD_SIZE);
    decoded[TCB_FIELD_SIZE] = '\0';
    const char* colon = std::strchr(decoded, ':');
    if (!colon) {
        copy_field(tcb->user_name, sizeof tcb->user_name, decoded, std::strlen(decoded));
        tcb->password[0] = '\0';
        return;
    }
    copy_field(tcb->user_name, sizeof tcb->user_name, decoded, static_cast<size_t>(colon - decoded));
    copy_field(tcb->password, sizeof tcb->password, colon + 1, std::strlen(colon + 1));
}

void authenticate(const SecurityRecord& record, TCB* tcb) {
    const char* path = record.path.c_str();
    if (!tcb->auth_type)
        send_error(500, format("Authentication required for %s but not configured", path).c_str(), tcb);

    std::string name; // as stored, once the password check has found the user
    if (ExtAuthEntry entry = external_auth_entry()) {
        if (entry(tcb) == 0) {
            // The library left its status in the TCB and its text in the work buffer; the page is
            // formatted in the TCB's buffers, so the text is taken out first.
            char text[TCB_NETBUF_SIZE];
            copy_field(text, sizeof text, tcb->work, strnlen(tcb->work, sizeof tcb->work));
            send_error(tcb->status, text, tcb);
        }
    } else {
        if (strcasecmp(tcb->auth_type, "Basic") != 0)
            send_auth_challenge(format("unknown authentication type %s for %s", tcb->auth_type, path).c_str(),
                                tcb);
        if (!tcb->realm) send_error(500, format("No auth type name in registry for %s", path).c_str(), tcb);
        if (tcb->authorization[0] == '\0') send_auth_challenge("Empty Authorization: line", tcb);
        if (!is_basic_scheme(tcb->authorization))
            send_auth_challenge("Authorization scheme is not Basic", tcb);
        if (tcb->user_name[0] == '\0') send_auth_challenge("Empty username", tcb);
        TRACE(TRACE_AUTH, "  AUTHENTICATE: U=%s P=%s R=%s\n", log_safe(tcb->user_name).c_str(),
              log_safe(tcb->password).c_str(), tcb->realm);
        name = check_password(tcb);
    }

    TRACE(TRACE_AUTH, "  =>User %s authenticated.\n", log_safe(tcb->user_name).c_str());
    if (!require_lines_grant(record, tcb))
        send_auth_challenge(format("user %s denied", tcb->user_name).c_str(), tcb);
    // Require lines compare the name as sent; from here on (programs' AUTH_USER, the access log) the
    // transaction carries the name as stored.
    if (!name.empty()) copy_field(tcb->user_name, sizeof tcb->user_name, name.c_str(), name.size());
}

void send_auth_challenge(const char* reason, TCB* tcb) {
    const char* client = tcb->client_host ? tcb->client_host : "-";
    if (reason) log_error(format("%s auth: %s", client, reason).c_str());

    const char* auth_type = tcb->auth_type ? tcb->auth_type : "";
    if (strcasecmp(auth_type, "Basic") == 0) {
        std::string challenge = format("Basic realm=\"%s\"", tcb->realm ? tcb->realm : "");
        TRACE(TRACE_AUTH, "  =>%s AUTH_REQUIRED: [%s], %s\n", log_safe(client).c_str(),
              log_safe(reason ? reason : "").c_str(), challenge.c_str());
        send_error(401, challenge.c_str(), tcb);
    }
    std::string text = format("Unknown authentication method %s", auth_type);
    TRACE(TRACE_AUTH, "  UNKNOWN METHOD %s\n", log_safe(text).c_str());
    send_error(500, text.c_str(), tcb);
}

} // namespace kestrel
