// Descriptor housekeeping shared by the socket routines.
#ifndef BASELIB_SRC_SOCKET_DESCRIPTORS_H
#define BASELIB_SRC_SOCKET_DESCRIPTORS_H

namespace baselib::sockets {

// Callers read descriptor 0 as "no socket": a socket that lands there (its
// standard input was closed) is moved up. Returns the usable descriptor, or
// -1 with errno set (the original is then closed).
int avoidZero(int fd);

}  // namespace baselib::sockets

#endif
