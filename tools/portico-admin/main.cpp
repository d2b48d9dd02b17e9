// main.cpp -- portico-admin, the realms, users, groups and protected paths of the server from a shell.
//
// The same operations as the Users, Groups and Access Control pages of setdesk (the setdesk_security
// library), with the same refusals. Every change is written in one registry transaction together with a
// raised RevNumber, so that a running server applies it. Every failure prints one line on standard error
// and ends with exit code 1.
#include "access_paths.h"
#include "groups.h"
#include "names.h"
#include "password_input.h"
#include "realms.h"
#include "registry.h"
#include "regops.h"
#include "users.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace reg = portico::registry;
namespace sec = setdesk::security;
using setdesk::CRegException;
using setdesk::Key;

namespace {

// Every command works below this key; open_registry refuses to continue when it is absent.
constexpr std::string_view SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";

// Printed for --help when no command is given or the command has no entry in COMMAND_HELP.
const char* const USAGE =
    "usage: portico-admin [-r MACHINE] realm list | add REALM | delete REALM\n"
    "       portico-admin [-r MACHINE] user list REALM | add REALM USER | delete REALM USER | passwd REALM "
    "USER\n"
    "       portico-admin [-r MACHINE] group list REALM | add REALM GROUP | delete REALM GROUP\n"
    "       portico-admin [-r MACHINE] member add|remove REALM GROUP USER\n"
    "       portico-admin [-r MACHINE] path list | show PATH | add PATH REALM | delete PATH\n"
    "       portico-admin [-r MACHINE] order PATH allow-deny|deny-allow\n"
    "       portico-admin [-r MACHINE] allow|deny add|remove PATH CLASS\n"
    "       portico-admin [-r MACHINE] require add|remove PATH user USER | group GROUP | valid-user\n"
    "\n"
    "Realms, users, groups and protected URL paths of the Portico web server. The registry is the file\n"
    "$PORTICO_REGISTRY, else /var/lib/portico/registry.db; with -r it is MACHINE's, reached over SSH\n"
    "(host, user@host or host:port). Every change raises RevNumber, so that a running server applies it.\n"
    "\"portico-admin COMMAND --help\" tells more about each command.\n";

// Help of each command, shown by "portico-admin COMMAND --help".
const std::map<std::string, std::string, std::less<>> COMMAND_HELP = {
    {"realm", "usage: portico-admin [-r MACHINE] realm list\n"
              "       portico-admin [-r MACHINE] realm add REALM\n"
              "       portico-admin [-r MACHINE] realm delete REALM\n"
              "\n"
              "Authentication realms. \"list\" prints one realm a line. \"add\" creates a realm with its\n"
              "built-in groups \"Users\" and \"Administrators\". \"delete\" deletes the realm's users and\n"
              "groups and every protected path whose realm it is; the default realm cannot be deleted.\n"},
    {"user", "usage: portico-admin [-r MACHINE] user list REALM\n"
             "       portico-admin [-r MACHINE] user add REALM USER [--password-stdin]\n"
             "       portico-admin [-r MACHINE] user delete REALM USER\n"
             "       portico-admin [-r MACHINE] user passwd REALM USER [--password-stdin]\n"
             "\n"
             "The users of a realm. \"list\" prints one user a line. \"add\" and \"passwd\" ask for the\n"
             "password twice on the terminal without echo; with --password-stdin they read one line of\n"
             "standard input instead. A password is never taken from the command line. An empty password\n"
             "lets the user in with any password; only the first 8 characters of a password count. \"add\"\n"
             "makes the user a member of the realm's \"Users\" group; \"delete\" also removes the user from\n"
             "every group and every require line of the realm's protected paths that names the user.\n"},
    {"group", "usage: portico-admin [-r MACHINE] group list REALM\n"
              "       portico-admin [-r MACHINE] group add REALM GROUP\n"
              "       portico-admin [-r MACHINE] group delete REALM GROUP\n"
              "\n"
              "The groups of a realm. \"list\" prints one group a line. \"delete\" deletes the group (its\n"
              "users stay) and every require line that names it; \"Users\" and \"Administrators\" cannot be\n"
              "deleted.\n"},
    {"member", "usage: portico-admin [-r MACHINE] member add REALM GROUP USER\n"
               "       portico-admin [-r MACHINE] member remove REALM GROUP USER\n"
               "\n"
               "Makes a user of the realm a member of one of its groups, or ends the membership. No user\n"
               "leaves the group \"Users\", which holds every user of the realm.\n"},
    {"path", "usage: portico-admin [-r MACHINE] path list\n"
             "       portico-admin [-r MACHINE] path show PATH\n"
             "       portico-admin [-r MACHINE] path add PATH REALM\n"
             "       portico-admin [-r MACHINE] path delete PATH\n"
             "\n"
             "Protected URL paths (\"/private\") and special functions (\"/~stats\"). \"list\" prints one\n"
             "path a line. \"show\" prints the path's order, realm, allow and deny classes and require\n"
             "lines, each on its own line labelled \"order:\", \"realm:\", \"allow:\", \"deny:\" or\n"
             "\"require:\". \"add\" protects a path for a realm with the order allow-deny and the allow\n"
             "class \"all\": it admits everybody until classes or require lines are added. \"delete\"\n"
             "removes all access control of the path; \"/\" and the special functions (\"/~...\") cannot be\n"
             "deleted.\n"},
    {"order", "usage: portico-admin [-r MACHINE] order PATH allow-deny|deny-allow\n"
              "\n"
              "The order in which a path's classes are applied: allow-deny applies the allow classes, then\n"
              "the deny classes; deny-allow the deny classes, then the allow classes. The last class that\n"
              "matches the client decides.\n"},
    {"allow", "usage: portico-admin [-r MACHINE] allow add PATH CLASS\n"
              "       portico-admin [-r MACHINE] allow remove PATH CLASS\n"
              "       portico-admin [-r MACHINE] deny add|remove PATH CLASS\n"
              "\n"
              "The allow and deny classes of a protected path. A class is a (partial) domain name\n"
              "(example.org), a (partial) IP address (192.168.1.) or \"all\". Adding a domain name turns on\n"
              "the server's DNS reverse lookup when it is off.\n"},
    {"require",
     "usage: portico-admin [-r MACHINE] require add PATH user USER\n"
     "       portico-admin [-r MACHINE] require add PATH group GROUP\n"
     "       portico-admin [-r MACHINE] require remove PATH user USER\n"
     "       portico-admin [-r MACHINE] require remove PATH group GROUP\n"
     "       portico-admin [-r MACHINE] require add|remove PATH valid-user\n"
     "\n"
     "The users and groups of the path's realm who may fetch it once the classes admit the\n"
     "client: a require line \"user USER\" or \"group GROUP\", or \"valid-user\" for every user of\n"
     "the realm who gives the right password. A path without require lines asks for no\n"
     "password.\n"},
};

// Raised by every failing step; main prints it as the one line on standard error.
struct Failure {
    // The text main prints after "portico-admin: ".
    std::string message;
};

// Throws instead of exiting, so main is the one place that prints and returns 1; [[noreturn]] lets
// callers such as sub_command end without a return statement.
[[noreturn]] void fail(std::string message) {
    throw Failure{std::move(message)};
}

// For example, usage_error("user", "x") fails with "x (portico-admin user --help shows the
// usage)"; with an empty command the text is "x (portico-admin --help shows the usage)".
[[noreturn]] void usage_error(const std::string& command, const std::string& why) {
    fail(why + " (portico-admin " + (command.empty() ? "" : command + " ") + "--help shows the usage)");
}

// The library's error text followed by the raw code, for instance "... (error 5)" for code 5.
std::string describe(int32_t code) {
    return reg::error_text(code) + " (error " + std::to_string(code) + ")";
}

// The parsed command line.
struct Invocation {
    // Meaningful only when remote is set.
    std::string machine;
    bool remote = false;
    bool password_stdin = false;
    bool help = false;
    std::string command;
    // For most commands operands[0] is the sub-command; for "order" it is the PATH.
    std::vector<std::string> operands; // after the command
};

// Every word that does not start with '-' becomes the command if none is set yet, and an operand
// otherwise; options may stand anywhere, except -r, which counts only before the command.
Invocation parse(const std::vector<std::string>& args) {
    Invocation inv;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty word and any word after "--" are taken as plain words, so "--" lets an operand
        // start with '-'.
        if (options_done || a.empty() || a.front() != '-') {
            if (inv.command.empty())
                inv.command = a;
            else
                inv.operands.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            inv.help = true;
        } else if (a == "--password-stdin") {
            inv.password_stdin = true;
        } else if (a.rfind("-r", 0) == 0 && inv.command.empty()) {
            // The machine may follow the letter directly or come as the next word.
            if (a.size() > 2) {
                inv.machine = a.substr(2);
            } else {
                // "-r" as the last word has no MACHINE to take.
                if (i + 1 >= args.size()) usage_error("", "-r wants a MACHINE");
                inv.machine = args[++i];
            }
            // Catches "-r" followed by an empty word.
            if (inv.machine.empty()) usage_error("", "-r wants a MACHINE");
            inv.remote = true;
        } else {
            // This branch also receives "-r" after the command, because the -r branch requires
            // that no command has been seen yet.
            usage_error(inv.command, "unknown option \"" + a + "\"");
        }
    }
    // Nothing is checked against the command here; run and the cmd_ functions reject what does not
    // fit.
    return inv;
}

