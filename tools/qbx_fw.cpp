// qbx fw and qbx monitor.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "qbx_common.h"
#include "qbx_output.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {

// The RAM loader's text (qbx_ram_loader.cpp, made by the build).
extern const char kRamLoaderText[];
extern const std::size_t kRamLoaderTextSize;

namespace {

int eventPipe[2] = {-1, -1};

// On the library's detection thread: hand the event to the main thread.
void QBX_CALL OnDevice(int connected, const char *serial) {
    char record[64] = {};
    record[0] = connected ? '+' : '-';
    std::strncat(record + 1, serial ? serial : "", sizeof record - 3);
    std::strcat(record, "\n");
    ssize_t ignored = ::write(eventPipe[1], record, std::strlen(record));
    (void)ignored;
}

std::string Now() {
    std::time_t t = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    return text;
}

void Print(const std::string &event, const std::string &serial) {
    if (Globals().json) {
        PrintLine(JsonObject().Add("time", Now()).Add("event", event).Add("serial", serial).Str());
    } else {
        PrintLine(Now() + " " + event + " " + (serial.empty() ? "(loader)" : serial));
    }
    FlushStdout();  // each event as it happens, also into a pipe
}

void Monitor(double duration) {
    std::vector<std::string> present = ListSerials();
    for (const auto &s : present) {
        Print("present", s);
    }
    if (::pipe(eventPipe) != 0) {
        throw ToolError(kExitDevice, std::string("pipe: ") + std::strerror(errno));
    }
    InstallInterruptHandler();
    if (qbxEnableDeviceDetect(1, OnDevice) != 1) {
        throw ToolError(kExitDevice, "cannot watch for adapters on this system");
    }
    if (!Globals().json) {
        std::fprintf(stderr, "watching for adapters (Ctrl-C stops)\n");
    }
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    std::string pending;
    while (!Interrupted()) {
        int timeout = -1;
        if (duration > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                break;
            }
            timeout = static_cast<int>(left);
        }
        pollfd fd{eventPipe[0], POLLIN, 0};
        int ready = ::poll(&fd, 1, timeout);  // a signal ends the wait (EINTR)
        if (ready <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t n = ::read(eventPipe[0], buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            std::string record = pending.substr(0, eol);
            Print(record[0] == '+' ? "arrived" : "removed", record.substr(1));
        }
    }
    qbxEnableDeviceDetect(0, nullptr);
}

// ---- firmware ----
const std::string kRequiredFirmware = RequiredFirmware();

void Status() {
    std::vector<std::string> serials = ListSerials();
    int loaders = qbxFindControllersBSL(2);
    int previous = qbxSuppressFirmwareCheck(1);
    std::vector<std::string> items;
    bool allCurrent = true;
    std::string wanted = Globals().device;
    for (const std::string &serial : serials) {
        bool named =
            serial.size() == wanted.size() &&
            std::equal(serial.begin(), serial.end(), wanted.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            });
        if (!wanted.empty() && !named) {
            continue;
        }
        std::string running = FirmwareOf(serial);
        if (running.empty()) {
            running = "unknown";
        }
        bool current = running == kRequiredFirmware;
        allCurrent = allCurrent && current;
        if (Globals().json) {
            items.push_back(JsonObject()
                                .Add("serial", serial)
                                .Add("running", running)
                                .Add("required", kRequiredFirmware)
                                .Add("current", current)
                                .Str());
        } else {
            PrintLine(serial + ": firmware " + running + ", required " + kRequiredFirmware +
                      (current ? " (current)" : " (run qbx fw update -d " + serial + ")"));
        }
    }
    qbxSuppressFirmwareCheck(previous);
    for (int i = 0; i < loaders; ++i) {
        allCurrent = false;
        if (Globals().json) {
            items.push_back(JsonObject()
                                .Add("serial", "")
                                .Add("running", "loader")
                                .Add("required", kRequiredFirmware)
                                .Add("current", false)
                                .Str());
        } else {
            PrintLine(std::string("adapter in its loader: no firmware running (run qbx fw recover)"));
        }
    }
    if (Globals().json) {
        PrintLine(JsonArray(items));
    } else if (items.empty() && serials.empty() && loaders <= 0) {
        PrintLine("no adapter found");
    }
    (void)allCurrent;
}

