// qbx adc convert|acquire|stream and qbx dac.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "qbx_common.h"
#include "qbx_output.h"
#include "qbx_plot.h"
#include "qbx_stream.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

// Acquire refuses a larger count, while Stream cuts a longer run into acquisitions of at most this
// many samples.
constexpr long kMaxSamples = 65535;  // one acquisition counts its samples in 16 bits
constexpr double kFullScale = 4095;  // 12-bit conversions
// Indexed by the --reference code. The 0 at the end marks the external reference, whose voltage
// cannot be known here, and makes Vref ask for --vref.
constexpr double kReferenceVolts[] = {3.3, 2.5, 1.5, 0};
constexpr long kMaxIntervalUs = 0xffffff;  // the interval is 24 bits of microseconds

// One instance serves convert, acquire and stream, so a field whose option a subcommand lacks
// keeps its default there. A reference of -1 means not given, a vref or rate of 0 means derive it
// from the other fields, and a duration of 0 means no time limit.
struct AdcArgs {
    std::vector<int> channels;
    int reference = -1;
    double vref = 0;
    long samples = 1000;
    double rate = 0;
    long interval = 1000;
    std::string output;
    bool raw = false;
    double duration = 0;
    std::string plot;
    bool preview = false;
};

// An explicit --vref wins over the table. With no reference given the supply entry counts, so
// codes are scaled to 3.3 V.
double Vref(const AdcArgs &a) {
    if (a.vref > 0) {
        return a.vref;
    }
    double v = kReferenceVolts[a.reference < 0 ? 0 : a.reference];
    if (v <= 0) {
        UsageError("an external reference needs its voltage: --vref VOLTS");
    }
    return v;
}

// Leaves the adapter's ADC settings as they are when neither option is given. The option's range
// of 0 to 3 is what keeps the index into on[] within bounds.
void ApplySetup(int h, const AdcArgs &a) {
    if (!a.channels.empty()) {
        int on[4] = {};
        for (int c : a.channels) {
            on[c] = 1;
        }
        // This call sets all four switches and the reference together: a channel that is not
        // listed is passed as 0, and a reference not given becomes code 0.
        Check(qbxADC_Control(h, on[0], on[1], on[2], on[3], a.reference < 0 ? 0 : a.reference), "setting up the ADC");
    } else if (a.reference >= 0) {
        Check(qbxADC_SetReference(h, a.reference), "setting the ADC reference");
    }
}

// --rate (refused unless finite and within the intervals the adapter has) or
// --interval.
long IntervalUs(const AdcArgs &a) {
    long interval = a.interval;
    if (a.rate > 0) {
        // Rounded to the nearest whole microsecond, so the real rate can differ a little: --rate
        // 3000 gives 333 us, about 3003 samples a second.
        interval = std::lround(1e6 / a.rate);
    }
    if (interval < 1 || interval > kMaxIntervalUs) {
        UsageError("the sample interval is 1 us to 16.7 s (--rate or --interval)");
    }
    return interval;
}

// The reply is read as one leading byte, which is skipped, followed by a 16-bit code for each
// channel, low byte first.
void Convert(const AdcArgs &a) {
    Adapter adapter;
    int h = adapter.Handle();
    ApplySetup(h, a);
    unsigned char data[62] = {};
    int n = Check(qbxADC_ConvertAndRead(h, sizeof data, data), "converting");
    double vref = Vref(a);
    std::vector<std::string> items;
    // Testing i + 1 drops an unpaired last byte. A reply of 5 bytes gives two codes, at offsets 1
    // and 3.
    for (int i = 1, k = 0; i + 1 < n; i += 2, ++k) {
        // The shift binds tighter than the or: bytes 0x34 0x08 make 0x0834, code 2100.
        int code = data[i] | data[i + 1] << 8;
        // Without --channels the position in the reply serves as the channel number.
        int channel = k < static_cast<int>(a.channels.size()) ? a.channels[static_cast<size_t>(k)] : k;
        // Code 4095 is the reference itself; 2048 at 3.3 V gives 1.6504 V.
        double volts = code * vref / kFullScale;
        if (Globals().json) {
            items.push_back(JsonObject()
                                .Add("channel", static_cast<long>(channel))
                                .Add("code", static_cast<long>(code))
                                .Add("volts", volts)
                                .Str());
        } else {
            char line[64];
            std::snprintf(line, sizeof line, "%d: %4d  %.4f V", channel, code, volts);
            PrintLine(line);
        }
    }
    if (Globals().json) {
        PrintLine(JsonArray(items));
    }
}