// HKEY_LOCAL_MACHINE, local or remote, and the server key below it.
struct Registry {
    // HKEY_LOCAL_MACHINE, either the local registry file or the connection to MACHINE.
    Key root;
    // The server key opened below root; every command reads and writes through it.
    Key server;
};

// Opened only after a command's operands have passed their checks, so usage errors never touch the
// registry.
Registry open_registry(const Invocation& inv) {
    Registry r;
    std::string where;
    if (inv.remote) {
        if (int32_t rc = reg::connect_registry(inv.machine, r.root); rc != reg::ERROR_SUCCESS)
            fail("cannot connect to the registry on \"" + inv.machine + "\": " + describe(rc));
        where = "the registry on \"" + inv.machine + "\"";
    } else {
        // Never creates a registry file: a mistyped $PORTICO_REGISTRY is reported instead.
        std::string file = reg::registry_file_path();
        // Only ENOENT stops here; other stat failures, such as a denied search permission, go on
        // to the open, which reports its own error.
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 && errno == ENOENT)
            fail("registry file \"" + file + "\" does not exist");
        if (int32_t rc = reg::open_registry_file(file, r.root); rc != reg::ERROR_SUCCESS)
            fail("cannot open registry file \"" + file + "\": " + describe(rc));
        where = "registry file \"" + file + "\"";
    }
    // A missing server key gets its own message, because it means the registry holds no server
    // setup rather than that the open failed.
    int32_t rc = reg::open_key(r.root, SERVER_KEY, r.server);
    if (rc == reg::ERROR_FILE_NOT_FOUND)
        fail("the server's setup data is missing from " + where + " (no key " + std::string(SERVER_KEY) +
             ")");
    if (rc != reg::ERROR_SUCCESS)
        fail("cannot open " + std::string(SERVER_KEY) + " in " + where + ": " + describe(rc));
    return r;
}

