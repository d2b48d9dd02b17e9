/* tcb.h -- the thread control block: one connection of kestrel32 and the whole state of its transaction.
 *
 * A TCB is at once the entry in the list of active connections and the record of the one transaction
 * that the connection runs. External libraries (the external logger, ExtLogEntry, and the external
 * authentication library, ExtAuthEntry) receive its address, so this header is plain C and its layout is
 * an interface: fields keep their order and buffer sizes; pointers are native; the offsets below are
 * checked at compile time so that a library built against this header agrees with the server.
 *
 * An external entry point is declared as:
 *     extern "C" int32_t entry(TCB* tcb);
 *
 * Ownership: the connection thread owns the TCB from admission to its removal, and frees it then.
 * Heap texts (client_name, client_address, client_host unless it points at a
 * constant, remote_identity, extra header names and values) belong to the TCB and are freed with it.
 * Text buffers hold zero-terminated 8-bit text.
 */
#ifndef KESTREL_TCB_H
#define KESTREL_TCB_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TCB_LINE_SIZE = 1024,   /* line buffer */
    TCB_NETBUF_SIZE = 8192, /* output and input buffers, request fields */
    TCB_FIELD_SIZE = 1024,  /* header fields */
    TCB_DATE_SIZE = 64,     /* last modified, if modified since, status text */
    TCB_MAX_EXTRA_HEADERS = 100,
    TCB_CGI_FILES = 5,
};

typedef struct TCB_HEADER {
    char* name;  /* heap copy, owned by the TCB */
    char* value; /* heap copy without leading white space, owned by the TCB */
} TCB_HEADER;

typedef struct TCB {
    /* Connection (listener) ------------------------------------------------------------------------ */
    struct TCB* next;          /* connection list link, newest first, under the list lock */
    char line[TCB_LINE_SIZE];  /* scratch line for formatting header and page lines */
    int32_t socket;            /* the connection's socket, -1 once closed */
    pthread_t thread;          /* the connection thread */
    uint32_t thread_id;        /* its kernel thread ID, shown in traces */
    void* child_exit_event;    /* auto-reset event set by CTL_CHILD_EXIT (server-private object) */
    int32_t child_process;     /* pid (and process group) of a running CGI child, 0 otherwise */
    int32_t child_thread;      /* always 0 on this platform: a child has no separate thread handle */
    int32_t name_lookup_error; /* resolver error of the client name look-up, 0 if none */

    /* Output buffer: out_ptr is the next free byte; out_left = TCB_NETBUF_SIZE - (out_ptr - out_buf). */
    char out_buf[TCB_NETBUF_SIZE];
    char* out_ptr;
    uint16_t out_left;

    FILE* open_file; /* file being sent or read, closed by the clean-up */

    /* Input buffer. Invariant: in_buf <= in_read <= in_write <= in_buf + 8191, *in_write == 0,
     * in_left == TCB_NETBUF_SIZE - (in_write - in_buf). */
    char in_buf[TCB_NETBUF_SIZE + 4];
    char* in_write; /* end of received data, always followed by a zero byte */
    int32_t in_left;
    char* in_read; /* first byte not yet consumed */

    /* Transaction ---------------------------------------------------------------------------------- */
    int32_t simple_request;             /* nonzero for an HTTP/0.9 request: no response header is sent */
    int32_t head_request;               /* nonzero for HEAD: no response body is sent */
    char* client_name;                  /* resolved host name (lower case) or NULL */
    char* client_address;               /* dotted address text or NULL */
    const char* client_host;            /* what logs and pages show: name, else address, "<opening>" until
                                           known, "Unknown Client (error)" when the peer is unknown */
    char* remote_identity;              /* access log identity; NULL ("-") unless an extension sets it */
    int32_t access_result;              /* nonzero when the access check allowed the target */
    const char* server_name;            /* MultiHome host name or the configured server name */
    const char* url_prefix;             /* MultiHome URL prefix, NULL without MultiHome */
    int32_t mapped_depth;               /* number of "/" in the local path of the alias that mapped the URL */
    const char* auth_type;              /* set by the access check ("Basic"), NULL when none */
    const char* realm;                  /* set by the access check, NULL when none */
    char request_line[TCB_NETBUF_SIZE]; /* the request line as received */
    char accept[TCB_NETBUF_SIZE];       /* all Accept values joined with ", " */
    char url_path[TCB_NETBUF_SIZE]; /* decoded request path; later prefixed and replaced by the local path */
    char authorization[TCB_FIELD_SIZE];
    char user_name[TCB_FIELD_SIZE]; /* decoded from Authorization; shown in the access log */
    char password[TCB_FIELD_SIZE];
    int32_t content_length;            /* request Content-length, -1 when absent; then the response length */
    char content_type[TCB_FIELD_SIZE]; /* request Content-type (first word); then the response type */
    char content_encoding[TCB_FIELD_SIZE];           /* response only */
    char location[TCB_FIELD_SIZE];                   /* response only */
    char last_modified[TCB_DATE_SIZE];               /* response only */
    char if_modified_since[TCB_DATE_SIZE];           /* request If-Modified-Since */
    char referer[TCB_FIELD_SIZE];                    /* request Referer: first word, cut at "?", %-decoded */
    char from[TCB_FIELD_SIZE];                       /* request From */
    int32_t extra_header_count;                      /* at most TCB_MAX_EXTRA_HEADERS */
    TCB_HEADER extra_headers[TCB_MAX_EXTRA_HEADERS]; /* other request headers, in arrival order */
    char cgi_files[TCB_CGI_FILES][TCB_FIELD_SIZE];   /* CGI temporary file names */
    char status_text[TCB_DATE_SIZE];                 /* status text set by a CGI program, empty when none */
    int32_t status;                                  /* response status code for the access log */
    int32_t bytes_sent;                              /* body bytes sent, -1 when no body was sent ("-") */
    uint16_t cgi_file_sequence;
    int32_t log_this;           /* nonzero once the transaction is to be written to the access log */
    char work[TCB_NETBUF_SIZE]; /* the request line while parsed; then a work area. An external
                                   authentication entry that refuses a client sets status and leaves
                                   the text of its error page here */

    /* Connection, continued ------------------------------------------------------------------------ */
    uint32_t start_tick;      /* milliseconds (monotonic) when the connection was admitted */
    int32_t priority_dropped; /* set once the thread's priority was lowered for age */
    /* Fields below were added after the layout above was published; libraries built against the
     * older header never see them. */
    int64_t head_deadline_ms; /* monotonic milliseconds by which the request head (request line and
                                 headers) must have arrived; 0 while no head is being read */
    char peer_address[48];    /* the client's address as accepted: the key of MaxConnectsPerHost;
                                 empty when unknown (then no per-host limit applies) */
} TCB;