// Where samples go: CSV with time in seconds, raw 16-bit codes, or (under
// --json with no file) one JSON object. Kept for a plot or a preview too.
class SampleWriter {
public:
    // Vref runs before out_ is constructed, so an external reference without its voltage ends the
    // command before the output is set up.
    SampleWriter(const AdcArgs &a, const std::string &what, const std::string &serial, long interval)
        : raw_(a.raw),
          json_(Globals().json && (a.output.empty() || a.output == "-")),
          keep_(json_ || !a.plot.empty() || a.preview),
          vref_(Vref(a)),
          interval_(interval),
          serial_(serial),
          out_(json_ ? std::string() : a.output, a.raw) {
        // Asked only once out_ exists, since out_ decides whether the data go to standard output.
        if (raw_ && out_.IsStdout() && isatty(STDOUT_FILENO)) {
            UsageError("raw samples are binary: redirect standard output or give -o FILE");
        }
        if (!raw_ && !json_) {
            // The lines that describe the run start with a semicolon, which sets them apart from
            // the column names and the data.
            char head[256];
            std::snprintf(head, sizeof head,
                          "; qbx adc %s, adapter %s\n; interval %ld us, reference %g V, %g counts full scale\n"
                          "time [s],adc [counts],adc [V]\n",
                          what.c_str(), serial.c_str(), interval, vref_, kFullScale);
            out_.Write(head);
        }
    }
    // Samples of an acquisition that started startUs after the first.
    void Write(const std::vector<uint16_t> &codes, double startUs) {
        // One acquisition may arrive in many calls; index_ carries the position from one to the
        // next. The text of a whole batch is collected first and written at once.
        std::string text;
        for (uint16_t code : codes) {
            // With a start of 2000000 us, an interval of 1000 us and index 5 the time is 2.005 s.
            double t = (startUs + static_cast<double>(index_) * static_cast<double>(interval_)) / 1e6;
            double volts = code * vref_ / kFullScale;
            // Memory grows with each sample here, which is why Stream demands a duration whenever
            // samples are kept.
            if (keep_) {
                series_.seconds.push_back(t);
                series_.volts.push_back(volts);
                codes_.push_back(code);
            }
            // Nothing is written yet under JSON: Finish needs the complete arrays to build the
            // object. This test comes before raw_, so binary codes cannot mix with the JSON text.
            if (json_) {
            } else if (raw_) {
                // Split by hand so that the low byte comes first on any host: 0x0834 is written as
                // 34 08.
                text.push_back(static_cast<char>(code & 0xff));
                text.push_back(static_cast<char>(code >> 8));
            } else {
                char line[64];
                std::snprintf(line, sizeof line, "%.6f,%u,%.5f\n", t, code, volts);
                text += line;
            }
            ++index_;
            ++total_;
        }
        if (!text.empty()) {
            out_.Write(text);
        }
        // Flushed after each batch so that a program reading the pipe gets the samples while the
        // acquisition still runs.
        if (out_.IsStdout()) {
            out_.Flush();
        }
    }
    // Only the position within the acquisition restarts; total_ goes on counting for the summary.
    void NextAcquisition() { index_ = 0; }
    // The data are whole: the file is closed, then the plot, the preview and
    // the JSON result.
    void Finish(const AdcArgs &a) {
        // The numbers are formatted as text here and joined by JsonArray without quotes, so volts
        // keep five decimals as in the CSV.
        if (json_) {
            std::vector<std::string> codes, volts;
            for (size_t i = 0; i < codes_.size(); ++i) {
                codes.push_back(std::to_string(codes_[i]));
                char v[24];
                std::snprintf(v, sizeof v, "%.5f", series_.volts[i]);
                volts.push_back(v);
            }
            out_.Write(JsonObject()
                           .Add("serial", serial_)
                           .Add("interval_us", interval_)
                           .Add("vref", vref_)
                           .Add("samples", total_)
                           .AddRaw("codes", JsonArray(codes))
                           .AddRaw("volts", JsonArray(volts))
                           .Str() +
                       "\n");
        }
        // Reached only when the caller found the samples complete or the user interrupted: a short
        // acquisition throws before Finish, so its file is not committed.
        out_.Commit();
        series_.title = "ADC, adapter " + serial_ + ", " + std::to_string(interval_) + " us a sample";
        // The scale runs from 0 to the reference, whatever span the samples cover.
        series_.low = 0;
        series_.high = vref_;
        if (!a.plot.empty()) {
            WritePlot(a.plot, series_);
        }
        if (a.preview) {
            // Beside the data on standard output: the preview goes to
            // standard error.
            bool aside = out_.IsStdout() || Globals().json;
            for (const std::string &line : Preview(series_)) {
                if (aside) {
                    std::fprintf(stderr, "%s\n", line.c_str());
                } else {
                    PrintLine(line);
                }
            }
        }
        // With the samples in a file, standard output carries just a summary that names it.
        if (Globals().json && !json_) {
            JsonObject o;
            o.Add("serial", serial_).Add("interval_us", interval_).Add("samples", total_).Add("file", a.output);
            if (!a.plot.empty()) {
                o.Add("plot", a.plot);
            }
            PrintLine(o.Str());
        }
    }

private:
    // The order of these members matters, because they are initialised in it: keep_ and out_ both
    // read json_, which therefore has to stand before them.
    bool raw_, json_, keep_;
    double vref_;
    long interval_;
    std::string serial_;
    OutputFile out_;
    long index_ = 0, total_ = 0;
    Series series_;
    std::vector<uint16_t> codes_;
};