// Runs one change and raises RevNumber in one registry transaction: all of it is written, or nothing.
void change(const Registry& r, const std::function<void()>& body) {
    // The body runs inside the transaction; a Refusal or a CRegException thrown by the body leaves
    // change and reaches main, and the write_together code is never examined.
    int32_t rc = reg::write_together(r.server, [&]() -> int32_t {
        body();
        uint32_t revision = 0;
        // A missing RevNumber is accepted; the value written is then one more than revision's
        // initial 0, that is 1, and 41 becomes 42.
        int32_t read = reg::query_number(r.server, "RevNumber", revision);
        if (read != reg::ERROR_SUCCESS && read != reg::ERROR_FILE_NOT_FOUND)
            throw CRegException(setdesk::RegOperation::ReadValue, "RevNumber", read);
        setdesk::write_number(r.server, "RevNumber", revision + 1);
        return reg::ERROR_SUCCESS;
    });
    // A failed transaction turns into one Failure line.
    if (rc != reg::ERROR_SUCCESS) fail("cannot write the registry: " + describe(rc));
}

// One entry per line on standard output.
void print_lines(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        std::cout << line << '\n';
}

// Unlike fail, a note goes to standard error and lets the command go on.
void note(std::string_view text) {
    std::cerr << "portico-admin: note: " << text << '\n';
}

