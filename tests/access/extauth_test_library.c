/* extauth_test_library.c -- external authentication entries for the tests, built against tcb.h. */
#include <stdint.h>
#include <string.h>

#include "tcb.h"

int32_t accept_everyone(TCB* tcb) {
    (void)tcb;
    return 1;
}

/* Admits a client that sent the password "sesame"; refuses any other with its own status and text. */
int32_t accept_by_password(TCB* tcb) {
    if (strcmp(tcb->password, "sesame") == 0) return 1;
    tcb->status = 403;
    strcpy(tcb->work, "The gatekeeper does not know you");
    return 0;
}
