/*
 * Gives the qbx commands their common ground: choosing and opening an adapter, parsing arguments,
 * printing text and JSON, showing progress and noticing interrupts. Failures travel as ToolError
 * exceptions, thrown by UsageError for bad input and by Check for negative library results, so
 * callers use returned values without testing them. An Adapter lists the serial numbers, picks
 * one, opens it and closes it on destruction. Listing first runs PrepareLibrary, which acts only
 * once, so the global options have to be set before then.
 */
#include "qbx_common.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "qbx_output.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

// A signal handler may portably write only an object of this kind. Nothing resets it, so once set
// it ends every later loop that polls Interrupted.
volatile std::sig_atomic_t interrupted = 0;
std::string firmwareQuestion;  // the library's last firmware question, declined

// Answers the library's prompts at once, so none of them waits for a user. The text of a firmware
// question is kept, because the Adapter constructor quotes it in its error.
int QBX_CALL DeclineEverything(void *, const char *title, const char *text, int buttons) {
    if (title && std::strstr(title, "Firmware")) {
        firmwareQuestion = text ? text : "";
    }
    return buttons == QBX_PROMPT_YESNO ? QBX_ANSWER_NO : QBX_ANSWER_CANCEL;
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Each entry brings its own line break in front, so the result can follow a message directly.
std::string Listing(const std::vector<std::string> &serials) {
    std::string out;
    for (const auto &s : serials) {
        out += "\n  " + s;
    }
    return out;
}

// Pairs of adapter code and kHz, searched from either side by I2cSpeedCode and I2cSpeedKHz.
constexpr int kSpeeds[][2] = {{0, 100}, {1, 400}, {2, 1000}, {3, 10}};
// The position is the code sent to the adapter, 0 for 9600 and 6 for 300, so the order must stay
// as it is.
constexpr int kBauds[] = {9600, 19200, 38400, 57600, 115200, 230400, 300, 320, 600, 1200, 2400, 4800};

}  // namespace

GlobalOptions &Globals() {
    static GlobalOptions options;
    return options;
}

// Never returns, which lets callers leave out a return after it.
void UsageError(const std::string &message) { throw ToolError(kExitUsage, message); }

std::string StatusText(int status) {
    char text[128] = {};
    qbxStatus_GetText(status, text, sizeof text);
    return text;
}

// Returns an empty text for a status without advice, and Check then leaves the hint out.
std::string StatusHint(int status) {
    switch (status) {
    case ERR_OPEN_FAILED:
    case ERR_DEVICE_NOT_FOUND:
        return "If the adapter is plugged in, your user may lack access to it: install the udev rule\n"
               "  sudo cp /usr/lib/udev/rules.d/70-quobrix.rules /etc/udev/rules.d/  (or from packaging/)\n"
               "  sudo udevadm control --reload && sudo udevadm trigger\n"
               "and log in again (or join the plugdev group); another program may also hold it.";
    case ERR_I2C_ADR_NAK:
        return "No device acknowledged the address: check the address and the wiring (qbx i2c detect).";
    case ERR_I2C_DATA_NAK:
        return "The device refused a byte: check the register, the length and the PEC setting.";
    case ERR_I2C_NO_PULLUP_POWER:
        return "The bus has no pull-ups: switch them on (--pullups on) or fit external ones.";
    case ERR_DATA_CRC_FAILED:
        return "The PEC of the reply is wrong: the device does not use PEC, or the bus is noisy.";
    case ERR_UNIMPLEMENTED_FUNCTION:
    case ERR_UNSUPPORTED_FIRMWARE:
        return "The adapter's firmware is too old for this: run qbx fw update.";
    case ERR_RECEIVE_BUFFER_EMPTY:
    case ERR_RECEIVE_TIMEOUT:
    case ERR_TIMEOUT:
        return "The adapter did not answer in time: unplug it and plug it in again if this repeats.";
    default:
        return "";
    }
}

