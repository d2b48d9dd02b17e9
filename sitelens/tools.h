// tools.h -- starting the suite's other programs from the viewer: which program, which command line,
// which directory, and ending the instance started last when a tool is started again.
//
// No window code: the viewer's windows call these, and tests drive them alone.
#pragma once

#include "registry.h"
#include "siteconfig.h"
#include "sitenode.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace portico::sitelens {

// The programs the viewer starts; each keeps the process of its last start.
enum class Tool { Browser, Index, Admin, Spotdraw, Stats, Wizard };

// The viewer's value naming a tool's command ("BrowserCommand", "IndexCommand", ...; "" for Wizard).
std::string_view tool_value_name(Tool tool);
// The command used when the value is missing ("xdg-open" for the browser, "wordsift.exe", ...).
std::string_view tool_default(Tool tool);

// The tool's command from the viewer's key below `local_root`, or its default.
std::string tool_command(const registry::Key& local_root, Tool tool);

// Splits a command line at white space; double quotes group words ("a b" is one word).
std::vector<std::string> split_command(std::string_view command);

// Finds a program: a name with a "/" is taken relative to `cwd` (or as it stands when absolute);
// a bare name is looked for in each of `dirs`, then on PATH. A name ending in ".exe" that is not
// found is looked for again without it. "" when nothing executable is found.
std::string find_program(std::string_view name, std::string_view cwd, const std::vector<std::string>& dirs);

// The argument vector of a Tools menu start: the command's words, then "-r" and the machine name
// when the viewer works on a remote registry.
std::vector<std::string> tool_arguments(std::string_view command, std::string_view machine);

// The image map editor started for an image map node: the command's words, "-r" and the machine
// when remote, then the map's name.
std::vector<std::string> map_editor_arguments(std::string_view command, std::string_view machine,
                                              std::string_view map_name);

// The wizard's CommandLine with `path` in place of its "%s" (the first one; "%%" is a "%"), split
// into words; with a remote registry "-r" and the machine come right after the program.
std::vector<std::string> wizard_arguments(std::string_view command_line, std::string_view path,
                                          std::string_view machine);

// The URL Browser Preview passes: the node's full URL, a local node's host written "localhost".
std::string preview_url(const SiteNode& node);

// The shell's "edit" verb for a file: $VISUAL, else $EDITOR, with the file as its last word; a
// terminal editor (vi, vim, nano, ...) runs in x-terminal-emulator. Empty when neither is set.
std::vector<std::string> edit_arguments(std::string_view path);
// The shell's "open" verb: xdg-open and the file.
std::vector<std::string> open_arguments(std::string_view path);

// The directory tools run in: ServerRoot's "admin" when it exists, else ServerRoot, else "".
std::string admin_directory(const ServerSettings& server);

// One wizard for a MIME type, from the viewer's `Wizards` key.
struct Wizard {
    std::string name;
    std::string description; // "None" when it has none
    std::string command_line;
};
std::vector<Wizard> wizards_for(const registry::Key& local_root, std::string_view mime_type);

// Starts programs and remembers the last process of each tool.
class Launcher {
  public:
    Launcher() = default;
    ~Launcher(); // reaps what has ended; running tools are left running
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Ends the tool's previous instance if it still runs, then starts `args` (args[0] is the program,
    // found through find_program with `dirs`) in `cwd`. False (and nothing started) when the program
    // cannot be found or started.
    bool start(Tool tool, std::vector<std::string> args, const std::string& cwd,
               const std::vector<std::string>& dirs = {});
    // Starts a program that is not a remembered tool (an editor, xdg-open).
    bool start_detached(std::vector<std::string> args, const std::string& cwd);

    bool running(Tool tool);
    pid_t pid(Tool tool) const;
    void end(Tool tool); // SIGTERM, then SIGKILL when it has not ended within two seconds

  private:
    void reap_ended(); // collects the detached programs that have ended
    std::map<Tool, pid_t> last_;
    std::vector<pid_t> detached_;
};

} // namespace portico::sitelens