// One session with an adapter waiting in its loader, over USB.
class BslSession {
public:
    explicit BslSession(const std::string &passwordImage) {
        PrepareLibrary();
        if (!Globals().log) {
            // The engine prints its FAIL lines on standard output unless it
            // traces to a file: keep the tool's output to its results.
            setenv("QBX_BSL_TRACE", "/dev/null", 0);
            BSL_SetVerbose(1);
        }
        if (BSL_NumOfUSBDevices(0x2047, 0x0200) < 1) {
            throw ToolError(kExitDevice, "no adapter waits in its loader (qbx list shows the adapters)");
        }
        BSL_setFamily(3);
        BSL_setCom(2);
        Step(BSL_initialize_BSL(""), "opening the loader");
        open_ = true;
        ImageBlock password = passwordImage.empty() ? BSL_getDefaultPass() : PasswordOf(passwordImage);
        ConfirmOrStop("Send the loader password (a wrong one makes the loader erase its flash).");
        Step(BSL_RX_Password(password), "the loader password");
        StartRamLoader(password);
    }
    ~BslSession() {
        if (open_) {
            BSL_close_BSL();
        }
    }
    static int Step(int status, const std::string &what) {
        if (status != 0) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", status & 0xff);
            throw ToolError(kExitDevice, what + ": the loader answered " + code);
        }
        return status;
    }

private:
    static constexpr int kRamLoaderStart = 0x2504;
    static constexpr int kLoaderIds = 0x20470200;  // a device record's vendor << 16 | product
    static constexpr int kDeviceArrival = 0x8000;
    static constexpr int kRamLoaderReturnMs = 6000;

    // The loader in ROM carries out only the password, fast writes and
    // load PC: everything else needs the RAM loader. Download and start it
    // unless it already runs (it answers the buffer-size request, which the
    // ROM refuses), then connect to it and unlock it again.
    void StartRamLoader(const ImageBlock &password) {
        if (BSL_TX_BufferSize() > 0) {
            return;
        }
        int records[2] = {-1, -1};
        if (::pipe(records) != 0) {
            throw ToolError(kExitDevice, std::string("pipe: ") + std::strerror(errno));
        }
        struct Pipe {
            int *fds;
            ~Pipe() {
                BSL_UnRegisterUSBDeviceNotification();
                ::close(fds[0]);
                ::close(fds[1]);
            }
        } closer{records};
        if (BSL_RegisterUSBDeviceNotification(static_cast<QBX_HWND>(records[1])) != 0) {
            throw ToolError(kExitDevice, "cannot watch for the RAM loader's arrival on this system");
        }
        std::vector<char> text(kRamLoaderText, kRamLoaderText + kRamLoaderTextSize + 1);
        Step(BSL_RX_TXT(text.data(), 1), "downloading the RAM loader");
        Step(BSL_LoadPC(kRamLoaderStart), "starting the RAM loader");
        BSL_close_BSL();
        open_ = false;
        // It drops off the bus and comes back with the loader's ids.
        if (!WaitForLoaderArrival(records[0])) {
            throw ToolError(kExitDevice, "the RAM loader did not come back within " +
                                             std::to_string(kRamLoaderReturnMs / 1000) + " s");
        }
        Step(BSL_initialize_BSL(""), "opening the RAM loader");
        open_ = true;
        Step(BSL_RX_Password(password), "the RAM loader password");
    }
    static bool WaitForLoaderArrival(int fd) {
        using Clock = std::chrono::steady_clock;
        auto end = Clock::now() + std::chrono::milliseconds(kRamLoaderReturnMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left)) <= 0) {
                continue;  // a signal or the time limit: look at the clock again
            }
            int32_t record[3];
            if (::read(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
                return false;
            }
            if (record[0] == 0x0219 && record[1] == kDeviceArrival && record[2] == kLoaderIds) {
                return true;
            }
        }
    }

    // The 32 vector bytes at 0xFFE0 of a text image are the loader's password.
    static ImageBlock PasswordOf(const std::string &path) {
        if (BSL_openZQ_TextForRead(path.c_str()) != 0) {
            throw ToolError(kExitDevice, "cannot read " + path);
        }
        static ImageBlock password;
        password = BSL_getDefaultPass();
        std::memset(password.bytes, 0xff, 32);
        password.count = 32;
        password.address = 0xffe0;
        static ImageBlock block;
        while (BSL_moreDataToRead_TextFile()) {
            block = BSL_readZQ_TextFile(10240);
            for (int i = 0; i < block.count; ++i) {
                int at = block.address + i;
                if (at >= 0xffe0 && at <= 0xffff) {
                    password.bytes[at - 0xffe0] = block.bytes[i];
                }
            }
        }
        BSL_closeZQ_Text();
        return password;
    }
    bool open_ = false;
};

