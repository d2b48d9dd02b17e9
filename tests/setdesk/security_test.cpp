// security_test.cpp -- realms, users, groups and protected paths as the pages and portico-admin write
// them, on a real registry file seeded from the shipped ARVEL.INI.
#include "access_paths.h"
#include "crypt_des.h"
#include "groups.h"
#include "names.h"
#include "passwords.h"
#include "realms.h"
#include "registry_lists.h"
#include "users.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
namespace reg = portico::registry;
using namespace setdesk::security;
using setdesk::CRegException;
using setdesk::Key;

namespace {

using Strings = std::vector<std::string>;

class SecurityTest : public ::testing::Test {
  protected:
    // Each test gets its own copy of the seed: mkdtemp makes a unique directory, the registry tool
    // imports SEED_FILE into a new file there under SOFTWARE\Arvel, and then that same file is
    // opened. Every helper below names its keys relative to the server key, which is opened last.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "security-test-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so dir_ is read from
        // pattern only after this call succeeds.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::string file = (dir_ / "registry.db").string();
        std::string command =
            std::string(PORTICO_REG) + " import '" + SEED_FILE + "' --under 'SOFTWARE\\Arvel'";
        // PORTICO_REGISTRY is set only on the child's command line, so this process's environment
        // is left alone. A non-zero status stops the test before a half-seeded file is opened.
        ASSERT_EQ(std::system(("PORTICO_REGISTRY='" + file + "' " + command).c_str()), 0);
        ASSERT_EQ(reg::open_registry_file(file, root_), reg::ERROR_SUCCESS);
        server_ = setdesk::open_key(root_, "SOFTWARE\\Arvel\\WebServer\\CurrentVersion");
    }
    void TearDown() override {
        // The keys are closed before the directory holding the registry file is removed.
        server_.close();
        root_.close();
        fs::remove_all(dir_);
    }

    // Only the result code of open_key decides the answer. The opened key is dropped when it
    // leaves scope.
    bool key_exists(const std::string& path) {
        Key key;
        return reg::open_key(server_, path, key) == reg::ERROR_SUCCESS;
    }
    // The values of a key as "name=data" in their order.
    Strings values(const std::string& path) {
        Strings out;
        for (const auto& v : string_values(setdesk::open_key(server_, path)))
            out.push_back(v.name + "=" + v.data);
        return out;
    }
    std::string value(const std::string& path, const std::string& name) {
        return setdesk::read_string(setdesk::open_key(server_, path), name);
    }
    // A protected path of realm `realm` with the given require lines.
    void protect(const std::string& path, const std::string& realm, const Strings& require) {
        create_path(server_, path, realm);
        for (const auto& line : require)
            add_require_line(server_, path, line);
    }

    fs::path dir_;
    Key root_;
    Key server_;
};

// A realm's users and groups sit below this prefix, as REALM + "Staff\\Users" or REALM + "Web
// Server\\Groups\\Users".
const std::string REALM = "Authentication\\Basic\\";
// Each protected path below this prefix holds the class lists "*allow" and "*deny", plus a subkey
// named by its realm that holds numbered require lines.
const std::string ACCESS = "Access\\Basic\\";

TEST_F(SecurityTest, NewRealmHasItsBuiltInGroupsAndTheDefaultRealmStays) {
    create_realm(server_, "Staff");
    EXPECT_EQ(list_realms(server_), (Strings{"Staff", "Web Server"}));
    EXPECT_TRUE(key_exists(REALM + "Staff\\Users"));
    // The realm is found as "staff" although it was created as "Staff", so realm names match
    // without regard to case.
    EXPECT_EQ(list_groups(server_, "staff"), (Strings{"Administrators", "Users"}));
    EXPECT_EQ(default_realm(server_), "Web Server");

    // A name that differs only in case counts as a duplicate, and the default realm cannot be
    // deleted under any spelling.
    EXPECT_THROW(create_realm(server_, "STAFF"), Refusal);
    EXPECT_THROW(delete_realm(server_, "web server"), Refusal);
    EXPECT_TRUE(key_exists(REALM + "Web Server\\Groups\\Users"));
}

TEST_F(SecurityTest, DeletingARealmRemovesEveryPathOfItAndOnlyThose) {
    create_realm(server_, "Staff");
    add_user(server_, "Staff", "ann", "pw");
    create_group(server_, "Staff", "editors");
    // "/a" and "/b" follow each other in the registry's order; "/m" belongs to another realm.
    protect("/a", "Staff", {"user ann"});
    protect("/b", "Staff", {"group editors"});
    protect("/m", "Web Server", {});
    protect("/z", "Staff", {});

    // /a, /b and /z go with the realm. /m and the seed's "/~" special-function paths stay.
    delete_realm(server_, "Staff");
    EXPECT_EQ(list_realms(server_), (Strings{"Web Server"}));
    EXPECT_FALSE(key_exists(REALM + "Staff"));
    Strings paths = list_paths(server_);
    EXPECT_EQ(paths, (Strings{"/m", "/~cycle-acc", "/~cycle-both", "/~cycle-err", "/~imagemap", "/~stats",
                              "/~zero-ctrs"}));
    EXPECT_EQ(load_path(server_, "/m").realm, "Web Server");
}

