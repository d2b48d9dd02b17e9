// stats.h -- the statistics page "/~stats" and the POST-only control URLs.
#pragma once

#include "tcb.h"

namespace kestrel {

void send_statistics(TCB* tcb);
void special_function(const char* path,
                      TCB* tcb); // "/~cycle-acc", "/~cycle-err", "/~cycle-both", "/~zero-ctrs"

} // namespace kestrel
