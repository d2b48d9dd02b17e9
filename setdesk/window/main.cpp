// main.cpp -- setdesk, the server's configuration program.
#include "exceptions.h"
#include "setdesk_main.h"

int main(int argc, char** argv) {
    portico::ui::Application application(argc, argv);
    std::vector<std::string> words(argv + 1, argv + argc);
    return setdesk::run_setdesk(words);
}
