// qbx fw and qbx monitor.
#include "qbx_common.h"

namespace qbx::tool {

void AddFirmwareCommands(CLI::App &app) {
    auto *fw = app.add_subcommand("fw", "Firmware: status, update, recover, read, bsl");
    static std::vector<std::string> ignored;
    fw->add_option("args", ignored, "status | update [FILE] | recover | read ADDR LEN -o FILE | bsl ...");
    fw->callback([] { throw ToolError(kExitDevice, "qbx fw is not available in this build yet"); });
    auto *monitor = app.add_subcommand("monitor", "Print adapter arrivals and removals as they happen");
    monitor->callback([] { throw ToolError(kExitDevice, "qbx monitor is not available in this build yet"); });
}

}  // namespace qbx::tool
