// What the loader engine needs of a transport: open, close, one command
// frame out, one reply frame in, and the byte trace.
#pragma once

#include "quobrix/quobrix.h"

namespace qbx::firmware {

class BslTransport {
public:
    virtual ~BslTransport() = default;
    // Status of opening (serial: a port name; USB: a parameter string).
    virtual int Open(const char *parameters) = 0;
    virtual int Close() = 0;
    // The send step: its result is the status the command sees first.
    virtual int Send(const BslFrame &frame) = 0;
    // The receive step into reply.
    virtual int Receive(BslFrame &reply) = 0;
    virtual void SetTrace(bool on) = 0;
    // The largest frame (code and payload) one send can carry.
    virtual int FrameCapacity() const = 0;
    // Whether the last receive brought no reply although it reported 0
    // (over USB a failed read only leaves its code in the reply's size).
    virtual bool LastReceiveFailed() const { return false; }
    // Whether the transport can carry the frames of a loader family.
    virtual bool Carries(int family) const {
        (void)family;
        return true;
    }
    // The host side of a baud-rate change.
    virtual void SetBaudRate(int) {}
};

}  // namespace qbx::firmware