/* The layout that external libraries are built against (x86-64, LP64). */
#if defined(__x86_64__)
#ifdef __cplusplus
#define TCB_ASSERT_OFFSET(f, o) static_assert(offsetof(TCB, f) == (o), "TCB layout changed: " #f)
#else
#define TCB_ASSERT_OFFSET(f, o) _Static_assert(offsetof(TCB, f) == (o), "TCB layout changed: " #f)
#endif
TCB_ASSERT_OFFSET(line, 8);
TCB_ASSERT_OFFSET(socket, 1032);
TCB_ASSERT_OFFSET(out_buf, 1076);
TCB_ASSERT_OFFSET(open_file, 9288);
TCB_ASSERT_OFFSET(in_buf, 9296);
TCB_ASSERT_OFFSET(simple_request, 17520);
TCB_ASSERT_OFFSET(client_host, 17544);
TCB_ASSERT_OFFSET(remote_identity, 17552);
TCB_ASSERT_OFFSET(server_name, 17568);
TCB_ASSERT_OFFSET(request_line, 17608);
TCB_ASSERT_OFFSET(url_path, 33992);
TCB_ASSERT_OFFSET(user_name, 43208);
TCB_ASSERT_OFFSET(password, 44232);
TCB_ASSERT_OFFSET(content_length, 45256);
TCB_ASSERT_OFFSET(extra_header_count, 50508);
TCB_ASSERT_OFFSET(cgi_files, 52112);
TCB_ASSERT_OFFSET(status, 57296);
TCB_ASSERT_OFFSET(bytes_sent, 57300);
TCB_ASSERT_OFFSET(log_this, 57308);
TCB_ASSERT_OFFSET(work, 57312);
TCB_ASSERT_OFFSET(start_tick, 65504);
TCB_ASSERT_OFFSET(head_deadline_ms, 65512);
#undef TCB_ASSERT_OFFSET
#endif

#ifdef __cplusplus
}
#endif

#endif /* KESTREL_TCB_H */
