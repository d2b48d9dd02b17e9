#!/bin/sh
# hello.sh -- a shell CGI program: shows the request it was given (variables, arguments, body).
esc() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }

printf 'Content-type: text/html\r\n\r\n'
echo "<HTML><HEAD><TITLE>Shell CGI</TITLE></HEAD><BODY>"
echo "<H1>Hello from the shell gateway</H1><PRE>"
for v in SERVER_SOFTWARE GATEWAY_INTERFACE SERVER_PROTOCOL REQUEST_METHOD SCRIPT_NAME PATH_INFO \
         PATH_TRANSLATED QUERY_STRING REMOTE_ADDR CONTENT_TYPE CONTENT_LENGTH; do
    eval "val=\${$v-}"
    printf '%s=%s\n' "$v" "$val" | esc
done
printf 'Arguments:' | esc
for a in "$@"; do printf ' [%s]' "$a" | esc; done
echo
if [ -n "${CONTENT_LENGTH-}" ]; then
    printf 'Body: '
    head -c "$CONTENT_LENGTH" | esc
    echo
fi
echo "</PRE></BODY></HTML>"