// Whether bytes of about that size can be written to path now: 0, or the
// error that stops them.
int WriteProbe(const std::string &path, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return errno;
    }
    std::string filler(size, ' ');
    errno = 0;
    bool ok =
        std::fwrite(filler.data(), 1, size, file) == size && std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
    int error = ok ? 0 : (errno ? errno : EIO);
    std::fclose(file);
    std::remove(path.c_str());
    return error;
}

void Read(const std::vector<std::string> &args, const std::string &output, const std::string &password) {
    if (args.size() != 2 || output.empty()) {
        UsageError("usage: qbx fw read ADDRESS LENGTH -o FILE");
    }
    int address = static_cast<int>(ParseInt(args[0], 0, 0xfffff, "address"));
    int length = static_cast<int>(ParseInt(args[1], 1, 524288, "length"));
    BslSession session(password);
    // The image is written beside the output and takes its name only once
    // it is whole: a failed read leaves no partial file behind.
    std::string partial = output + ".partial";
    std::remove(partial.c_str());  // the loader appends
    int status = BSL_TX_TXT_File(partial.c_str(), address, length);
    if (status != 0) {
        BSL_closeZQ_Text();
        std::remove(partial.c_str());
        // The loader gives one code for a failed read and a failed write:
        // find out which it was.
        size_t imageSize = static_cast<size_t>(length) * 3 + static_cast<size_t>(length) / 16 * 2 + 16;
        if (status == -2) {
            WriteFailed(output, errno ? errno : EACCES);
        }
        if (int error = WriteProbe(partial, imageSize)) {
            WriteFailed(output, error);
        }
        BslSession::Step(status, "reading back");
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        int error = errno;
        std::remove(partial.c_str());
        WriteFailed(output, error);
    }
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("address", static_cast<long>(address))
                      .Add("length", static_cast<long>(length))
                      .Add("file", output)
                      .Str());
    } else {
        PrintLine("read " + std::to_string(length) + " bytes from " + Hex(static_cast<unsigned>(address), 4) +
                  " into " + output);
    }
}

void Bsl(const std::vector<std::string> &args, const std::string &password) {
    if (args.empty()) {
        UsageError("usage: qbx fw bsl version | buffer-size | crc ADDRESS LENGTH | mass-erase");
    }
    const std::string &op = args[0];
    if (op != "version" && op != "buffer-size" && op != "crc" && op != "mass-erase") {
        UsageError("qbx fw bsl: version, buffer-size, crc ADDRESS LENGTH or mass-erase");
    }
    if (op == "mass-erase") {
        ConfirmOrStop("Erase the adapter's whole flash (it then needs qbx fw recover).");
    }
    BslSession session(password);
    JsonObject o;
    if (op == "version") {
        const char *text = BSL_TX_BSL_Version_String();
        PrintLine(Globals().json ? o.Add("version", text ? text : "").Str() : std::string(text ? text : ""));
    } else if (op == "buffer-size") {
        int n = BSL_TX_BufferSize();
        PrintLine(Globals().json ? o.Add("buffer_size", static_cast<long>(n)).Str() : std::to_string(n));
    } else if (op == "crc") {
        if (args.size() != 3) {
            UsageError("usage: qbx fw bsl crc ADDRESS LENGTH");
        }
        int address = static_cast<int>(ParseInt(args[1], 0, 0xfffff, "address"));
        int length = static_cast<int>(ParseInt(args[2], 1, 0xfffff, "length"));
        BslSession::Step(BSL_CRC_Check(address, length), "CRC check");
        BslFrame reply = BSL_get_RX_Buffer();
        unsigned crc = reply.bytes[1] | reply.bytes[2] << 8;
        PrintLine(Globals().json ? o.Add("crc", static_cast<long>(crc)).Str() : Hex(crc, 4));
    } else {
        BslSession::Step(BSL_massErase(), "mass erase");
        if (Globals().json) {
            PrintLine(o.Add("erased", true).Str());
        }
    }
}