// The new password of "user add" and "user passwd".
std::string new_password(const Invocation& inv) {
    // A PasswordError from either reader becomes a Failure with its message.
    std::string password;
    try {
        password =
            inv.password_stdin ? portico_admin::read_password_line() : portico_admin::ask_new_password();
    } catch (const portico_admin::PasswordError& e) {
        fail(e.message);
    }
    // A zero byte is refused outright.
    if (password.find('\0') != std::string::npos) fail("the password holds a zero byte");
    // A password longer than 8 characters is kept whole; the user only gets a note.
    if (password.size() > 8) note("only the first 8 characters of a password count");
    return password;
}

// Checks the number of operands of a sub-command.
void want(const Invocation& inv, size_t count, const char* form) {
    // count leaves out the sub-command, hence the +1; operands[0] exists because sub_command has
    // already run. For "user add R", 2 operands are given where 3 are needed, so the error reads
    // "\"user add\" wants REALM USER".
    if (inv.operands.size() != count + 1)
        usage_error(inv.command, "\"" + inv.command + " " + inv.operands[0] + "\" wants " + form);
}

// Matches case-sensitively and returns a reference into inv.operands, which stays valid as long as
// inv does.
const std::string& sub_command(const Invocation& inv, std::initializer_list<std::string_view> known) {
    if (inv.operands.empty()) usage_error(inv.command, "\"" + inv.command + "\" wants a sub-command");
    for (auto k : known)
        if (inv.operands[0] == k) return inv.operands[0];
    usage_error(inv.command, "unknown sub-command \"" + inv.operands[0] + "\" of \"" + inv.command + "\"");
}

// The list forms only read and so go without change, leaving RevNumber as it is.
void cmd_realm(const Invocation& inv) {
    const std::string& sub = sub_command(inv, {"list", "add", "delete"});
    if (sub == "list") {
        want(inv, 0, "no arguments");
        print_lines(sec::list_realms(open_registry(inv).server));
    } else if (sub == "add") {
        want(inv, 1, "REALM");
        Registry r = open_registry(inv);
        change(r, [&] { sec::create_realm(r.server, inv.operands[1]); });
    } else {
        want(inv, 1, "REALM");
        Registry r = open_registry(inv);
        change(r, [&] { sec::delete_realm(r.server, inv.operands[1]); });
    }
}

