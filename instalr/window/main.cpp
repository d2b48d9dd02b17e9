// main.cpp -- instalr: the setup wizard, or with options the unattended installation and the uninstall.
#include "cli.h"
#include "exceptions.h"
#include "messagebox.h"
#include "setup.h"
#include "setupwizard.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty())
        return instalr::run_command_line(args, std::cin, ::isatty(0) != 0, std::cout, std::cerr);

    portico::ui::Application app(argc, argv);
    portico::ui::set_app_title("Portico Setup");
    instalr::Environment env = instalr::current_environment();
    // Another user than root installs into the home directory, with a registry there.
    if (!env.root && !std::getenv("PORTICO_REGISTRY")) {
        env.registry = instalr::home_registry(env);
        ::setenv("PORTICO_REGISTRY", env.registry.c_str(), 1);
    }
    instalr::SetupWizard wizard(env, instalr::own_source());
    wizard.show();
    return app.exec();
}
