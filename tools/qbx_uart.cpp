// qbx uart configure|send|listen.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

constexpr size_t kUartWriteChunk = 54;  // bytes one qbxUART_Write sends
constexpr int kUartReadChunk = 255;     // the count qbxUART_Read takes is one byte

struct UartArgs {
    std::string settings = "115200 8N1";
    std::vector<std::string> data;
    bool hex = false;
    std::string output;
    double duration = 0;
    long count = 0;
    std::string send;
};

std::vector<uint8_t> DataOf(const UartArgs &a) {
    if (a.hex) {
        return ParseBytes(a.data);
    }
    std::string text;
    if (a.data.size() == 1 && a.data[0] == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        for (size_t i = 0; i < a.data.size(); ++i) {
            text += (i ? " " : "") + a.data[i];
        }
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

void Write(int h, const std::vector<uint8_t> &bytes) {
    Split(bytes.size(), kUartWriteChunk, [&](size_t offset, size_t n) {
        Check(qbxUART_Write(h, static_cast<int>(n), bytes.data() + offset), "sending on the UART");
    });
}

void Configure(const UartArgs &a) {
    UartSettings s = ParseUartSettings(a.settings);
    Adapter adapter;
    ConfigureUart(adapter.Handle(), s);
}

void Send(const UartArgs &a) {
    UartSettings s = ParseUartSettings(a.settings);
    std::vector<uint8_t> bytes = DataOf(a);
    Adapter adapter;
    ConfigureUart(adapter.Handle(), s);
    Write(adapter.Handle(), bytes);
    if (Globals().json) {
        PrintLine(JsonObject().Add("sent", static_cast<long>(bytes.size())).Str());
    }
}

void Listen(const UartArgs &a) {
    UartSettings s = ParseUartSettings(a.settings);
    FILE *out = stdout;
    if (!a.output.empty() && a.output != "-") {
        out = std::fopen(a.output.c_str(), "wb");
        if (!out) {
            throw ToolError(kExitDevice, "cannot write " + a.output);
        }
    }
    Adapter adapter;
    int h = adapter.Handle();
    ConfigureUart(h, s);
    InstallInterruptHandler();
    if (!a.send.empty()) {
        Write(h, std::vector<uint8_t>(a.send.begin(), a.send.end()));
    }
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.duration));
    std::vector<uint8_t> all;
    long total = 0;
    // qbxUART_Read waits for the first byte for up to about 50 ms, so the
    // loop notices an interrupt or the end of the time that quickly.
    while (!Interrupted() && (a.duration <= 0 || Clock::now() < end) && (a.count <= 0 || total < a.count)) {
        unsigned char buffer[kUartReadChunk];
        int want = kUartReadChunk;
        if (a.count > 0) {
            want = static_cast<int>(std::min<long>(want, a.count - total));
        }
        int n = Check(qbxUART_Read(h, want, buffer), "reading the UART");
        if (n == 0) {
            continue;
        }
        total += n;
        if (Globals().json) {
            all.insert(all.end(), buffer, buffer + n);
        } else if (a.hex) {
            std::fprintf(out, "%s\n", HexBytes(std::vector<uint8_t>(buffer, buffer + n)).c_str());
        } else {
            std::fwrite(buffer, 1, static_cast<size_t>(n), out);
        }
        std::fflush(out);
    }
    if (Globals().json) {
        std::fprintf(out, "%s\n", JsonObject().Add("received", all).Str().c_str());
    }
    if (out != stdout) {
        std::fclose(out);
    }
}

}  // namespace

void AddUartCommands(Command app) {
    auto uart = app.add_subcommand("uart", "UART: configure, send, listen (settings as \"115200 8N1\")");
    uart.require_subcommand(1);
    auto a = std::make_shared<UartArgs>();
    auto settings = [a](Command cmd) {
        cmd.add_option("-s,--settings", a->settings, "Baud rate and frame, default \"115200 8N1\"");
    };

    auto configure = uart.add_subcommand("configure", "Set baud rate and frame");
    configure.add_option("settings", a->settings, "\"BAUD [FRAME]\", as \"9600 8E1\"");
    configure.footer("Example: qbx uart configure \"9600 8E1\"");
    configure.callback([a] { Configure(*a); });

    auto send = uart.add_subcommand("send", "Send text (or bytes with --hex; - reads standard input)");
    settings(send);
    send.add_option("data", a->data, "Text to send").required();
    send.add_flag("--hex", a->hex, "The data are byte values");
    send.footer("Example: qbx uart send -s \"115200 8N1\" hello");
    send.callback([a] { Send(*a); });

    auto listen = uart.add_subcommand("listen", "Print (or write) received bytes until interrupted");
    settings(listen);
    listen.add_option("-o,--output", a->output, "Write the raw bytes to this file");
    listen.add_option("--duration", a->duration, "Stop after this many seconds");
    listen.add_option("--count", a->count, "Stop after this many bytes");
    listen.add_option("--send", a->send, "Send this text first (a command whose answer to watch)");
    listen.add_flag("--hex", a->hex, "Print byte values instead of raw bytes");
    listen.footer("Example: qbx uart listen -s \"115200 8N1\" -o capture.bin (Ctrl-C stops)");
    listen.callback([a] { Listen(*a); });
}

}  // namespace qbx::tool
