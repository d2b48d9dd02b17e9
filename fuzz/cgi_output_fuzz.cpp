// cgi_output_fuzz.cpp -- libFuzzer target: any bytes as a CGI program's output file, through the
// header parser and the response it leads to (document, redirect, local document, non-parsed header).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cgi/cgi_internal.h"
#include "fuzz_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrel::fuzz::ensure_server();
    static const std::string output_path = "temp/fuzz-cgi.out";
    std::FILE* f = std::fopen(output_path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    kestrel::cgi::CgiRequest req;
    req.method = "GET";
    req.script = "cgi-bin/script";
    req.script_url = "/cgi-bin/script";
    req.kind = kestrel::MAP_SHELL_CGI;
    kestrel::fuzz::run_on_connection("", [&](TCB* tcb) {
        std::snprintf(tcb->cgi_files[kestrel::cgi::CGI_OUTPUT], TCB_FIELD_SIZE, "%s", output_path.c_str());
        std::snprintf(tcb->request_line, sizeof tcb->request_line, "GET /cgi-bin/script HTTP/1.0");
        kestrel::cgi::send_cgi_output(req, tcb);
    });
    return 0;
}
