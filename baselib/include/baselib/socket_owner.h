// Who holds a TCP socket on this machine: the socket's inode, asked of the
// kernel (sock_diag, else /proc/net/tcp), and the processes of our own user
// whose descriptors hold it.
#ifndef BASELIB_SOCKET_OWNER_H
#define BASELIB_SOCKET_OWNER_H

#include <netinet/in.h>
#include <stdint.h>

#include "baselib/export.h"

// The socket listening for IPv4 TCP on 127.0.0.1:port or on every address:
// 0 with its inode and its owner's user id, ENOENT when none listens, else
// an errno value.
KVO_API int KvoFindLoopbackListener(int port, uint64_t* inode, uint32_t* uid);
// The inode of the IPv4 TCP connection whose local end is local and remote
// end remote; 0 when there is none.
KVO_API uint64_t KvoTcpConnectionInode(const struct sockaddr_in* local, const struct sockaddr_in* remote);
// 1 when one of pid's descriptors is the socket of that inode, else 0.
KVO_API int KvoProcessHoldsSocket(uint32_t pid, uint64_t inode);
// The lowest pid of our own user that holds the socket; 0 when none does.
KVO_API uint32_t KvoFindSocketHolder(uint64_t inode);

#endif
