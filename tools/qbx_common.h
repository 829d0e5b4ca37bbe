// Shared helpers of the qbx tool: adapter choice, errors and exit codes,
// JSON output, number and unit parsing, splitting of transfers, progress.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace qbx::tool {

// A command of the command line, with the few CLI11 operations the command
// families use, so that only qbx.cpp compiles the (large) parser library.
// Option operations (range, members, required, delimiter) apply to the
// option or argument added last.
class Command {
public:
    explicit Command(CLI::App *app) : app_(app) {}
    Command add_subcommand(const std::string &name, const std::string &help);
    Command &add_option(const std::string &name, std::string &into, const std::string &help);
    Command &add_option(const std::string &name, std::vector<std::string> &into, const std::string &help);
    Command &add_option(const std::string &name, int &into, const std::string &help);
    Command &add_option(const std::string &name, long &into, const std::string &help);
    Command &add_option(const std::string &name, double &into, const std::string &help);
    Command &add_option(const std::string &name, std::vector<int> &into, const std::string &help);
    Command &add_flag(const std::string &name, bool &into, const std::string &help);
    Command &range(long low, long high);
    // A number within [low, high] (not a NaN nor an infinity); lowOpen
    // leaves low itself out. The refusal names the accepted range.
    Command &within(double low, double high, bool lowOpen = false);
    Command &members(const std::vector<std::string> &allowed);
    Command &required();
    Command &delimiter(char separator);
    Command &footer(const std::string &text);
    Command &require_subcommand(int count);
    Command &callback(std::function<void()> action);

private:
    CLI::App *app_;
    CLI::Option *last_ = nullptr;
};

// Exit codes, as the i2c-tools have them.
constexpr int kExitOk = 0;
constexpr int kExitDevice = 1;  // the adapter, the bus or a device failed
constexpr int kExitUsage = 2;   // the command line is wrong

struct GlobalOptions {
    std::string device;       // -d SERIAL, else QBX_DEVICE
    std::string virtualSpec;  // --virtual, sets QBX_VIRTUAL for the run
    bool json = false;
    bool yes = false;
    bool log = false;
    // An I2C bus number as the i2c-tools take it: the adapter at that place
    // of the listing (with one adapter, any number); -1 when not given.
    int bus = -1;
};
GlobalOptions &Globals();

// A failure that ends the command: the message goes to standard error and
// the process exits with exitCode.
class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string &message) : std::runtime_error(message), exitCode_(exitCode) {}
    int ExitCode() const { return exitCode_; }

private:
    int exitCode_;
};

[[noreturn]] void UsageError(const std::string &message);
// The library's text of a status code.
std::string StatusText(int status);
// What the user can do about a status, or "" when nothing useful is known.
std::string StatusHint(int status);
// A negative status ends the command as a device error naming what failed,
// the status text and the hint; otherwise the status is returned.
int Check(int status, const std::string &what);

// Called once before any other library call: QBX_VIRTUAL from --virtual, the
// debug log off unless --log, questions of the library answered "no".
void PrepareLibrary();

// The adapter chosen by -d, QBX_DEVICE, or as the only one present; open for
// the life of the object.
class Adapter {
public:
    Adapter();
    ~Adapter();
    Adapter(const Adapter &) = delete;
    Adapter &operator=(const Adapter &) = delete;
    int Handle() const { return handle_; }
    const std::string &Serial() const { return serial_; }

private:
    int handle_ = 0;
    std::string serial_;
};

// Serial numbers of the adapters present (running, not open), in list order,
// each whole.
std::vector<std::string> ListSerials();
// The firmware version an open adapter runs ("a.b.c.d"; "" when unknown), and
// that of a listed adapter by serial number (opened for the question).
std::string FirmwareText(int handle);
std::string FirmwareOf(const std::string &serial);
// The firmware this library requires (and carries).
inline const char *RequiredFirmware() { return "2.6.3.0"; }
constexpr unsigned kRequiredFirmwareCode = 0x02060300;

// Programs that hold an adapter open ("/dev/hidraw3 by process 812
// (python3)"), where the system tells; and what to say about them when an
// adapter is missing.
std::vector<std::string> AdapterHolders();
std::string HeldAdapterNote();