TEST_F(SecurityTest, UsersPasswordsAndTheUsersGroup) {
    add_user(server_, "Web Server", "ann", "secret");
    add_user(server_, "Web Server", "bob", "");

    std::string ann = value(REALM + "Web Server\\Users", "ann");
    // 13 characters is the classic DES crypt form: two salt characters followed by eleven hash
    // characters.
    ASSERT_EQ(ann.size(), 13u);
    // Passing the stored string as the salt reproduces it, because crypt reads only its first two
    // characters.
    EXPECT_EQ(portico::crypt_des("secret", ann.c_str()), ann);
    EXPECT_TRUE(password_matches(ann, "secret"));
    EXPECT_FALSE(password_matches(ann, "Secret"));
    // An empty password is stored empty, and then any old password is accepted.
    EXPECT_EQ(value(REALM + "Web Server\\Users", "bob"), "");
    EXPECT_TRUE(password_matches("", "anything"));

    UserGroups groups = user_groups(server_, "Web Server", "ann");
    // A new user is put into the built-in Users group, and that membership cannot be removed.
    EXPECT_EQ(groups.member_of, (Strings{"Users"}));
    EXPECT_EQ(groups.available, (Strings{"Administrators"}));
    EXPECT_THROW(remove_member(server_, "Web Server", "Users", "ann"), Refusal);
    // User names are matched without regard to case, both for duplicates here and for "Ann" in
    // set_password below.
    EXPECT_THROW(add_user(server_, "Web Server", "ANN", "x"), Refusal);

    set_password(server_, "Web Server", "ann", "");
    EXPECT_EQ(stored_password_of(server_, "Web Server", "ann"), "");
    set_password(server_, "Web Server", "Ann", "newer");
    EXPECT_TRUE(password_matches(stored_password_of(server_, "Web Server", "ann"), "newer"));
}

TEST_F(SecurityTest, DeletingAUserRemovesMembershipsAndRequireLines) {
    add_user(server_, "Web Server", "ann", "pw");
    add_user(server_, "Web Server", "bob", "pw");
    create_group(server_, "Web Server", "editors");
    add_member(server_, "Web Server", "editors", "ann");
    add_member(server_, "Web Server", "Administrators", "ann");
    protect("/one", "Web Server", {"user ann", "user bob", "group editors"});
    protect("/two", "Web Server", {"user bob", "user ann"});

    // "ANN" deletes ann. Afterwards bob stays in Users, and editors and Administrators are left
    // empty.
    delete_user(server_, "Web Server", "ANN");
    EXPECT_EQ(list_users(server_, "Web Server"), (Strings{"bob"}));
    for (const char* group : {"Users", "editors", "Administrators"})
        EXPECT_EQ(group_members(server_, "Web Server", group).members,
                  std::string(group) == "Users" ? Strings{"bob"} : Strings{})
            << group;
    // What is left is numbered again, so a line added next cannot overwrite one that stayed.
    EXPECT_EQ(values(ACCESS + "/one\\Web Server"), (Strings{"0001=user bob", "0002=group editors"}));
    EXPECT_EQ(values(ACCESS + "/two\\Web Server"), (Strings{"0001=user bob"}));
    // The new line follows the two that stayed, so it is numbered 0003 after the renumbering.
    add_require_line(server_, "/one", "user carl");
    EXPECT_EQ(load_path(server_, "/one").require, (Strings{"user bob", "group editors", "user carl"}));
}

TEST_F(SecurityTest, GroupsAndTheirMembers) {
    add_user(server_, "Web Server", "ann", "");
    add_user(server_, "Web Server", "bob", "");
    create_group(server_, "Web Server", "editors");
    // Both a group name that differs only in case and a repeated member are refused.
    EXPECT_THROW(create_group(server_, "Web Server", "Editors"), Refusal);
    add_member(server_, "Web Server", "editors", "bob");
    EXPECT_THROW(add_member(server_, "Web Server", "editors", "bob"), Refusal);
    GroupMembers split = group_members(server_, "Web Server", "editors");
    EXPECT_EQ(split.members, (Strings{"bob"}));
    // members and non_members split the realm's users between them: bob is in editors, ann is not.
    EXPECT_EQ(split.non_members, (Strings{"ann"}));

    // The built-in groups cannot be deleted, and "administrators" still matches Administrators.
    for (const char* builtin : {"Users", "administrators"})
        EXPECT_THROW(delete_group(server_, "Web Server", builtin), Refusal) << builtin;
    protect("/p", "Web Server", {"group editors", "user ann"});
    // Deleting the group drops its "group editors" require line and renumbers what is left. The
    // users themselves are untouched.
    delete_group(server_, "Web Server", "editors");
    EXPECT_EQ(list_groups(server_, "Web Server"), (Strings{"Administrators", "Users"}));
    EXPECT_EQ(values(ACCESS + "/p\\Web Server"), (Strings{"0001=user ann"}));
    EXPECT_EQ(list_users(server_, "Web Server"), (Strings{"ann", "bob"}));
}

