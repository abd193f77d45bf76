// The process's system log: openlog, syslog, vsyslog, setlogmask and closelog of <syslog.h>
// are this file's own (qo_syslog.cpp), so every call site of every program and of the shared
// libraries writes through it unchanged. What differs from the C library's:
//
// - a line the mask drops costs one atomic read; a kept one is formatted on the stack, its
//   header without printf and its time stamp made once a second, and sent with one send;
// - with LOG_PERROR each line reaches stderr in one write ("ident: text\n", "ident[pid]: "
//   with LOG_PID), as under run.sh, where stderr is the program's log file;
// - the syslog socket is qo::path("/dev/log"); while none answers, lines go only to stderr
//   and the socket is tried again at most once per kSyslogRetryMs (divided by QO_TIME_SCALE),
//   so a syslog daemon started later is found without a connect per line. A send that fails
//   on a connected socket (the daemon restarted) reconnects at once, as the C library does.
//
// The lines sent to the socket are the C library's ("<pri>Mmm dd hh:mm:ss ident: text").
#pragma once

namespace qo {

constexpr long kSyslogRetryMs = 5000;

// Links this file into every program that opens its log (qo::openLog calls it): the
// definitions above then take the place of the C library's.
void syslogLinked();

}  // namespace qo
