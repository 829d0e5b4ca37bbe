// qbx list and qbx info.
#include <cstdio>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

// Prints either a list of the adapters or a report on one of them, as text or, with the global
// json option, as JSON. The listing opens and closes each adapter itself, so one that cannot be
// opened still gets a row with the reason. The report instead holds an Adapter object for its
// whole run. The registration at the end only hands both functions to the parser as callbacks.
std::string TypeName(int type) {
    switch (type) {
    case 1:
        return "Quobrix";
    case 2:
        return "Vantorb";
    case 4:
        return "older firmware";
    default:
        return "unknown";
    }
}

struct Row {
    std::string serial, firmware, type, mode, state;
};

void List() {
    std::vector<std::string> serials = ListSerials();
    // A zero or negative result adds no rows, since the loop that uses this count then never runs.
    int loaders = qbxFindControllersBSL(2);
    std::vector<Row> rows;
    // The earlier setting is kept and put back after the loop, so the change covers just the opens
    // made for this listing.
    int previous = qbxSuppressFirmwareCheck(1);
    for (const std::string &serial : serials) {
        // These values describe an adapter not yet opened: the dashes stay if the open fails, and
        // "free" stays if it succeeds.
        Row row{serial, "-", "-", "running", "free"};
        int handle = qbxOpen(serial.c_str());
        if (handle > 0) {
            row.firmware = FirmwareText(handle);
            if (row.firmware.empty()) {
                row.firmware = "unknown";
            }
            row.type = TypeName(qbxStatus_GetControllerType(handle));
            qbxClose(handle);
        } else {
            // One status gets a wording of its own; other failures show the library's text.
            row.state = handle == ERR_OPEN_FAILED ? "held or no access" : StatusText(handle);
        }
        rows.push_back(row);
    }
    qbxSuppressFirmwareCheck(previous);
    for (int i = 0; i < loaders; ++i) {
        rows.push_back({"-", "-", "-", "loader", "waits for firmware (qbx fw recover)"});
    }
    if (Globals().json) {
        std::vector<std::string> items;
        for (const Row &r : rows) {
            // The dash is a placeholder for the table, so a loader row gets an empty serial in
            // JSON.
            items.push_back(JsonObject()
                                .Add("serial", r.serial == "-" ? std::string() : r.serial)
                                .Add("firmware", r.firmware)
                                .Add("controller", r.type)
                                .Add("mode", r.mode)
                                .Add("state", r.state)
                                .Str());
        }
        PrintLine(JsonArray(items));
        return;
    }
    if (rows.empty()) {
        PrintLine("no adapter found");
        std::fprintf(stderr, "qbx: %s\n", HeldAdapterNote().c_str());
        return;
    }
    // The widths pad but do not cut: "older firmware" has 14 characters in a column of 10 and
    // moves the rest of its row 4 places right. A line beyond 159 characters is cut by snprintf.
    char line[160];
    std::snprintf(line, sizeof line, "%-16s %-10s %-10s %-8s %s", "SERIAL", "FIRMWARE", "TYPE", "MODE", "STATE");
    PrintLine(line);
    for (const Row &r : rows) {
        std::snprintf(line, sizeof line, "%-16s %-10s %-10s %-8s %s", r.serial.c_str(), r.firmware.c_str(),
                      r.type.c_str(), r.mode.c_str(), r.state.c_str());
        PrintLine(line);
    }
}

void Info() {
    Adapter adapter;
    int h = adapter.Handle();
    std::string firmware = FirmwareText(h);
    if (firmware.empty()) {
        firmware = "unknown";
    }
    std::string type = TypeName(qbxStatus_GetControllerType(h));
    int revision = qbxStatus_GetBoardRevision(h);
    int power = qbxPower_ReadStatus(h);
    int errors[16] = {};
    int nErrors = qbxGetErrorList(h, errors, 16);
    char logPath[512] = {};
    qbxGetDebugLogPath(logPath, sizeof logPath);
    if (Globals().json) {
        std::vector<std::string> codes;
        for (int i = 0; i < nErrors; ++i) {
            codes.push_back(std::to_string(errors[i]));
        }
        JsonObject o;
        o.Add("serial", adapter.Serial()).Add("firmware", firmware).Add("controller", type);
        o.Add("board_revision", static_cast<long>(revision)).Add("power_status", static_cast<long>(power));
        // AddRaw inserts the array as JSON; Add would take the same text as a string value.
        o.AddRaw("errors", JsonArray(codes));
        PrintLine(o.Str());
        return;
    }
    PrintLine("serial:          " + adapter.Serial());
    PrintLine("firmware:        " + firmware);
    PrintLine("controller:      " + type);
    PrintLine("board revision:  " + (revision >= 0 ? std::to_string(revision) : StatusText(revision)));
    // Each bit is one supply or the fault: 5 (binary 0101) prints 3.3 V on, 5 V off, adjustable
    // on. A negative status has no usable bits, so the text report leaves the line out.
    if (power >= 0) {
        PrintLine(std::string("power:           3.3 V ") + ((power & 1) ? "on" : "off") + ", 5 V " +
                  ((power & 2) ? "on" : "off") + ", adjustable " + ((power & 4) ? "on" : "off") +
                  ((power & 8) ? ", fault" : ""));
    }
    std::string list = nErrors > 0 ? "" : "none";
    for (int i = 0; i < nErrors; ++i) {
        list += (i ? ", " : "") + std::to_string(errors[i]) + " (" + StatusText(errors[i]) + ")";
    }
    PrintLine("error list:      " + list);
}

}  // namespace

void AddDeviceCommands(Command app) {
    auto list = app.add_subcommand("list", "List the adapters: serial number, firmware, type, mode and state");
    list.footer("Example: qbx --virtual QB000001,QB000002 list");
    list.callback(List);
    auto info = app.add_subcommand("info", "Show what one adapter reports about itself");
    info.footer("Example: qbx --virtual QB000001 info");
    info.callback(Info);
}

}  // namespace qbx::tool