TEST_F(SecurityTest, NewPathAdmitsEverybodyAndTheRootAndSpecialFunctionsStay) {
    create_path(server_, "/private", "web server");
    ProtectedPath p = load_path(server_, "/private");
    // A new path starts in allow-then-deny order, with allow holding "all" and an empty deny key
    // that nonetheless exists.
    EXPECT_EQ(p.order, ORDER_ALLOW_DENY);
    EXPECT_EQ(p.allow, (Strings{"all"}));
    EXPECT_TRUE(p.deny.empty());
    // The realm is given as "web server" but stored in its registered spelling.
    EXPECT_EQ(p.realm, "Web Server");
    EXPECT_EQ(values(ACCESS + "/private\\*allow"), (Strings{"0001=all"}));
    EXPECT_TRUE(key_exists(ACCESS + "/private\\*deny"));
    // A path differing only in case is a duplicate, and an unknown realm is refused.
    EXPECT_THROW(create_path(server_, "/PRIVATE", "Web Server"), Refusal);
    EXPECT_THROW(create_path(server_, "/x", "No Such Realm"), Refusal);

    create_path(server_, "/", "Web Server");
    // The root path and the seed's special-function paths cannot be deleted, though the root's
    // order can still be changed.
    EXPECT_THROW(delete_path(server_, "/"), Refusal);
    EXPECT_THROW(delete_path(server_, "/~stats"), Refusal);
    EXPECT_TRUE(key_exists(ACCESS + "/~stats\\*allow"));
    delete_path(server_, "/private");
    EXPECT_FALSE(key_exists(ACCESS + "/private"));

    set_order(server_, "/", ORDER_DENY_ALLOW);
    EXPECT_EQ(load_path(server_, "/").order, ORDER_DENY_ALLOW);
}

TEST_F(SecurityTest, ClassesAreNumberedAndRenumbered) {
    create_path(server_, "/p", "Web Server");
    // Entries are numbered 0001, 0002, 0003 in the order they are added.
    for (const char* entry : {"10.1.", "192.168.", "example.org"})
        add_class(server_, "/p", ClassList::Deny, entry);
    EXPECT_EQ(values(ACCESS + "/p\\*deny"), (Strings{"0001=10.1.", "0002=192.168.", "0003=example.org"}));
    // Rewriting replaces the whole list and numbers it again from 0001.
    rewrite_classes(server_, "/p", ClassList::Deny, {"192.168.", "example.org"});
    EXPECT_EQ(values(ACCESS + "/p\\*deny"), (Strings{"0001=192.168.", "0002=example.org"}));

    // A list written elsewhere with a gap: the next number is one no entry holds.
    Key allow = setdesk::open_key(server_, ACCESS + "/p\\*allow");
    setdesk::write_string(allow, "0003", "10.0.0.");
    // With 0001 and 0003 present, count + 1 would give 0003 and overwrite an entry. The new entry
    // instead gets 0004.
    add_class(server_, "/p", ClassList::Allow, "172.16.");
    EXPECT_EQ(values(ACCESS + "/p\\*allow"), (Strings{"0001=all", "0003=10.0.0.", "0004=172.16."}));
}

TEST_F(SecurityTest, HostNameClassesTurnOnReverseLookupOnce) {
    struct Case {
        const char* entry;
        bool host_name;
    } cases[] = {{"all", false},        {"10.1.", false}, {"1example.com", false},
                 {"example.org", true}, {"ALL", true},    {"*.example.org", true}};
    for (const auto& c : cases)
        EXPECT_EQ(is_host_name_class(c.entry), c.host_name) << c.entry;

    // A host-name entry needs reverse lookup only while Logs\DNSRevLookup is off. Once it is set
    // to 1, the same entry no longer asks for it.
    EXPECT_FALSE(needs_reverse_lookup(server_, "10.1."));
    EXPECT_TRUE(needs_reverse_lookup(server_, "example.org"));
    enable_reverse_lookup(server_);
    EXPECT_EQ(setdesk::read_number(setdesk::open_key(server_, "Logs"), "DNSRevLookup"), 1u);
    EXPECT_FALSE(needs_reverse_lookup(server_, "example.org"));
}