// ---- firmware update ----
constexpr int kLoaderDialog = 104, kHelpDialog = 1011, kFilesDialog = 107;
constexpr int kUpdateButton = 1006, kCloseButton = 2, kOkButton = 1;
constexpr auto kLoaderArrivalLimit = std::chrono::seconds(15);

// Plays the user of the library's single-device loader: presses Update once
// it is offered, Close once the update is over, and shows the progress.
struct UpdateWatcher {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    bool shown = false, enabled = true, pressed = false;
    int percent = 0;
    long rate = 0;
    std::string phase = "waiting for the loader";
    std::vector<std::string> notices;
    bool terminal = isatty(STDERR_FILENO) != 0;

    void Draw() {
        if (!terminal) {
            return;
        }
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::string bar(static_cast<size_t>(percent * 30 / 100), '#');
        bar.resize(30, '.');
        std::fprintf(stderr, "\r%-28.28s [%s] %3d%% %6ld B/s %5.1f s", phase.c_str(), bar.c_str(), percent, rate,
                     elapsed);
        std::fflush(stderr);
    }

    int Event(int dialog, int event, int control, int value, const char *text) {
        std::string t = text ? text : "";
        switch (event) {
        case QBX_DIALOG_SHOW:
            if (dialog == kLoaderDialog && control == kUpdateButton) {
                shown = value != 0;
            }
            break;
        case QBX_DIALOG_ENABLE:
            if (dialog == kLoaderDialog && control == kUpdateButton) {
                enabled = value != 0;
            }
            break;
        case QBX_DIALOG_ROW:
            if (dialog == kLoaderDialog && !t.empty()) {
                phase = t.substr(0, t.find_first_of("\r\n"));
                Draw();
            }
            break;
        case QBX_DIALOG_PROGRESS:
            percent = value;
            Draw();
            break;
        case QBX_DIALOG_RATE:
            rate = value;
            Draw();
            break;
        case QBX_DIALOG_NOTICE:
            notices.push_back(t);
            break;
        case QBX_DIALOG_WAIT:
            return Wait(dialog, value);
        default:
            break;
        }
        return 0;
    }

    int Wait(int dialog, int milliseconds) {
        if (dialog == kHelpDialog) {
            return kOkButton;
        }
        if (dialog == kFilesDialog) {
            return kCloseButton;
        }
        if (!pressed && shown && enabled) {
            pressed = true;
            return kUpdateButton;
        }
        if (pressed && !shown) {
            return kCloseButton;
        }
        if (!pressed && Clock::now() - start > kLoaderArrivalLimit) {
            notices.push_back("the adapter did not show up in its loader within 15 s");
            return kCloseButton;
        }
        // Nothing to do before the dialog's next tick.
        std::unique_lock lock(mutex);
        idle.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0)), [] { return false; });
        return 0;
    }
    std::mutex mutex;
    std::condition_variable idle;
};

int QBX_CALL OnDialog(void *context, int dialog, int event, int control, int value, const char *text) {
    return static_cast<UpdateWatcher *>(context)->Event(dialog, event, control, value, text);
}

int QBX_CALL AgreeToFirmware(void *, const char *, const char *, int buttons) {
    return buttons == QBX_PROMPT_YESNO ? QBX_ANSWER_YES : QBX_ANSWER_OK;
}

