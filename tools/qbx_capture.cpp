// qbx capture: the digital capture input written as a VCD file.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "qbx_common.h"
#include "qbx_output.h"
#include "qbx_stream.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

// The limits of rate and durationMs are checked in Capture, not where the options are declared.
struct CaptureArgs {
    std::string output;
    long rate = 100000;
    long durationMs = 10;
    std::string name = "capture";
};

// Value changes of one 1-bit wire, with integer timestamps in a time unit
// that is the sample period itself where the VCD time units allow (1, 10 or
// 100 of a second's decimal parts), else a whole fraction of it; readers take
// the unit as their sample rate.
class VcdWriter {
public:
    // Writes the whole header at once. The file is held by reference, so it has to outlive the
    // writer, and committing it is left to the caller.
    VcdWriter(OutputFile &file, const std::string &name, long periodUs) : file_(file) {
        static const struct {
            long us;
            const char *text;
        } units[] = {{1000000, "1 s"}, {100000, "100 ms"}, {10000, "10 ms"}, {1000, "1 ms"},
                     {100, "100 us"},  {10, "10 us"},      {1, "1 us"}};
        for (const auto &u : units) {
            // The units go from large to small, so the first that divides the period is the
            // coarsest exact one. A period of 10 us gets unit 10 us and 1 per sample, 20 us gets
            // 10 us and 2, and 25 us gets 1 us and 25. The last entry divides any whole period, so
            // the loop always finds a unit.
            if (periodUs % u.us == 0) {
                unitsPerSample_ = periodUs / u.us;
                file_.Write(std::string("$version qbx capture $end\n$timescale ") + u.text + " $end\n");
                break;
            }
        }
        file_.Write("$scope module quobrix $end\n$var wire 1 ! " + name + " $end\n$upscope $end\n");
        file_.Write("$enddefinitions $end\n");
    }
    // Takes the samples in time order. Only the first sample and real changes produce text, but
    // index_ counts all of them, since it supplies the timestamps.
    void Sample(int bit) {
        char change[48];
        if (index_ == 0) {
            // #0 before $dumpvars, or some readers drop the initial value.
            std::snprintf(change, sizeof change, "#0\n$dumpvars\n%d!\n$end\n", bit);
            text_ += change;
        } else if (bit != last_) {
            std::snprintf(change, sizeof change, "#%lld\n%d!\n", index_ * unitsPerSample_, bit);
            text_ += change;
        }
        last_ = bit;
        ++index_;
        // Text is passed on in pieces of about 4 KB, which spares a file write for each change.
        if (text_.size() > 4096) {
            file_.Write(text_);
            text_.clear();
        }
    }
    // The closing timestamp gives the last level its length; without it a reader could not tell
    // how long the signal stayed there. 1000 samples of 10 us end with #1000. With no samples no
    // timestamp is written.
    void Finish() {
        if (index_ > 0) {
            char end[32];
            std::snprintf(end, sizeof end, "#%lld\n", index_ * unitsPerSample_);
            text_ += end;
        }
        file_.Write(text_);
        text_.clear();
    }
    long long Samples() const { return index_; }

private:
    OutputFile &file_;
    long long unitsPerSample_ = 1;
    long long index_ = 0;
    int last_ = -1;
    std::string text_;
};

void Capture(const CaptureArgs &a) {
    if (a.rate < 16 || a.rate > 262143) {
        UsageError("--rate: 16 to 262143 samples a second");
    }
    if (a.durationMs < 1 || a.durationMs > 65535) {
        UsageError("--duration: 1 to 65535 ms");
    }
    // The adapter takes a multiple of 4 Hz, and its sample clock ticks in
    // whole microseconds: it samples every 1000000 / rate of them.
    long periodUs = 1000000 / (a.rate / 4 * 4);
    // 10 ms at 10 us are 1000 samples. They need 63 words, rounded up, which hold 1008 bits; the 8
    // surplus bits are dropped below.
    long long samples = static_cast<long long>(a.durationMs) * 1000 / periodUs;
    long words = static_cast<long>((samples + 15) / 16);
    if (words > 65535) {
        UsageError("a capture holds at most 65535 words of 16 samples: lower --rate or --duration");
    }
    bool toStdout = a.output.empty() || a.output == "-";
    // The VCD text and the JSON summary would otherwise share standard output.
    if (toStdout && Globals().json) {
        UsageError("--json prints a summary of the capture: give the VCD file with -o");
    }
    // Declared before the VcdWriter, which refers to it.
    OutputFile file(a.output, false);
    Adapter adapter;
    int h = adapter.Handle();
    InstallInterruptHandler();
    // The returned rate is only reported in the summary; the timestamps rest on periodUs.
    int obtained = Check(qbxDigital_Capture(h, static_cast<unsigned>(a.rate), static_cast<int>(a.durationMs)),
                         "starting the capture");
    VcdWriter vcd(file, a.name, periodUs);
    Progress progress("capturing", words);
    long got = 0;
    StreamCalls calls{[h](int n, unsigned short *buffer) { return qbxDigital_GetData(h, n, buffer); },
                      [h](unsigned char *status) { return qbxDigital_GetStatus(h, status); },
                      [h](int ms) { return qbxQueue_Wait(h, QBX_QUEUE_CAPTURE, ms); }};
    // A duration shorter than one period gives 0 words, as with 1 ms at 16 samples a second. One
    // word is then still requested, and the samples limit keeps all its bits out of the file.
    got = DrainStream(calls, words > 0 ? words : 1, 2000 + a.durationMs, [&](const std::vector<uint16_t> &v) {
        for (uint16_t word : v) {
            // The last word's high bits lie past the duration.
            for (int bit = 0; bit < 16 && vcd.Samples() < samples; ++bit) {
                // The lowest bit is the earliest sample of the word.
                vcd.Sample((word >> bit) & 1);
            }
        }
        progress.Update(got += static_cast<long>(v.size()));
    });
    // An interrupted capture passes, and the file then ends at the last sample received.
    if (got < words && !Interrupted()) {
        throw ToolError(kExitDevice,
                        "the adapter sent " + std::to_string(got) + " of " + std::to_string(words) + " words");
    }
    // Finish hands over the text still buffered, so it has to come before Commit.
    vcd.Finish();
    file.Commit();
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("file", a.output)
                      .Add("rate", static_cast<long>(obtained))
                      .Add("period_us", periodUs)
                      .Add("samples", static_cast<long>(vcd.Samples()))
                      .Str());
    }
}

}  // namespace

// The callback shares ownership of the arguments, which keeps them valid when it runs after this
// function returns.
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
