// qbx uart configure|send|listen.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>

#include "qbx_common.h"
#include "qbx_output.h"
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
    std::string eol = "none";
};

// Text with the escapes of C strings: \r, \n, \t, \0, \\ and \xHH.
std::vector<uint8_t> Unescape(const std::string &text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes.push_back(static_cast<uint8_t>(text[i]));
            continue;
        }
        char c = text[++i];
        switch (c) {
        case 'r':
            bytes.push_back('\r');
            break;
        case 'n':
            bytes.push_back('\n');
            break;
        case 't':
            bytes.push_back('\t');
            break;
        case '0':
            bytes.push_back(0);
            break;
        case '\\':
            bytes.push_back('\\');
            break;
        case 'x': {
            auto hex = [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; };
            if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) {
                UsageError("'\\x' needs two hex digits, as in \\x0d");
            }
            bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
            break;
        }
        default:
            UsageError(std::string("unknown escape '\\") + c + "': \\r, \\n, \\t, \\0, \\\\ or \\xHH");
        }
    }
    return bytes;
}

std::vector<uint8_t> LineEnd(const std::string &eol) {
    if (eol == "cr") {
        return {'\r'};
    }
    if (eol == "lf") {
        return {'\n'};
    }
    if (eol == "crlf") {
        return {'\r', '\n'};
    }
    return {};
}

std::vector<uint8_t> DataOf(const UartArgs &a) {
    std::vector<uint8_t> bytes;
    if (a.hex) {
        bytes = ParseBytes(a.data);
    } else if (a.data.size() == 1 && a.data[0] == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::string text;
        for (size_t i = 0; i < a.data.size(); ++i) {
            text += (i ? " " : "") + a.data[i];
        }
        bytes = Unescape(text);
    }
    std::vector<uint8_t> end = LineEnd(a.eol);
    bytes.insert(bytes.end(), end.begin(), end.end());
    return bytes;
}

void Write(int h, const std::vector<uint8_t> &bytes) {
    Split(bytes.size(), kUartWriteChunk, [&](size_t offset, size_t n) {
        Check(qbxUART_Write(h, static_cast<int>(n), bytes.data() + offset), "sending on the UART");
    });
}

void Configure(const UartArgs &a, const std::string &positional) {
    UartSettings s = ParseUartSettings(positional.empty() ? a.settings : positional);
    Adapter adapter;
    ConfigureUart(adapter.Handle(), s);
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("baud", static_cast<long>(s.baud))
                      .Add("frame", std::to_string(s.dataBits) + s.parity + std::to_string(s.stopBits))
                      .Str());
    }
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
    std::vector<uint8_t> first = Unescape(a.send);
    OutputFile out(Globals().json ? std::string() : a.output, true);
    Adapter adapter;
    int h = adapter.Handle();
    ConfigureUart(h, s);
    InstallInterruptHandler();
    if (!first.empty()) {
        Write(h, first);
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
            out.Write(HexBytes(std::vector<uint8_t>(buffer, buffer + n)) + "\n");
        } else {
            out.Write(buffer, static_cast<size_t>(n));
        }
        out.Flush();
    }
    if (Globals().json) {
        JsonObject o;
        o.Add("received", all);
        if (!a.output.empty() && a.output != "-") {
            OutputFile file(a.output, true);
            file.Write(all.data(), all.size());
            file.Commit();
            o.Add("file", a.output);
        }
        out.Write(o.Str() + "\n");
    }
    out.Commit();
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
    auto positional = std::make_shared<std::string>();
    settings(configure);
    configure.add_option("settings", *positional, "\"BAUD [FRAME]\", as \"9600 8E1\" (or give -s)");
    configure.footer("Example: qbx uart configure -s \"9600 8E1\"");
    configure.callback([a, positional] { Configure(*a, *positional); });

    auto send = uart.add_subcommand("send", "Send text (or bytes with --hex; - reads standard input)");
    settings(send);
    send.add_option("data", a->data, "Text to send").required();
    send.add_flag("--hex", a->hex, "The data are byte values");
    send.add_option("--eol", a->eol, "Line end sent after the data: none (default), lf, cr or crlf")
        .members({"none", "lf", "cr", "crlf"});
    send.footer(
        "Text takes the escapes \\r, \\n, \\t, \\0, \\\\ and \\xHH.\n"
        "Example: qbx uart send -s \"115200 8N1\" --eol crlf 'AT+GMR'");
    send.callback([a] { Send(*a); });

    auto listen = uart.add_subcommand("listen", "Print (or write) received bytes until interrupted");
    settings(listen);
    listen.add_option("-o,--output", a->output, "Write the raw bytes to this file");
    listen.add_option("--duration", a->duration, "Stop after this many seconds (up to 10000000)")
        .within(0, 1e7, true);
    listen.add_option("--count", a->count, "Stop after this many bytes").range(1, 1L << 40);
    listen.add_option("--send", a->send, "Send this text first (a command whose answer to watch; escapes as send)");
    listen.add_flag("--hex", a->hex, "Print byte values instead of raw bytes");
    listen.footer("Example: qbx uart listen -s \"115200 8N1\" -o capture.bin (Ctrl-C stops)");
    listen.callback([a] { Listen(*a); });
}

}  // namespace qbx::tool
