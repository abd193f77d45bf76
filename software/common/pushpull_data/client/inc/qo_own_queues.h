// The queues a program opened as its own (its receive queue, a session's queue), so that an
// orderly stop removes their names: a queue's memory counts against its user's budget for as
// long as its name exists, and a stopped program's name would hold it until the next start.
// A queue another process also holds (the same program started again) keeps its name, and
// so does every queue of a process that ends otherwise (killed, crashed).
#pragma once

#include <mqueue.h>

#include <string>

// Notes a queue opened as the caller's own under its full name (with the run-time prefix).
// A name noted again takes the newer descriptor.
void qo_own_queue_opened(const std::string& full_name, mqd_t queue);

// Removes the name of each noted queue that still names the queue noted and that no other
// process holds; how many were removed. Only system calls, no lock and no allocation: the
// orderly stop runs it, at times from a signal handler.
int qo_remove_own_queues();
