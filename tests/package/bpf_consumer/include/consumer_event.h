/* The record both objects send, as the host reads it. */
#ifndef CONSUMER_EVENT_H
#define CONSUMER_EVENT_H

struct consumer_event {
    unsigned int tgid;
    unsigned int parent_tgid; /* read through task->real_parent: CO-RE */
};

#endif