void cmd_user(const Invocation& inv) {
    const std::string& sub = sub_command(inv, {"list", "add", "delete", "passwd"});
    // A finer check than run's: within "user", only add and passwd take --password-stdin.
    if (inv.password_stdin && sub != "add" && sub != "passwd")
        usage_error(inv.command, "--password-stdin belongs to \"user add\" and \"user passwd\"");
    if (sub == "list") {
        want(inv, 1, "REALM");
        print_lines(sec::list_users(open_registry(inv).server, inv.operands[1]));
        return;
    }
    // Every other sub-command takes exactly REALM USER.
    want(inv, 2, "REALM USER");
    const std::string& realm = inv.operands[1];
    const std::string& user = inv.operands[2];
    Registry r = open_registry(inv);
    if (sub == "add") {
        // Everything that can refuse the user is checked before the password is asked for.
        if (std::string problem = sec::name_problem(sec::NameKind::User, user); !problem.empty())
            fail(problem);
        // From here on, the name find_realm returns is used for the duplicate check, the message
        // and add_user, instead of the realm as typed.
        std::string realm_name = sec::find_realm(r.server, realm);
        if (sec::find_name(sec::list_users(r.server, realm_name), user))
            fail("user \"" + user + "\" already exists in realm \"" + realm_name + "\"");
        // Asked only after the name and duplicate checks have passed, so a refused user never
        // prompts for a password.
        std::string password = new_password(inv);
        change(r, [&] { sec::add_user(r.server, realm_name, user, password); });
    } else if (sub == "passwd") {
        // The user must exist before any password is asked for; set_password gets the name
        // find_user returns, with the realm as typed.
        std::string name = sec::find_user(r.server, realm, user);
        std::string password = new_password(inv);
        change(r, [&] { sec::set_password(r.server, realm, name, password); });
    } else {
        change(r, [&] { sec::delete_user(r.server, realm, user); });
    }
}

void cmd_group(const Invocation& inv) {
    const std::string& sub = sub_command(inv, {"list", "add", "delete"});
    if (sub == "list") {
        want(inv, 1, "REALM");
        print_lines(sec::list_groups(open_registry(inv).server, inv.operands[1]));
        return;
    }
    // Both add and delete take exactly REALM GROUP.
    want(inv, 2, "REALM GROUP");
    Registry r = open_registry(inv);
    if (sub == "add")
        change(r, [&] { sec::create_group(r.server, inv.operands[1], inv.operands[2]); });
    else
        change(r, [&] { sec::delete_group(r.server, inv.operands[1], inv.operands[2]); });
}

void cmd_member(const Invocation& inv) {
    const std::string& sub = sub_command(inv, {"add", "remove"});
    want(inv, 3, "REALM GROUP USER");
    Registry r = open_registry(inv);
    // o[1], o[2] and o[3] are the realm, the group and the user.
    const auto& o = inv.operands;
    if (sub == "add")
        change(r, [&] { sec::add_member(r.server, o[1], o[2], o[3]); });
    else
        change(r, [&] { sec::remove_member(r.server, o[1], o[2], o[3]); });
}

// Any other stored value is shown with its number, for example 7 as "7 (applied as deny-allow)".
std::string order_word(uint32_t order) {
    if (order == sec::ORDER_ALLOW_DENY) return "allow-deny";
    if (order == sec::ORDER_DENY_ALLOW) return "deny-allow";
    return std::to_string(order) + " (applied as deny-allow)";
}

void cmd_path(const Invocation& inv) {
    const std::string& sub = sub_command(inv, {"list", "show", "add", "delete"});
    if (sub == "list") {
        want(inv, 0, "no arguments");
        print_lines(sec::list_paths(open_registry(inv).server));
    } else if (sub == "show") {
        want(inv, 1, "PATH");
        // Read without a transaction; the realm line appears only when the path has a realm, and
        // each class and require line gets a line of its own.
        sec::ProtectedPath p = sec::load_path(open_registry(inv).server, inv.operands[1]);
        std::cout << "order: " << order_word(p.order) << '\n';
        if (!p.realm.empty()) std::cout << "realm: " << p.realm << '\n';
        for (const auto& entry : p.allow)
            std::cout << "allow: " << entry << '\n';
        for (const auto& entry : p.deny)
            std::cout << "deny: " << entry << '\n';
        for (const auto& line : p.require)
            std::cout << "require: " << line << '\n';
    } else if (sub == "add") {
        want(inv, 2, "PATH REALM");
        Registry r = open_registry(inv);
        change(r, [&] { sec::create_path(r.server, inv.operands[1], inv.operands[2]); });
    } else {
        want(inv, 1, "PATH");
        Registry r = open_registry(inv);
        change(r, [&] { sec::delete_path(r.server, inv.operands[1]); });
    }
}

