// realms.cpp -- creating and deleting realms, and removing the require lines that name their members.
#include "realms.h"

#include "access_paths.h"
#include "names.h"
#include "registry_lists.h"

namespace reg = portico::registry;

namespace setdesk::security {

std::vector<std::string> list_realms(const Key& server) {
    return sub_key_names(open_key(server, AUTH_BASIC_KEY));
}

std::string default_realm(const Key& server) {
    std::string realm;
    read_string_if_present(open_key(server, AUTH_BASIC_KEY), "DefaultRealm", realm);
    return realm;
}

std::string find_realm(const Key& server, std::string_view realm) {
    std::vector<std::string> realms = list_realms(server);
    if (const std::string* stored = find_name(realms, realm)) return *stored;
    throw Refusal("realm " + quoted(realm) + " not found");
}

void create_realm(const Key& server, std::string_view realm) {
    if (std::string problem = name_problem(NameKind::Realm, realm); !problem.empty()) throw Refusal(problem);
    Key basic = open_key(server, AUTH_BASIC_KEY);
    if (find_name(sub_key_names(basic), realm)) throw Refusal("realm " + quoted(realm) + " already exists");
    Key key = setdesk::create_key(basic, realm);
    Key groups = setdesk::create_key(key, "Groups");
    setdesk::create_key(groups, USERS_GROUP);
    setdesk::create_key(groups, ADMINISTRATORS_GROUP);
    setdesk::create_key(key, "Users");
}

// The protected paths whose realm sub-key is `realm`, as stored.
static std::vector<std::string> paths_of_realm(const Key& access, std::string_view realm) {
    std::vector<std::string> paths;
    for (auto& path : sub_key_names(access)) {
        Key key = open_key(access, path);
        if (find_name(sub_key_names(key), realm)) paths.push_back(std::move(path));
    }
    return paths;
}

void delete_realm(const Key& server, std::string_view realm) {
    std::string name = find_realm(server, realm);
    if (same_name(name, default_realm(server)))
        throw Refusal("realm " + quoted(name) + " is the default realm and cannot be deleted");

    Key basic = open_key(server, AUTH_BASIC_KEY);
    {
        // A realm written by hand may lack its Users or Groups key; what is there goes.
        Key key = open_key(basic, name);
        delete_key_if_present(key, "Users");
        Key groups;
        if (reg::open_key(key, "Groups", groups) == reg::ERROR_SUCCESS) {
            for (auto left = sub_key_names(groups); !left.empty(); left = sub_key_names(groups))
                setdesk::delete_key(groups, left.front());
            groups.close();
            setdesk::delete_key(key, "Groups");
        }
    }
    setdesk::delete_key(basic, name);

    // The paths are listed first and deleted after: deleting while enumerating by index would skip the
    // path that follows each deleted one.
    Key access = open_key(server, ACCESS_BASIC_KEY);
    for (const auto& path : paths_of_realm(access, name))
        delete_path_keys(access, path, name);
}

void remove_access_references(const Key& server, std::string_view realm, std::string_view line) {
    Key access = open_key(server, ACCESS_BASIC_KEY);
    for (const auto& path : paths_of_realm(access, realm)) {
        Key key = open_key(access, path);
        std::string realm_key = *find_name(sub_key_names(key), realm);
        std::vector<std::string> kept;
        bool removed = false;
        for (const auto& value : string_values(open_key(key, realm_key))) {
            if (value.data == line)
                removed = true;
            else
                kept.push_back(value.data);
        }
        // Renumbered whole, so that the next line added as "count + 1" cannot land on a line kept.
        if (removed) rewrite_list(key, realm_key, kept);
    }
}

} // namespace setdesk::security