// The callbacks tell DrainStream how to fetch samples, read the status and wait for more. They
// hold the bare handle, so the Adapter has to outlive the drain.
StreamCalls AdcCalls(int h) {
    return {[h](int n, unsigned short *buffer) { return qbxADC_GetData(h, 0, n, buffer); },
            [h](unsigned char *status) { return qbxADC_GetStatus(h, status); },
            [h](int ms) { return qbxQueue_Wait(h, QBX_QUEUE_ADC, ms); }};
}

// Two seconds plus the time that up to 2048 samples take. At 1000 us, 1000 samples give 3000 ms,
// and 65535 samples give 4048 ms, because the cap stops the growth.
long TimeoutMs(long interval, long samples) { return 2000 + interval * std::min(samples, 2048L) / 1000; }

// The arguments are checked before the adapter is opened, so a wrong option leaves the device
// untouched.
void Acquire(const AdcArgs &a) {
    if (a.samples < 1 || a.samples > kMaxSamples) {
        UsageError("-n: 1 to 65535 samples an acquisition (qbx adc stream runs longer)");
    }
    long interval = IntervalUs(a);
    Adapter adapter;
    int h = adapter.Handle();
    ApplySetup(h, a);
    // Built before the acquisition starts, so that a refused output or reference is reported
    // before any sampling.
    SampleWriter writer(a, "acquire", adapter.Serial(), interval);
    InstallInterruptHandler();
    Check(qbxADC_Acquire(h, static_cast<int>(interval), static_cast<int>(a.samples)), "starting the acquisition");
    Progress progress("acquiring", a.samples);
    long got = 0;
    // The callback raises got as batches arrive, for the progress bar; the value DrainStream
    // returns then replaces it and decides whether the acquisition was complete.
    got = DrainStream(AdcCalls(h), a.samples, TimeoutMs(interval, a.samples), [&](const std::vector<uint16_t> &v) {
        writer.Write(v, 0);
        progress.Update(got += static_cast<long>(v.size()));
    });
    // Too few samples are an error unless the user stopped the run; then those already received
    // are kept and finished as usual.
    if (got < a.samples && !Interrupted()) {
        throw ToolError(kExitDevice,
                        "the adapter sent " + std::to_string(got) + " of " + std::to_string(a.samples) + " samples");
    }
    writer.Finish(a);
}