// ---- GPIO pins 1 to 13 ----
constexpr int kGpioPins = 13;
using GpioPins = std::array<int, kGpioPins>;
GpioPins ReadGpioStates(int handle);                             // levels, 0 or 1
void WriteGpioStates(int handle, const GpioPins &levels);        // output levels
void WriteGpioFunctions(int handle, const GpioPins &functions);  // 0 in, 1 out, 2 pull-up, 3 pull-down

// ---- parsing ----
// A number within [low, high] ("" when it is), else what to say.
std::string OutsideRange(const std::string &text, double low, double high, bool lowOpen);
// Whether text is a bus number as the i2c-tools take it ("1", "i2c-1"), and
// which; a number that is one is taken by SetBus.
bool IsBusNumber(const std::string &text);
void SetBus(const std::string &text);
// An integer in C notation (0x.., 0.., decimal) within [low, high].
long ParseInt(const std::string &text, long low, long high, const std::string &what);
// A byte list from arguments such as "0x01 2 0x3" or "01:02:ff".
std::vector<uint8_t> ParseBytes(const std::vector<std::string> &args);
// The I2C speed code for a speed in kHz.
int I2cSpeedCode(int kHz);
int I2cSpeedKHz(int code);

struct UartSettings {
    int baud = 115200;
    int baudCode = 4;
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 1;
};
// "115200 8N1", "9600", "57600 7E2" and so on.
UartSettings ParseUartSettings(const std::string &text);
// Applies them with qbxUART_Control.
void ConfigureUart(int handle, const UartSettings &settings);

// ---- output ----
std::string JsonString(const std::string &text);
// A JSON object built field by field, in insertion order.
class JsonObject {
public:
    JsonObject &Add(const std::string &key, long value);
    JsonObject &Add(const std::string &key, const std::string &value);
    JsonObject &Add(const std::string &key, const char *value) { return Add(key, std::string(value)); }
    JsonObject &Add(const std::string &key, bool value);
    JsonObject &Add(const std::string &key, double value);
    JsonObject &AddRaw(const std::string &key, const std::string &json);
    JsonObject &Add(const std::string &key, const std::vector<uint8_t> &bytes);
    std::string Str() const { return "{" + body_ + "}"; }

private:
    JsonObject &Field(const std::string &key, const std::string &json);
    std::string body_;
};
std::string JsonArray(const std::vector<std::string> &items);
// Prints a line on standard output.
void PrintLine(const std::string &line);
std::string Hex(unsigned value, int digits);
std::string HexBytes(const std::vector<uint8_t> &bytes);

// ---- interaction ----
// Whether the user agrees to a write: yes with -y or off a terminal; on a
// terminal the question is asked on standard error.
bool Confirm(const std::string &question);
// Ends the command with exit code 1 when the user declines.
void ConfirmOrStop(const std::string &question);

// A progress bar on standard error while it is a terminal (nothing else).
class Progress {
public:
    Progress(std::string label, long total);
    ~Progress();
    void Update(long done);

private:
    std::string label_;
    long total_;
    bool shown_;
    long lastPercent_ = -1;
};

// Set by SIGINT and SIGTERM once InstallInterruptHandler ran.
void InstallInterruptHandler();
bool Interrupted();

// Calls step(offset, length) for consecutive pieces of at most limit items
// that add up to total.
void Split(size_t total, size_t limit, const std::function<void(size_t offset, size_t length)> &step);

// The SMBus packet error code (CRC-8, polynomial 0x07) of bytes.
uint8_t Pec(const std::vector<uint8_t> &bytes);

// ---- command families ----
void AddDeviceCommands(Command app);    // list, info
void AddI2cCommands(Command app);       // i2c
void AddSmbusCommands(Command app);     // smbus
void AddSpiCommands(Command app);       // spi
void AddUartCommands(Command app);      // uart
void AddGpioCommands(Command app);      // gpio
void AddAnalogCommands(Command app);    // adc, dac
void AddCaptureCommands(Command app);   // capture
void AddPowerCommands(Command app);     // power, pwm, count
void AddRffeCommands(Command app);      // rffe
void AddWireCommands(Command app);      // onewire, strobix
void AddMemoryCommands(Command app);    // mem
void AddFirmwareCommands(Command app);  // fw, monitor
void AddEepromCommands(Command app);    // eeprom
void AddSimCommands(Command app);       // sim

}  // namespace qbx::tool
