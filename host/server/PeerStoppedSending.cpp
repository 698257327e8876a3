/*
 * Asks the kernel, over a netlink socket, for the TCP state of a connection's other end.
 * PeerStoppedSending reads both addresses of the descriptor, EndOf reduces each to family, address
 * and port, and PeerState looks up the socket that has these ends swapped. The state found decides
 * the result, and a lookup that fails gives false. Nothing is kept between calls.
 */
#include "host/server/PeerStoppedSending.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

namespace {

// A socket address narrowed to the family that reaches the peer: an
// IPv4-mapped address of a dual-stack socket is looked up as IPv4.
struct TEnd {
    sa_family_t Family = AF_UNSPEC;
    // In network byte order, as the query takes it. IPv4 fills only the first word; the others
    // stay zero.
    __be32 Address[4] = {};
    __be16 Port = 0;
};

TEnd EndOf(const sockaddr_storage& address)
{
    TEnd end;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        end.Family = AF_INET;
        end.Address[0] = v4.sin_addr.s_addr;
        end.Port = v4.sin_port;
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        end.Port = v6.sin6_port;
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            end.Family = AF_INET;
            std::memcpy(&end.Address[0], &v6.sin6_addr.s6_addr[12], 4);
        } else {
            end.Family = AF_INET6;
            std::memcpy(end.Address, &v6.sin6_addr, 16);
        }
    }
    // A family other than these two leaves AF_UNSPEC, which PeerStoppedSending turns down.
    return end;
}

// The peer's TCP state, or -1 when it is not found here.
int PeerState(const TEnd& peer, const TEnd& own)
{
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) return -1;
    struct {
        nlmsghdr Header;
        inet_diag_req_v2 Request;
    } query{};
    query.Header.nlmsg_len = sizeof query;
    query.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP this asks for the one socket with exactly these ends, so a single recv is
    // enough.
    query.Header.nlmsg_flags = NLM_F_REQUEST;
    query.Request.sdiag_family = peer.Family;
    query.Request.sdiag_protocol = IPPROTO_TCP;
    query.Request.idiag_states = ~0U;
    // Seen from the peer: its own end is the source.
    query.Request.id.idiag_sport = peer.Port;
    query.Request.id.idiag_dport = own.Port;
    std::memcpy(query.Request.id.idiag_src, peer.Address, sizeof peer.Address);
    std::memcpy(query.Request.id.idiag_dst, own.Address, sizeof own.Address);
    // The peer's cookie is not known here, so the addresses and ports alone identify it.
    query.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    int state = -1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        == sizeof query) {
        // The system answers within the send; an error (none found) is an
        // nlmsgerr.
        alignas(nlmsghdr) char answer[1024];
        // MSG_DONTWAIT keeps the caller from blocking: with no answer queued, n is -1 and state
        // stays -1.
        const ssize_t n = ::recv(netlink, answer, sizeof answer, MSG_DONTWAIT);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        // The type and length are checked before the payload is read, so an nlmsgerr also leaves
        // -1.
        if (n > 0 && NLMSG_OK(header, static_cast<size_t>(n)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            state = message->idiag_state;
        }
    }
    ::close(netlink);
    return state;
}

}  // namespace

bool PeerStoppedSending(int descriptor)
{
    sockaddr_storage ownAddress{}, peerAddress{};
    socklen_t ownLength = sizeof ownAddress, peerLength = sizeof peerAddress;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&ownAddress), &ownLength) != 0
        || ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0)
        return false;
    const TEnd own = EndOf(ownAddress);
    const TEnd peer = EndOf(peerAddress);
    // Compared after narrowing, so two IPv4-mapped ends of a dual-stack socket match as AF_INET.
    if (peer.Family == AF_UNSPEC || peer.Family != own.Family) return false;
    switch (PeerState(peer, own)) {
        case TCP_FIN_WAIT1:
        case TCP_FIN_WAIT2:
        case TCP_CLOSING:
        case TCP_TIME_WAIT:
        case TCP_CLOSE:
            return true;
        // Takes in -1 (not found) as well as TCP_ESTABLISHED and TCP_CLOSE_WAIT, in which the peer
        // may still send.
        default:
            return false;
    }
}