TEST_F(SecurityTest, RequireLinesAndTheirListEntries) {
    struct Case {
        const char* line;
        const char* entry;
    } cases[] = {{"user ann", "ann"}, {"group staff", "[staff]"}};
    for (const auto& c : cases) {
        EXPECT_EQ(require_entry(c.line), c.entry);
        EXPECT_EQ(require_line(c.entry), c.line);
    }
    // A line the pages do not write is shown as it stands and written back unchanged.
    EXPECT_EQ(require_entry("valid-user"), "valid-user");
    create_path(server_, "/p", "Web Server");
    add_require_line(server_, "/p", "valid-user");
    add_require_line(server_, "/p", "user ann");
    // The rewrite keeps exactly the given lines, here dropping "user ann".
    rewrite_require_lines(server_, "/p", {"valid-user"});
    EXPECT_EQ(values(ACCESS + "/p\\Web Server"), (Strings{"0001=valid-user"}));

    // This path key has an Order value but no realm subkey, so no require line can be added to it.
    Key bare = setdesk::create_key(server_, ACCESS + "/bare");
    setdesk::write_number(bare, "Order", 1);
    EXPECT_THROW(add_require_line(server_, "/bare", "user ann"), Refusal);
}

TEST_F(SecurityTest, PathsWrittenByHandWithoutClassListsCanBeDeleted) {
    create_realm(server_, "Staff");
    // These hand-written paths have Order and a realm subkey but no *allow or *deny key.
    // delete_path and delete_realm still remove them.
    for (const char* path : {"/h1", "/h2"}) {
        Key key = setdesk::create_key(server_, ACCESS + path);
        setdesk::write_number(key, "Order", 0);
        setdesk::create_key(key, "Staff");
    }
    delete_path(server_, "/h1");
    EXPECT_FALSE(key_exists(ACCESS + "/h1"));
    delete_realm(server_, "Staff");
    EXPECT_FALSE(key_exists(ACCESS + "/h2"));
}

TEST_F(SecurityTest, SaltsAndNames) {
    // The characters come from the crypt alphabet ./0-9A-Za-z, low six bits first. So 129 gives 1
    // → '/' and then 2 → '0', while 32767 gives 63 and 63, which is "zz".
    EXPECT_EQ(make_salt(0), "..");
    EXPECT_EQ(make_salt(1 + 64 * 2), "/0");
    EXPECT_EQ(make_salt(32767), "zz");
    // Random salts are sampled: each must be two characters, all from the crypt alphabet.
    for (int i = 0; i < 50; ++i) {
        std::string salt = make_salt();
        ASSERT_EQ(salt.size(), 2u);
        for (char c : salt)
            EXPECT_NE(std::string_view(portico::CRYPT_ALPHABET).find(c), std::string_view::npos);
    }

    struct Case {
        NameKind kind;
        std::string name;
        bool good;
    } cases[] = {
        {NameKind::Realm, "Web Server", true},
        {NameKind::User, "ann", true},
        {NameKind::Realm, "", false},
        {NameKind::Group, "a\\b", false},
        {NameKind::User, "ann smith", false},
        {NameKind::User, "ann:x", false},
        {NameKind::Realm, "*allow", false},
        {NameKind::Group, std::string(63, 'g'), true},
        {NameKind::Group, std::string(64, 'g'), false},
        {NameKind::User, "tab\tname", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_problem(c.kind, c.name).empty(), c.good) << c.name;
    // A path must be non-empty, start with '/' and contain no backslash. Spaces are allowed.
    for (const char* bad : {"", "private", "/a\\b"})
        EXPECT_FALSE(path_problem(bad).empty()) << bad;
    EXPECT_TRUE(path_problem("/my docs").empty());
    // The writers themselves refuse these names, not only name_problem and path_problem.
    EXPECT_THROW(create_realm(server_, ""), Refusal);
    EXPECT_THROW(add_user(server_, "Web Server", "a b", ""), Refusal);
    EXPECT_THROW(create_path(server_, "x", "Web Server"), Refusal);
}

TEST_F(SecurityTest, RegistryFailuresAreRegExceptions) {
    // With the Users key gone, list_users cannot open it. The exception's text names the key path
    // relative to the server key, together with the registry code.
    setdesk::delete_key(setdesk::open_key(server_, REALM + "Web Server"), "Users");
    try {
        list_users(server_, "Web Server");
        FAIL() << "no exception";
    } catch (const CRegException& e) {
        EXPECT_STREQ(e.what(), "Failed to open key Authentication\\Basic\\Web Server\\Users, code = 2");
    }
}

} // namespace
