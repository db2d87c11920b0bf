// What a worker hosted in a thread of a client keeps for its end: its two
// pipe descriptors (the host made them; the worker closes them once it has
// answered, or when its thread ends before that).
#pragma once

// Remembers the calling thread's pipes.
void hosted_pipes_set(int write_pipe, int read_pipe);
// Closes the calling thread's pipes when still open.
void hosted_pipes_close();