void Stream(const AdcArgs &a) {
    // Has to match the keep_ condition in SampleWriter: a case missing here would let an endless
    // stream fill the memory.
    bool kept = (Globals().json && (a.output.empty() || a.output == "-")) || !a.plot.empty() || a.preview;
    if (kept && a.duration <= 0) {
        UsageError("the samples of a JSON result, a plot or a preview are kept until the end: give --duration");
    }
    long interval = IntervalUs(a);
    Adapter adapter;
    int h = adapter.Handle();
    ApplySetup(h, a);
    SampleWriter writer(a, "stream", adapter.Serial(), interval);
    InstallInterruptHandler();
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    auto elapsedUs = [&] { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); };
    long total = 0;
    // Back-to-back acquisitions; each sample's time is its acquisition's
    // start on the host clock plus its place in it.
    while (!Interrupted() && (a.duration <= 0 || elapsedUs() < a.duration * 1e6)) {
        // Without a duration each round asks for the longest acquisition, which keeps restarts
        // rare.
        long n = kMaxSamples;
        if (a.duration > 0) {
            double left = a.duration * 1e6 - elapsedUs();
            // Rounded up so that the last partial interval is covered: 0.6 s left at 1000 us asks
            // for 600 samples, and 100 s asks for 65535 and leaves the rest to later rounds. The
            // lower bound of 1 is needed because the time can run out between the loop's test and
            // this line.
            n = std::clamp(static_cast<long>(std::ceil(left / static_cast<double>(interval))), 1L, kMaxSamples);
        }
        // Taken anew for each acquisition, so the pause between two of them shows as a step in the
        // time column instead of adding up as drift.
        double startUs = elapsedUs();
        // Without this the index would run on from the previous acquisition, and its time would be
        // counted twice, as startUs already contains it.
        writer.NextAcquisition();
        Check(qbxADC_Acquire(h, static_cast<int>(interval), static_cast<int>(n)), "starting the acquisition");
        long got = DrainStream(AdcCalls(h), n, TimeoutMs(interval, n),
                               [&](const std::vector<uint16_t> &v) { writer.Write(v, startUs); });
        total += got;
        // After an interrupt a short block is normal: the loop ends and Finish completes the
        // output with what has arrived.
        if (got < n && !Interrupted()) {
            throw ToolError(kExitDevice, "the stream stopped after " + std::to_string(total) + " samples");
        }
    }
    writer.Finish(a);
}

// The value is parsed completely before the adapter is opened. A trailing V selects volts; a plain
// number is a code, so 1.2 without the V is refused as not an integer.
void Dac(const std::vector<std::string> &args, int mode, double vref) {
    if (args.size() != 2) {
        UsageError("usage: qbx dac CHANNEL VALUE (a code 0 to 255, or volts as 1.2V)");
    }
    int channel = static_cast<int>(ParseInt(args[0], 0, 2, "channel"));
    std::string value = args[1];
    int code = 0;
    if (!value.empty() && (value.back() == 'V' || value.back() == 'v')) {
        char *end = nullptr;
        double volts = std::strtod(value.c_str(), &end);
        // The number has to end right before the V, so 1.2mV is refused. The negated comparison
        // also catches NaN, for which every ordinary comparison is false.
        if (end != value.c_str() + value.size() - 1 || !(volts >= 0 && volts <= vref)) {
            char range[64];
            std::snprintf(range, sizeof range, "0 to %g V, the reference", vref);
            UsageError("voltage '" + value + "': " + range);
        }
        // Code 255 stands for the reference: 1.65 V of 3.3 V is 127.5 steps, which lround takes up
        // to 128.
        code = static_cast<int>(std::lround(volts / vref * 255));
    } else {
        code = static_cast<int>(ParseInt(value, 0, 255, "DAC code"));
    }
    Adapter adapter;
    Check(qbxDACs_Write(adapter.Handle(), channel, mode, code), "setting the DAC");
    if (Globals().json) {
        PrintLine(JsonObject().Add("channel", static_cast<long>(channel)).Add("code", static_cast<long>(code)).Str());
    } else {
        PrintLine("DAC " + std::to_string(channel) + " set to code " + std::to_string(code));
    }
}

}  // namespace