void cmd_order(const Invocation& inv) {
    // "order" has no sub-command, so the count is checked directly instead of through want:
    // operands[0] is PATH and operands[1] is the order word.
    if (inv.operands.size() != 2) usage_error(inv.command, "\"order\" wants PATH allow-deny|deny-allow");
    const std::string& word = inv.operands[1];
    // Left uninitialized, which holds because the final else branch cannot return.
    uint32_t order;
    if (word == "allow-deny")
        order = sec::ORDER_ALLOW_DENY;
    else if (word == "deny-allow")
        order = sec::ORDER_DENY_ALLOW;
    else
        usage_error(inv.command, "unknown order \"" + word + "\" (allow-deny or deny-allow)");
    Registry r = open_registry(inv);
    // The path goes to set_order as typed.
    change(r, [&] { sec::set_order(r.server, inv.operands[0], order); });
}

// Serves both "allow" and "deny"; the command word picks the list.
void cmd_class(const Invocation& inv) {
    const std::string& sub = sub_command(inv, {"add", "remove"});
    want(inv, 2, "PATH CLASS");
    sec::ClassList list = inv.command == "allow" ? sec::ClassList::Allow : sec::ClassList::Deny;
    const std::string& path = inv.operands[1];
    const std::string& entry = inv.operands[2];
    Registry r = open_registry(inv);
    // Loaded before any change; from here on p.path, not the typed operand, names the path.
    sec::ProtectedPath p = sec::load_path(r.server, path);
    // A copy, so that "remove" can erase from it and write the whole remaining list back.
    std::vector<std::string> entries = list == sec::ClassList::Allow ? p.allow : p.deny;
    std::string where = "the " + inv.command + " classes of path \"" + p.path + "\"";
    // Exact and case-sensitive, so a class differing only in letter case is neither a duplicate on
    // add nor found on remove.
    auto found = std::find(entries.begin(), entries.end(), entry);
    if (sub == "add") {
        if (found != entries.end()) fail("class \"" + entry + "\" is already one of " + where);
        // Set inside the transaction but printed only after change returns, and change returns
        // only when the write succeeded.
        bool notice = false;
        change(r, [&] {
            sec::add_class(r.server, p.path, list, entry);
            notice = sec::needs_reverse_lookup(r.server, entry);
            if (notice) sec::enable_reverse_lookup(r.server);
        });
        if (notice) note(sec::REVERSE_LOOKUP_NOTICE);
    } else {
        if (found == entries.end()) fail("class \"" + entry + "\" is not one of " + where);
        // The list without the entry replaces the stored list as a whole.
        entries.erase(found);
        change(r, [&] { sec::rewrite_classes(r.server, p.path, list, entries); });
    }
}