// Only negative values are failures. Zero and positive results are handed back, so calls that
// return a count or a handle can be wrapped directly.
int Check(int status, const std::string &what) {
    if (status >= 0) {
        return status;
    }
    std::string message = what + ": " + StatusText(status) + " (" + std::to_string(status) + ")";
    std::string hint = StatusHint(status);
    if (!hint.empty()) {
        message += "\n" + hint;
    }
    throw ToolError(kExitDevice, message);
}

void PrepareLibrary() {
    static bool done = false;
    if (done) {
        return;
    }
    // Set before the work, so options changed after the first call have no effect here.
    done = true;
    const GlobalOptions &g = Globals();
    if (!g.virtualSpec.empty()) {
        setenv("QBX_VIRTUAL", g.virtualSpec.c_str(), 1);
    }
    if (!g.log) {
        // Suppressed rather than switched off: the switch would be written
        // to the tool's settings file on its first run.
        qbxSuppressDebugLogging(1);
    }
    qbxPrompt_SetHandler(DeclineEverything, nullptr);
}

namespace {

// The whole serial number of a listed adapter (qbxGetSerialNumber cuts one of
// 40 characters to 39).
std::string SerialAt(int index) {
    // A failed read gives an empty string, which ListSerials takes as a sign to skip the adapter.
    char serial[64] = {};
    return qbxGetSerialNumberEx(index, serial, sizeof serial) >= 0 ? std::string(serial) : std::string();
}

}  // namespace

// Adapters whose serial number cannot be read are left out, so a position in this list, which is
// also the bus number, can differ from the library's index.
std::vector<std::string> ListSerials() {
    PrepareLibrary();
    int n = Check(qbxFindControllers(), "listing adapters");
    std::vector<std::string> serials;
    for (int i = 0; i < n; ++i) {
        std::string serial = SerialAt(i);
        if (!serial.empty()) {
            serials.push_back(serial);
        }
    }
    return serials;
}

std::string FirmwareText(int handle) {
    char v[8] = {};
    // Anything but exactly four bytes counts as unknown and gives an empty text.
    if (qbxFirmwareVersion_Read(handle, v, sizeof v) != 4) {
        return "";
    }
    char text[32];
    // The casts keep bytes above 127 positive; where char is signed, 200 would otherwise print as
    // 4294967240.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned char>(v[0]),
                  static_cast<unsigned char>(v[1]), static_cast<unsigned char>(v[2]),
                  static_cast<unsigned char>(v[3]));
    return text;
}

// Opens the adapter with the library's firmware check suppressed, so that one with an unsuitable
// version can still be asked for it. The previous setting is put back whether or not the open
// succeeds, and a failed open gives an empty text.
std::string FirmwareOf(const std::string &serial) {
    std::string found;
    int previous = qbxSuppressFirmwareCheck(1);
    int h = qbxOpen(serial.c_str());
    if (h > 0) {
        found = FirmwareText(h);
        qbxClose(h);
    }
    qbxSuppressFirmwareCheck(previous);
    return found;
}

