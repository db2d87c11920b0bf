// vakadm: registers an instance's listener as a service in the key store and
// starts, stops, queries and removes it through the service control.
//
//   vakadm register <service> -H <home> [-d <description>]
//   vakadm start    <service> [-H <home>] [-k]
//   vakadm stop     <service> [-t <seconds>]
//   vakadm status   <service>
//   vakadm delete   <service>
//
// The DBA password is read as one line from standard input (without echo on
// a terminal); it never comes from the command line. "register" keeps it
// scrambled in the instance's key (a 0600 file); "start" hands it to the
// listener on a pipe, or with -k lets the listener read the registered one.
#pragma once

// Exit statuses: 0 done (also: start of a running service, stop of a stopped
// one), 1 failure, 2 usage, 3 status of a service that does not run.
int vakadm_main(int argc, char** argv);
