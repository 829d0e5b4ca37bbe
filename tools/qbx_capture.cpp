// qbx capture: the digital capture input written as a VCD file.
#include <cstdio>
#include <memory>

#include "qbx_common.h"
#include "qbx_stream.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

struct CaptureArgs {
    std::string output;
    long rate = 100000;
    long durationMs = 10;
    std::string name = "capture";
};

// Value changes of one 1-bit wire, with integer timestamps.
class VcdWriter {
public:
    VcdWriter(FILE *file, const std::string &name, long rateHz) : file_(file), rate_(rateHz) {
        // The coarsest time unit in which every sample falls on a whole
        // number (readers take the unit as their sample rate).
        static const struct {
            long perSecond;
            const char *text;
        } units[] = {{1000000, "1 us"}, {10000000, "100 ns"}, {100000000, "10 ns"}, {1000000000, "1 ns"}};
        const char *unit = "1 ns";
        for (const auto &u : units) {
            if (u.perSecond % rateHz == 0) {
                unitsPerSecond_ = u.perSecond;
                unit = u.text;
                break;
            }
        }
        std::fprintf(file_, "$version qbx capture $end\n$timescale %s $end\n", unit);
        std::fprintf(file_, "$scope module quobrix $end\n$var wire 1 ! %s $end\n$upscope $end\n", name.c_str());
        std::fprintf(file_, "$enddefinitions $end\n");
    }
    void Sample(int bit) {
        if (index_ == 0) {
            // #0 before $dumpvars, or some readers drop the initial value.
            std::fprintf(file_, "#0\n$dumpvars\n%d!\n$end\n", bit);
        } else if (bit != last_) {
            std::fprintf(file_, "#%lld\n%d!\n", Time(index_), bit);
        }
        last_ = bit;
        ++index_;
    }
    void Finish() {
        if (index_ > 0) {
            std::fprintf(file_, "#%lld\n", Time(index_));
        }
    }
    long long Samples() const { return index_; }

private:
    long long Time(long long k) const { return k * unitsPerSecond_ / rate_; }
    FILE *file_;
    long rate_;
    long long unitsPerSecond_ = 1000000000;
    long long index_ = 0;
    int last_ = -1;
};

void Capture(const CaptureArgs &a) {
    if (a.rate < 16 || a.rate > 262143) {
        UsageError("--rate: 16 to 262143 samples a second");
    }
    if (a.durationMs < 1 || a.durationMs > 65535) {
        UsageError("--duration: 1 to 65535 ms");
    }
    long rate = a.rate / 4 * 4;  // the adapter samples at a multiple of 4 Hz
    long words = static_cast<long>(static_cast<long long>(rate) * a.durationMs / 1000 / 16);
    if (words > 65535) {
        UsageError("a capture holds at most 65535 words of 16 samples: lower --rate or --duration");
    }
    FILE *file = stdout;
    if (!a.output.empty() && a.output != "-") {
        file = std::fopen(a.output.c_str(), "w");
        if (!file) {
            throw ToolError(kExitDevice, "cannot write " + a.output);
        }
    }
    Adapter adapter;
    int h = adapter.Handle();
    InstallInterruptHandler();
    int obtained = Check(qbxDigital_Capture(h, static_cast<unsigned>(a.rate), static_cast<int>(a.durationMs)),
                         "starting the capture");
    VcdWriter vcd(file, a.name, rate);
    Progress progress("capturing", words);
    long got = 0;
    StreamCalls calls{[h](int n, unsigned short *buffer) { return qbxDigital_GetData(h, n, buffer); },
                      [h](unsigned char *status) { return qbxDigital_GetStatus(h, status); }};
    got = DrainStream(calls, words > 0 ? words : 1, 2000 + a.durationMs, [&](const std::vector<uint16_t> &v) {
        for (uint16_t word : v) {
            for (int bit = 0; bit < 16; ++bit) {
                vcd.Sample((word >> bit) & 1);
            }
        }
        progress.Update(got += static_cast<long>(v.size()));
    });
    vcd.Finish();
    if (file != stdout) {
        std::fclose(file);
    }
    if (Globals().json) {
        // On standard output unless the VCD itself went there.
        std::fprintf(a.output.empty() || a.output == "-" ? stderr : stdout, "%s\n",
                     JsonObject()
                         .Add("rate", static_cast<long>(rate))
                         .Add("reported_rate", static_cast<long>(obtained))
                         .Add("samples", static_cast<long>(vcd.Samples()))
                         .Str()
                         .c_str());
    }
    if (got < words && !Interrupted()) {
        throw ToolError(kExitDevice,
                        "the adapter sent " + std::to_string(got) + " of " + std::to_string(words) + " words");
    }
}

}  // namespace

void AddCaptureCommands(Command app) {
    auto a = std::make_shared<CaptureArgs>();
    auto capture = app.add_subcommand("capture", "Sample the digital capture input into a VCD file");
    capture.add_option("-o,--output", a->output, "VCD file (default standard output)");
    capture.add_option("--rate", a->rate, "Samples a second, 16 to 262143 (default 100000)");
    capture.add_option("--duration", a->durationMs, "Milliseconds (default 10)");
    capture.add_option("--name", a->name, "Name of the signal in the file");
    capture.footer("Example: qbx capture --rate 100000 --duration 20 -o input.vcd");
    capture.callback([a] { Capture(*a); });
}

}  // namespace qbx::tool