// The choice goes from the device option to QBX_DEVICE, then the bus number, then the only adapter
// present. With several adapters and no choice the user has to name one.
Adapter::Adapter() {
    std::vector<std::string> serials = ListSerials();
    std::string wanted = Globals().device;
    if (wanted.empty()) {
        const char *env = std::getenv("QBX_DEVICE");
        wanted = env ? env : "";
    }
    int bus = Globals().bus;
    // A bus number counts only among several adapters. With a single one it is ignored, so any
    // number leads to that adapter.
    if (wanted.empty() && bus >= 0 && serials.size() > 1) {
        if (static_cast<size_t>(bus) >= serials.size()) {
            std::string places;
            for (size_t i = 0; i < serials.size(); ++i) {
                places += "\n  bus " + std::to_string(i) + ": " + serials[i];
            }
            throw ToolError(kExitDevice, "no bus " + std::to_string(bus) + ": the adapters present are" + places);
        }
        wanted = serials[static_cast<size_t>(bus)];
    }
    if (wanted.empty()) {
        if (serials.empty()) {
            std::string message = "no adapter found";
            // An adapter waiting in its loader is not in the normal list, so it is looked for
            // separately to give the advice that fits.
            if (qbxFindControllersBSL(2) > 0) {
                message += ": one waits in its loader (run qbx fw recover)";
            } else {
                message += " (plug one in, or try one without hardware: --virtual QB000001);\n" + HeldAdapterNote();
            }
            throw ToolError(kExitDevice, message);
        }
        if (serials.size() > 1) {
            UsageError("several adapters present; choose one with -d SERIAL or QBX_DEVICE:" + Listing(serials));
        }
        serial_ = serials.front();
    } else {
        // Letter case is ignored in the comparison, but serial_ takes the listed spelling, which
        // is the one passed to qbxOpen.
        auto it = std::find_if(serials.begin(), serials.end(),
                               [&](const std::string &s) { return Lower(s) == Lower(wanted); });
        if (it == serials.end()) {
            throw ToolError(kExitDevice, "adapter " + wanted + " not found; present:" +
                                             (serials.empty() ? std::string(" none") : Listing(serials)) + "\n" +
                                             HeldAdapterNote());
        }
        serial_ = *it;
    }
    // Emptied so that any text found afterwards belongs to this open and not to an earlier one.
    firmwareQuestion.clear();
    int handle = qbxOpen(serial_.c_str());
    // Has to be tested before Check, which would pass 0 on as a success.
    if (handle == 0) {
        std::string message = "adapter " + serial_ + " needs another firmware version before it can be used";
        if (!firmwareQuestion.empty()) {
            std::string text;
            for (char c : firmwareQuestion) {
                // Carriage returns are dropped so that the question's lines print properly in a
                // terminal.
                if (c != '\r') {
                    text.push_back(c);
                }
            }
            message += ":\n" + text;
        }
        throw ToolError(kExitDevice, message + "\nRun: qbx fw update -d " + serial_);
    }
    // Negative results throw here. The destructor does not run for a constructor that throws, and
    // at this point there is nothing open to close.
    handle_ = Check(handle, "opening " + serial_);
}

Adapter::~Adapter() {
    if (handle_ > 0) {
        qbxClose(handle_);
    }
}

// Returns the complaint, or an empty text when the value is acceptable. With lowOpen the lower
// limit itself is refused, and the range reads, for example, "above 0 and up to 5.5".
std::string OutsideRange(const std::string &text, double low, double high, bool lowOpen) {
    char *end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    auto number = [](double v) {
        char out[32];
        std::snprintf(out, sizeof out, "%g", v);
        return std::string(out);
    };
    std::string range = (lowOpen ? "above " + number(low) + " and up to " : number(low) + " to ") + number(high);
    // The finite test is needed because strtod accepts words such as inf and nan.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        return "'" + text + "' is not a number (" + range + ")";
    }
    if (value < low || value > high || (lowOpen && value == low)) {
        return text + " is out of range (" + range + ")";
    }
    return "";
}

// Checks the form only: 999 passes here but is refused by SetBus, which allows 0 to 255.
bool IsBusNumber(const std::string &text) {
    std::string digits = text.rfind("i2c-", 0) == 0 ? text.substr(4) : text;
    return !digits.empty() && digits.size() <= 3 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void SetBus(const std::string &text) {
    Globals().bus = static_cast<int>(ParseInt(text.rfind("i2c-", 0) == 0 ? text.substr(4) : text, 0, 255, "bus"));
}

long ParseInt(const std::string &text, long low, long high, const std::string &what) {
    // strtol leaves errno alone on success, so an old value would look like a failure.
    errno = 0;
    char *end = nullptr;
    // Base 0 reads the prefix: 0x50 is 80, and a leading zero means octal, so 010 is 8.
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || errno != 0 || *end != '\0') {
        UsageError(what + ": not a number: '" + text + "'");
    }
    if (value < low || value > high) {
        UsageError(what + " " + text + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) +
                   ")");
    }
    return value;
}

