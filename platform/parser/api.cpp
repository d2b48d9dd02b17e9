// api.cpp -- the calls a program makes to parse one page: handler, begin, streams, end.
//
// The state between HTMLParseBegin and HTMLParseEnd belongs to the calling thread, so two threads may
// each parse their own page at once.
#include "html_parser.h"

#include <cerrno>
#include <cstring>

namespace {

struct ParseState {
    HTMLErrorHandler handler = nullptr;
    std::string page; // the streams read so far, in text mode
};

thread_local ParseState state;

} // namespace

HTMLErrorHandler HTMLSetErrorHand(HTMLErrorHandler handler) {
    HTMLErrorHandler previous = state.handler;
    state.handler = handler;
    return previous;
}

void HTMLParseBegin() {
    state.page.clear();
}

int HTMLParseDo(FILE* file) {
    auto complain = [](const char* why) {
        if (!state.handler) return;
        char message[256];
        std::snprintf(message, sizeof message, "Cannot read the page: %s", why);
        HTMLError e{0, 'E', message};
        state.handler(&e);
    };
    if (!file) {
        complain(std::strerror(EBADF));
        return -1;
    }
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        state.page.append(chunk, got);
    if (std::ferror(file)) {
        complain(std::strerror(errno ? errno : EIO));
        return -1;
    }
    return 0;
}

HTMLBlock* HTMLParseEnd() {
    std::string page = portico::parser::normalize_line_ends(state.page);
    state.page.clear();
    state.page.shrink_to_fit();
    return portico::parser::build_tree(page, state.handler).release()->root();
}
