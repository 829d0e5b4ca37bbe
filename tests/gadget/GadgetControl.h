// The suites' side of qbx_gadget's control socket: one command a call, its
// answer back ("ok", "ok TEXT" or "error TEXT").
#pragma once

#include <string>

namespace qbx::gadget {

class GadgetControl {
public:
    // The socket named by QBX_GADGET_SOCKET.
    GadgetControl();
    ~GadgetControl();
    GadgetControl(const GadgetControl &) = delete;
    GadgetControl &operator=(const GadgetControl &) = delete;

    // Sends one command line and returns the answer line ("error ..." when
    // the server cannot be reached).
    std::string Send(const std::string &command);
    // The same, true when the answer begins with "ok".
    bool Ok(const std::string &command) { return Send(command).rfind("ok", 0) == 0; }

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace qbx::gadget