// Colons and commas separate bytes within an argument, and empty items are skipped: 0x10:0x20,,3
// gives 16, 32 and 3.
std::vector<uint8_t> ParseBytes(const std::vector<std::string> &args) {
    std::vector<uint8_t> bytes;
    for (const std::string &arg : args) {
        size_t start = 0;
        // Equality is allowed for a trailing separator: start then equals the length, substr
        // yields an empty item and the loop ends.
        while (start <= arg.size()) {
            size_t end = arg.find_first_of(":,", start);
            std::string item = arg.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!item.empty()) {
                bytes.push_back(static_cast<uint8_t>(ParseInt(item, 0, 255, "byte")));
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    return bytes;
}

int I2cSpeedCode(int kHz) {
    for (const auto &s : kSpeeds) {
        if (s[1] == kHz) {
            return s[0];
        }
    }
    UsageError("--speed " + std::to_string(kHz) + ": the adapter runs I2C at 10, 100, 400 or 1000 kHz");
}

// The reverse of I2cSpeedCode; an unknown code gives 0 instead of an error.
int I2cSpeedKHz(int code) {
    for (const auto &s : kSpeeds) {
        if (s[0] == code) {
            return s[1];
        }
    }
    return 0;
}

// Takes a baud rate, optionally followed by a frame, as in "115200 8N1" or "9600, 8e2". Without a
// frame the defaults of UartSettings stay.
UartSettings ParseUartSettings(const std::string &text) {
    UartSettings s;
    std::string baud = text, frame;
    size_t space = text.find_first_of(" ,");
    if (space != std::string::npos) {
        baud = text.substr(0, space);
        // Skips a whole run of separators. If nothing follows them the frame is empty and counts
        // as not given.
        frame = text.substr(text.find_first_not_of(" ,", space) == std::string::npos
                                ? text.size()
                                : text.find_first_not_of(" ,", space));
    }
    s.baud = static_cast<int>(ParseInt(baud, 1, 10000000, "baud rate"));
    s.baudCode = -1;
    for (int i = 0; i < static_cast<int>(std::size(kBauds)); ++i) {
        if (kBauds[i] == s.baud) {
            s.baudCode = i;
        }
    }
    if (s.baudCode < 0) {
        UsageError("baud rate " + baud +
                   " is not one the adapter has (300, 320, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
                   "115200, 230400)");
    }
    if (!frame.empty()) {
        // The length is tested before frame[1] is read; the question mark merely stands in until
        // the check below refuses the frame.
        char p = frame.size() == 3 ? static_cast<char>(std::toupper(static_cast<unsigned char>(frame[1]))) : '?';
        if (frame.size() != 3 || (frame[0] != '7' && frame[0] != '8') || (p != 'N' && p != 'O' && p != 'E') ||
            (frame[2] != '1' && frame[2] != '2')) {
            UsageError("UART frame '" + frame +
                       "': give data bits (7 or 8), parity (N, O or E), stop bits (1 or 2), "
                       "as in 8N1");
        }
        s.dataBits = frame[0] - '0';
        s.parity = p;
        s.stopBits = frame[2] - '0';
    }
    return s;
}

// Translates the settings into adapter codes: parity N, O, E become 0, 1, 2, while 8 data bits and
// 1 stop bit are 0 and their alternatives 1.
void ConfigureUart(int handle, const UartSettings &s) {
    int parity = s.parity == 'N' ? 0 : s.parity == 'O' ? 1 : 2;
    Check(qbxUART_Control(handle, s.baudCode, parity, 0, s.dataBits == 8 ? 0 : 1, s.stopBits == 1 ? 0 : 1),
          "configuring the UART");
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that bytes of 0x80 and above are not taken for control characters; they pass
    // unchanged, which keeps UTF-8 text intact.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

// The key is quoted here, but the value goes in as it is and has to be valid JSON already.
// Returning the object allows chained calls.
JsonObject &JsonObject::Field(const std::string &key, const std::string &json) {
    if (!body_.empty()) {
        body_ += ", ";
    }
    body_ += JsonString(key) + ": " + json;
    return *this;
}
// An int converts equally well to long, bool and double, so callers cast to long to select this
// overload.
JsonObject &JsonObject::Add(const std::string &key, long value) { return Field(key, std::to_string(value)); }
JsonObject &JsonObject::Add(const std::string &key, const std::string &value) {
    return Field(key, JsonString(value));
}
JsonObject &JsonObject::Add(const std::string &key, bool value) { return Field(key, value ? "true" : "false"); }
JsonObject &JsonObject::Add(const std::string &key, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return Field(key, text);
}
JsonObject &JsonObject::AddRaw(const std::string &key, const std::string &json) { return Field(key, json); }
JsonObject &JsonObject::Add(const std::string &key, const std::vector<uint8_t> &bytes) {
    std::vector<std::string> items;
    for (uint8_t b : bytes) {
        items.push_back(std::to_string(b));
    }
    return Field(key, JsonArray(items));
}

// Items are joined without quoting, so strings have to go through JsonString first.
std::string JsonArray(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i ? ", " : "") + items[i];
    }
    return out + "]";
}

void PrintLine(const std::string &line) { WriteStdout(line + "\n"); }

// The digits are a minimum: 5 with two digits is 0x05, and larger values simply take more room.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string HexBytes(const std::vector<uint8_t> &bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) {
            out += ' ';
        }
        out += Hex(bytes[i], 2);
    }
    return out;
}