// The option values live in shared pointers because the callbacks run after this function has
// returned; each lambda that captures a pointer keeps its values alive.
void AddAnalogCommands(Command app) {
    auto adc = app.add_subcommand("adc", "ADC: convert once, acquire a block, or stream to CSV");
    adc.require_subcommand(1);
    auto a = std::make_shared<AdcArgs>();
    auto setup = [a](Command cmd) {
        cmd.add_option("--channels", a->channels, "Channels to switch on (0 to 3)").range(0, 3);
        cmd.add_option("--reference", a->reference, "Reference: 0 supply (3.3 V), 1 2.5 V, 2 1.5 V, 3 external")
            .range(0, 3);
        cmd.add_option("--vref", a->vref, "Reference voltage for the volts column").within(0, 5.5, true);
    };
    auto convert = adc.add_subcommand("convert", "One conversion of every channel that is on");
    setup(convert);
    convert.footer("Example: qbx adc convert --channels 0 1");
    convert.callback([a] { Convert(*a); });

    auto timing = [a](Command cmd) {
        // The lower limit is the rate that belongs to the longest interval, 1e6 / 16777215 or
        // about 0.06 a second, so both options cover the same span.
        cmd.add_option("--rate", a->rate, "Samples a second (0.06 to 1000000)").within(1e6 / kMaxIntervalUs, 1e6);
        cmd.add_option("--interval", a->interval, "Microseconds between samples (1 to 16777215; default 1000)")
            .range(1, kMaxIntervalUs);
        cmd.add_option("-o,--output", a->output, "Write to this file (default standard output)");
        cmd.add_flag("--raw", a->raw, "Raw 16-bit little-endian codes instead of CSV");
        cmd.add_option("--plot", a->plot, "Also draw the samples into FILE.svg (or FILE.png, through matplotlib)");
        cmd.add_flag("--preview", a->preview, "Also draw the samples in the terminal");
    };
    auto acquire = adc.add_subcommand("acquire", "Acquire N samples as CSV (time [s], counts, volts)");
    setup(acquire);
    timing(acquire);
    // No range is attached here; Acquire checks the count itself and points to qbx adc stream for
    // longer runs.
    acquire.add_option("-n,--samples", a->samples, "Samples, 1 to 65535 (default 1000)");
    acquire.footer(
        "Examples: qbx adc acquire -n 1000 --rate 1000 -o samples.csv\n"
        "          qbx adc acquire -n 2000 --rate 20000 --plot wave.svg --preview");
    acquire.callback([a] { Acquire(*a); });

    auto stream = adc.add_subcommand("stream", "Stream samples until interrupted (or --duration)");
    setup(stream);
    timing(stream);
    stream.add_option("--duration", a->duration, "Seconds to stream (up to 10000000)").within(0, 1e7, true);
    stream.footer("Example: qbx adc stream --rate 10000 -o long.csv (Ctrl-C stops)");
    stream.callback([a] { Stream(*a); });

    auto dac = app.add_subcommand("dac", "Set a DAC output (code 0 to 255, or volts)");
    auto args = std::make_shared<std::vector<std::string>>();
    auto mode = std::make_shared<int>(0);
    auto vref = std::make_shared<double>(3.3);
    dac.add_option("args", *args, "CHANNEL VALUE").required();
    dac.add_option("--mode", *mode, "Operating mode code of the DAC (0 to 15)").range(0, 15);
    dac.add_option("--vref", *vref, "Reference voltage for values in volts (default 3.3)").within(0, 5.5, true);
    dac.footer("Example: qbx dac 0 1.65V");
    // The capture copies the pointers, not the values, so Dac sees what the command line set
    // rather than the defaults.
    dac.callback([=] { Dac(*args, *mode, *vref); });
}

}  // namespace qbx::tool
