#pragma once
// Whether a connection's peer, a socket of this machine, has shut down its
// sending side. Its FIN travels behind everything it sent before: while the
// server leaves that unread, the close cannot reach the server's own socket,
// but the peer's socket already shows it (FIN-WAIT-1 and after). The peer is
// looked up in the system's socket table by the connection's addresses and
// ports (sock_diag). A peer on another machine, or one that cannot be looked
// up, counts as still sending.
bool PeerStoppedSending(int descriptor);
