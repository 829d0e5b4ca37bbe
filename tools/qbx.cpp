// qbx: the Quobrix adapter from the command line. A client of the public C
// interface like any other program.
#include <cstdio>
#include <iostream>

#include "qbx_common.h"

using namespace qbx::tool;

int main(int argc, char **argv) {
    CLI::App app{"qbx: I2C, SMBus, SPI, UART, GPIO, ADC and more through a Quobrix adapter.", "qbx"};
    app.footer(
        "Examples (no hardware needed with --virtual):\n"
        "  qbx --virtual QB000001 list\n"
        "  qbx --virtual QB000001 i2c detect\n"
        "  qbx --virtual QB000001 i2c dump 0x50\n"
        "Adapter choice: -d SERIAL, else QBX_DEVICE, else the only adapter present.\n"
        "Exit status: 0 success, 1 device or bus error, 2 wrong command line.");
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions &g = Globals();
    app.add_option("-d,--device", g.device, "Serial number of the adapter (else QBX_DEVICE)");
    app.add_option("--virtual", g.virtualSpec,
                   "Virtual adapters for this run, as QBX_VIRTUAL takes them (e.g. QB000001,QB000002)");
    app.add_flag("--json", g.json, "Print results as JSON");
    app.add_flag("-y,--yes", g.yes, "Do not ask before writing");
    app.add_flag("--log", g.log, "Keep the library's debug log on");

    AddDeviceCommands(app);
    AddI2cCommands(app);
    AddSmbusCommands(app);
    AddSpiCommands(app);
    AddUartCommands(app);
    AddGpioCommands(app);
    AddAnalogCommands(app);
    AddCaptureCommands(app);
    AddPowerCommands(app);
    AddRffeCommands(app);
    AddWireCommands(app);
    AddMemoryCommands(app);
    AddFirmwareCommands(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    } catch (const ToolError &e) {
        std::cout.flush();
        std::fprintf(stderr, "qbx: %s\n", e.what());
        return e.ExitCode();
    }
    std::cout.flush();
    return kExitOk;
}
