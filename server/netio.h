// netio.h -- buffered network I/O of one connection: lines and bodies in through the TCB's input
// buffer, output collected in its 8192-byte output buffer. Every routine raises Failure on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tcb.h"

namespace kestrel {

// Readies a zero-filled TCB for a connection on `socket`: empty buffers, no request yet, client host
// "<opening>", no content length, no bytes written.
void init_connection_buffers(TCB* tcb, int socket);

// The request head (request line and headers) must arrive within `milliseconds` of this call, in
// whatever pieces; 0 sets no bound beyond each read's own time-out. ngets fails like a timed-out
// receive once the time is up. end_request_head lifts the bound again (the body is read per read).
void begin_request_head(TCB* tcb, uint32_t milliseconds);
void end_request_head(TCB* tcb);

void nwrite(const void* data, size_t length, TCB* tcb); // appends; sends each full buffer; counts bytes_sent
void nputs(const char* text, TCB* tcb);                 // nwrite of a zero-terminated text
void nwritefp(TCB* tcb); // appends the rest of tcb->open_file; leaves the last partial buffer
long nflush(TCB* tcb);   // sends the buffered output and empties the buffer
long send_all(const void* data, size_t length, TCB* tcb);
void ngets(char* buffer, size_t size, TCB* tcb);       // one line without its line end
void nread(void* destination, size_t count, TCB* tcb); // exactly count body bytes
void nreadf(FILE* file, size_t count, TCB* tcb);       // exactly count body bytes into a file
void hex_dump(const void* data, size_t length, const char* title);

// Heap wrappers: an exhausted heap ends the transaction with 500 "Out of heap memory" (with a TCB) or
// raises Failure (without one).
void* alloc_or_fail(size_t size, TCB* tcb);
void* realloc_or_fail(void* block, size_t size, TCB* tcb);
char* strdup_or_fail(const char* text, TCB* tcb); // NULL for NULL

} // namespace kestrel