// Asks only when standard input and standard error are both terminals; a script goes ahead as if
// -y were given. At the prompt anything not starting with y or Y, and also end of input, means no.
bool Confirm(const std::string &question) {
    if (Globals().yes || !isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
        return true;
    }
    std::fprintf(stderr, "%s Continue? [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void ConfirmOrStop(const std::string &question) {
    if (!Confirm(question)) {
        throw ToolError(kExitDevice, "not done (answer y, or pass -y)");
    }
}

// A total of 0 hides the bar, which also protects the division in Update.
Progress::Progress(std::string label, long total)
    : label_(std::move(label)), total_(total), shown_(isatty(STDERR_FILENO) && total > 0) {}

Progress::~Progress() {
    // Ends the bar's line, but only if one was drawn.
    if (shown_ && lastPercent_ >= 0) {
        std::fputc('\n', stderr);
    }
}

void Progress::Update(long done) {
    if (!shown_) {
        return;
    }
    long percent = std::min(100L, done * 100 / total_);
    // Redraws only when the whole percentage changes, so frequent updates do not flood the
    // terminal.
    if (percent == lastPercent_) {
        return;
    }
    lastPercent_ = percent;
    constexpr int kWidth = 30;
    // 32 of 63 is 50 percent, so 15 marks are set and resize fills the other 15 places with dots.
    std::string bar(static_cast<size_t>(percent * kWidth / 100), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r%s [%s] %3ld%% %ld/%ld", label_.c_str(), bar.c_str(), percent, done, total_);
    std::fflush(stderr);
}

// Replaces the default end of the process with a flag, so a running loop can stop by itself and
// finish its output. The flags stay zero, without SA_RESTART, so a signal can also cut short a
// blocking system call.
void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = [](int) { interrupted = 1; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return interrupted != 0; }

// Calls step with offset and length: 100 with a limit of 62 gives (0, 62) and (62, 38). A total of
// 0 makes no call, and the limit has to be above zero or the loop would not advance.
void Split(size_t total, size_t limit, const std::function<void(size_t, size_t)> &step) {
    for (size_t offset = 0; offset < total; offset += limit) {
        step(offset, std::min(limit, total - offset));
    }
}

// The SMBus packet error code, a CRC-8 that starts at 0 and takes the highest bit first. The byte
// order matters, and no bytes give 0.
uint8_t Pec(const std::vector<uint8_t> &bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            // The cast drops the bit shifted out on top. For the single byte 0x01 seven shifts
            // reach 0x80, and the eighth leaves 0x07.
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

}  // namespace qbx::tool
