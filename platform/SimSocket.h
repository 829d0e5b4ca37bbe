// The shared simulator's socket: where it is, and the packets both sides
// exchange on it (a Unix socket of type SOCK_SEQPACKET, so that one packet
// is one message: a line of text or one HID report).
//
// The protocol. A client connects and sends one text packet naming what the
// connection is for; the simulator answers with a text packet starting with
// "OK" or "ERR" (the rest is the reason), except where said:
//
//   LIST                    one packet: a line per adapter on the bus (DeviceLine)
//   WATCH                   one packet with the adapters on the bus (a DeviceLine
//                           each, after "ARRIVE\t"), then a packet per arrival
//                           ("ARRIVE\t" line) or removal ("REMOVE\t" line)
//   OPEN KEY                holds the adapter: "OK ID", or "ERR in use by process
//                           N" / "ERR not found". Then each packet from the client
//                           is an output report ([int32 time limit in ms][report]),
//                           answered by [int32 result][uint8 still on the bus]
//                           (HostSession::Write's result). Closing the connection
//                           lets the adapter go.
//   REPORTS ID              "OK", then the input reports of that open adapter, a
//                           packet each at its frame time; the connection ends when
//                           the adapter leaves the bus or is let go.
//   STATUS, STOP, PLUG KEY, UNPLUG KEY, RESTART KEY, FAULT KEY KIND [COUNT [ARG]]
//                           control: the answer's text is for people.
//
// Integers are in the host's byte order: both ends run on one machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace qbx::platform::sim {

// The socket a process uses: QBX_SIM when set (empty: no simulator at all),
// else "quobrix/sim.sock" under XDG_RUNTIME_DIR, else under
// /tmp/quobrix-UID.
std::string SocketPath();
// The folder of the default socket, which the simulator may make (mode
// 0700); a QBX_SIM path's folder is the user's own business.
bool IsDefaultFolder(const std::string &socketPath);
// Makes the socket's folder when it is the default one, and checks that it
// belongs to this user and nobody else can write to it. false and the reason
// otherwise.
bool PrepareFolder(const std::string &socketPath, Error &error);
// The log and lock files beside a socket: "X.sock" gives "X.log", "X.lock".
std::string CompanionPath(const std::string &socketPath, const char *suffix);

// A connected socket, or -1 with the reason (no simulator: ENOENT, a socket
// file with nobody behind it: ECONNREFUSED).
int Connect(const std::string &path, Error &error);
bool SendPacket(int fd, const void *data, size_t length);
bool SendText(int fd, const std::string &text);
// Receives one packet: its length (an empty packet is 0 too), kClosed when
// the peer has gone, kTimedOut after timeoutMs (below 0: no limit), kFailed
// on another error.
constexpr int kClosed = -1;
constexpr int kTimedOut = -2;
constexpr int kFailed = -3;
int ReceivePacket(int fd, std::vector<uint8_t> &packet, int timeoutMs);
// The same as text; false unless a packet came.
bool ReceiveText(int fd, std::string &text, int timeoutMs);
// Sends a request and receives its answer, on a new connection that is closed
// again. false with the reason when there was no answer.
bool Request(const std::string &path, const std::string &request, std::string &answer, int timeoutMs, Error &error);

// One adapter on the simulator's bus, as a line of tab-separated fields.
struct DeviceLine {
    std::string key;  // the device node: its own serial number (whatever it shows) and its stay on the bus
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool hasSerialNumber = false;
    std::string serialNumber;
    std::string product;
    long holder = 0;  // the process that holds it, 0: nobody
};
std::string FormatDeviceLine(const DeviceLine &device);
bool ParseDeviceLine(const std::string &line, DeviceLine &device);
// Text that can stand in a field: no tab, line end or other control byte.
bool FitsField(const std::string &text);

}  // namespace qbx::platform::sim
