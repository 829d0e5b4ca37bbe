// qbx: the Quobrix adapter from the command line. A client of the public C
// interface like any other program.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "qbx_common.h"

namespace qbx::tool {

Command Command::add_subcommand(const std::string &name, const std::string &help) {
    return Command(app_->add_subcommand(name, help));
}
Command &Command::add_option(const std::string &name, std::string &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_option(const std::string &name, std::vector<std::string> &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_option(const std::string &name, int &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_option(const std::string &name, long &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_option(const std::string &name, double &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_option(const std::string &name, std::vector<int> &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_flag(const std::string &name, bool &into, const std::string &help) {
    last_ = app_->add_flag(name, into, help);
    return *this;
}
Command &Command::range(long low, long high) {
    last_->check(CLI::Range(low, high));
    return *this;
}
Command &Command::members(const std::vector<std::string> &allowed) {
    last_->check(CLI::IsMember(allowed));
    return *this;
}
Command &Command::required() {
    last_->required();
    return *this;
}
Command &Command::delimiter(char separator) {
    last_->delimiter(separator);
    return *this;
}
Command &Command::footer(const std::string &text) {
    app_->footer(text);
    return *this;
}
Command &Command::require_subcommand(int count) {
    app_->require_subcommand(count);
    return *this;
}
Command &Command::callback(std::function<void()> action) {
    app_->callback(std::move(action));
    return *this;
}

}  // namespace qbx::tool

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

    Command root(&app);
    for (auto add : {AddDeviceCommands, AddI2cCommands, AddSmbusCommands, AddSpiCommands, AddUartCommands,
                     AddGpioCommands, AddAnalogCommands, AddCaptureCommands, AddPowerCommands, AddRffeCommands,
                     AddWireCommands, AddMemoryCommands, AddFirmwareCommands}) {
        add(root);
    }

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