// Builds the require line, "valid-user" or "user NAME" or "group NAME", and adds it to the path or
// removes it.
void cmd_require(const Invocation& inv) {
    const std::string& sub = sub_command(inv, {"add", "remove"});
    // "valid-user" must be the last operand and takes no name; every other form needs exactly four
    // operands with "user" or "group" third.
    bool any_user = inv.operands.size() == 3 && inv.operands[2] == "valid-user";
    if (!any_user && (inv.operands.size() != 4 || (inv.operands[2] != "user" && inv.operands[2] != "group")))
        usage_error(inv.command,
                    "\"require " + sub + "\" wants PATH user USER, PATH group GROUP or PATH valid-user");
    const std::string& path = inv.operands[1];
    std::string line = any_user ? "valid-user" : inv.operands[2] + " " + inv.operands[3];
    Registry r = open_registry(inv);
    sec::ProtectedPath p = sec::load_path(r.server, path);
    // Users and groups are looked up in the path's realm, so a path without one cannot take
    // require lines.
    if (p.realm.empty()) fail("path \"" + p.path + "\" has no realm");
    if (sub == "add") {
        // Only the realm's own users and groups can be required, as the pages offer them; the line
        // names them as stored.
        if (!any_user) {
            const std::string& name = inv.operands[3];
            // find_user and find_group replace the typed name with the name they return, and the
            // duplicate check below compares that form.
            line = inv.operands[2] == "user" ? "user " + sec::find_user(r.server, p.realm, name)
                                             : "group " + sec::find_group(r.server, p.realm, name);
        }
        if (std::find(p.require.begin(), p.require.end(), line) != p.require.end())
            fail("path \"" + p.path + "\" already has the require line \"" + line + "\"");
        change(r, [&] { sec::add_require_line(r.server, p.path, line); });
        return;
    }
    // The exact line first; else one naming the user or group in another letter case.
    auto found = std::find(p.require.begin(), p.require.end(), line);
    // For example, a stored "user Alice" is still found and removed when "user alice" is asked
    // for, through same_name.
    if (found == p.require.end())
        found = std::find_if(p.require.begin(), p.require.end(),
                             [&](const std::string& l) { return sec::same_name(l, line); });
    if (found == p.require.end()) fail("path \"" + p.path + "\" has no require line \"" + line + "\"");
    // Removes only the first matching line; the rest of the list is written back in its order.
    p.require.erase(found);
    change(r, [&] { sec::rewrite_require_lines(r.server, p.path, p.require); });
}

// Checks --help first, then the command, and dispatches; it returns 0 only when output reached
// standard output.
int run(const std::vector<std::string>& args) {
    Invocation inv = parse(args);
    if (inv.help) {
        // Both "allow" and "deny" share the "allow" entry of COMMAND_HELP.
        if (inv.command == "deny") inv.command = "allow";
        auto help = COMMAND_HELP.find(inv.command);
        // --help wins over every other check: an unknown or empty command prints the general
        // usage, and the exit code is still 0.
        std::cout << (help == COMMAND_HELP.end() ? USAGE : help->second.c_str());
        return 0;
    }
    if (inv.command.empty()) usage_error("", "no command given");
    // Rejects --password-stdin with any command but "user"; cmd_user narrows it down further.
    if (inv.password_stdin && inv.command != "user")
        usage_error(inv.command, "--password-stdin belongs to \"user add\" and \"user passwd\"");
    if (inv.command == "realm")
        cmd_realm(inv);
    else if (inv.command == "user")
        cmd_user(inv);
    else if (inv.command == "group")
        cmd_group(inv);
    else if (inv.command == "member")
        cmd_member(inv);
    else if (inv.command == "path")
        cmd_path(inv);
    else if (inv.command == "order")
        cmd_order(inv);
    else if (inv.command == "allow" || inv.command == "deny")
        cmd_class(inv);
    else if (inv.command == "require")
        cmd_require(inv);
    else
        usage_error("", "unknown command \"" + inv.command + "\"");
    // A failed write to standard output, such as one onto a full disk, would otherwise be lost and
    // the exit code would be 0.
    std::cout.flush();
    if (!std::cout) fail("cannot write to standard output");
    return 0;
}

} // namespace

// Every failure ends in one line on standard error and exit code 1.
int main(int argc, char** argv) {
    try {
        // argv + 1 skips the program name.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& f) {
        // Each caught failure prints its message after the same "portico-admin: " prefix.
        std::cerr << "portico-admin: " << f.message << '\n';
    } catch (const sec::Refusal& e) {
        std::cerr << "portico-admin: " << e.what() << '\n';
    } catch (const CRegException& e) {
        std::cerr << "portico-admin: " << e.what() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "portico-admin: " << e.what() << '\n';
    }
    // Reached after any of the four catches; exceptions of other types are not caught here.
    return 1;
}