void Update(bool recover) {
    std::string serial;
    std::vector<std::string> running;  // adapters running before a recovery
    if (recover) {
        running = ListSerials();
        if (BSL_NumOfUSBDevices(0x2047, 0x0200) < 1) {
            throw ToolError(kExitDevice, "no adapter waits in its loader");
        }
        ConfirmOrStop("Load firmware " + kRequiredFirmware + " into the adapter waiting in its loader.");
    } else {
        std::vector<std::string> serials = ListSerials();
        std::string wanted = Globals().device;
        if (wanted.empty()) {
            const char *env = std::getenv("QBX_DEVICE");
            wanted = env ? env : "";
        }
        if (wanted.empty() && serials.size() != 1) {
            UsageError(serials.empty() ? "no adapter found" : "several adapters present; choose one with -d SERIAL");
        }
        serial = wanted.empty() ? serials.front() : wanted;
        std::string before = FirmwareOf(serial);
        if (before.empty()) {
            throw ToolError(kExitDevice, "adapter " + serial + " not found or cannot be opened");
        }
        ConfirmOrStop("Load firmware " + kRequiredFirmware + " into " + serial + " (running " + before + ").");
    }
    UpdateWatcher watcher;
    int agreed = 0;
    {
        qbxPrompt_SetHandler(AgreeToFirmware, nullptr);
        qbxDialog_SetHandler(OnDialog, &watcher);
        agreed = DoFirmwareUpdate(kRequiredFirmwareCode, "", serial.c_str());
        qbxDialog_SetHandler(nullptr, nullptr);
    }
    if (watcher.terminal && watcher.percent > 0) {
        std::fputc('\n', stderr);
    }
    double seconds = std::chrono::duration<double>(UpdateWatcher::Clock::now() - watcher.start).count();
    // The loader's word is not the outcome: what the adapter runs now is. A
    // recovered adapter is one that was not running before.
    std::string after;
    if (recover) {
        for (const auto &s : ListSerials()) {
            if (std::find(running.begin(), running.end(), s) == running.end() && FirmwareOf(s) == kRequiredFirmware) {
                serial = s;
                after = kRequiredFirmware;
            }
        }
    } else {
        after = FirmwareOf(serial);
    }
    if (agreed != 1 || after != kRequiredFirmware) {
        std::string message =
            recover
                ? "the recovery did not complete: no adapter came back from its loader running " + kRequiredFirmware
                : "the firmware update of " + serial + " did not complete" +
                      (after.empty() ? "" : " (it runs " + after + ")");
        for (const auto &n : watcher.notices) {
            message += "\n  " + n;
        }
        throw ToolError(kExitDevice, message + "\nAn adapter left in its loader can be retried with: qbx fw recover");
    }
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("serial", serial)
                      .Add("firmware", after)
                      .Add("updated", true)
                      .Add("seconds", seconds)
                      .Str());
    } else {
        char line[160];
        std::snprintf(line, sizeof line, "%s: firmware %s loaded in %.1f s", serial.c_str(),
                      kRequiredFirmware.c_str(), seconds);
        PrintLine(line);
    }
}

}  // namespace

void AddFirmwareCommands(Command app) {
    auto fw = app.add_subcommand("fw", "Firmware: status, update, recover, read, bsl");
    fw.require_subcommand(1);
    auto args = std::make_shared<std::vector<std::string>>();
    auto output = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>();
    auto status = fw.add_subcommand("status", "Firmware running on each adapter against the one required");
    status.footer("Example: qbx fw status");
    status.callback([] { Status(); });
    auto update = fw.add_subcommand("update", "Load the firmware built into the library into an adapter");
    update.footer("Example: qbx fw update -d QB000001");
    update.callback([] { Update(false); });
    auto recover = fw.add_subcommand("recover", "Load the firmware into an adapter left in its loader");
    recover.footer("Example: qbx fw recover");
    recover.callback([] { Update(true); });
    auto read = fw.add_subcommand("read", "Read the flash of an adapter in its loader into a text image");
    read.add_option("args", *args, "ADDRESS LENGTH").required();
    read.add_option("-o,--output", *output, "Text image to write").required();
    read.add_option("--password", *password,
                    "Text image whose vectors are the loader password "
                    "(default: erased vectors)");
    read.footer("Example: qbx fw read 0x4400 1024 -o flash.txt");
    read.callback([=] { Read(*args, *output, *password); });
    auto bsl = fw.add_subcommand("bsl", "The loader engine: version, buffer-size, crc ADDRESS LENGTH, mass-erase");
    bsl.add_option("args", *args, "OPERATION [ARGUMENTS]").required();
    bsl.add_option("--password", *password, "Text image whose vectors are the loader password");
    bsl.footer("Example: qbx fw bsl version");
    bsl.callback([=] { Bsl(*args, *password); });

    auto duration = std::make_shared<double>(0);
    auto monitor = app.add_subcommand("monitor", "Print adapter arrivals and removals as they happen");
    monitor.add_option("--duration", *duration, "Stop after this many seconds (up to 10000000)").within(0, 1e7, true);
    monitor.footer("Example: qbx monitor (Ctrl-C stops)");
    monitor.callback([duration] { Monitor(*duration); });
}

}  // namespace qbx::tool
