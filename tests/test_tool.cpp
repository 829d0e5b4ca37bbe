// The qbx tool run as a user runs it, against virtual adapters: its output,
// its files and its exit status. (Empty in builds without the tool.)
#ifdef QBX_TOOL
#  include <gtest/gtest.h>
#  include <sys/wait.h>

#  include <algorithm>
#  include <cmath>
#  include <cstdio>
#  include <filesystem>
#  include <fstream>
#  include <sstream>
#  include <string>
#  include <vector>

#  include "support/TextFiles.h"
#  include "support/VirtualFixture.h"

using qbx::test::ReadFile;

using qbx::test::Lines;

namespace {

struct Result {
    int code = -1;
    std::string out, err;
};

class Tool : public ::testing::Test {
protected:
    static qbx::test::TempHome &Home() {
        static qbx::test::TempHome home;
        return home;
    }
    std::string Path(const std::string &name) const { return Home().Path() + "/" + name; }

    // Runs qbx with arguments (shell words), standard input from /dev/null.
    Result Run(const std::string &args, const std::string &environment = "") {
        return Shell(environment + " " QBX_TOOL " " + args);
    }
    // Runs a shell command line, standard input from /dev/null.
    Result Shell(const std::string &line) {
        std::string err = Path("stderr.txt");
        std::string command = line + " </dev/null 2>" + err;
        Result r;
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe) {
            return r;
        }
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            r.out.append(buffer, n);
        }
        int status = pclose(pipe);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ReadFile(err);
        return r;
    }
    Result Qbx(const std::string &args) { return Run("--virtual QBT0001:latency_us=0 " + args); }
};

TEST_F(Tool, DetectPrintsTheGridOfTheDefaultDevices) {
    Result r = Qbx("i2c detect -y");
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out;
    EXPECT_EQ(lines[0], "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f");
    EXPECT_EQ(lines[1], "00:                         -- -- -- 0b -- -- -- -- ");
    EXPECT_EQ(lines[6], "50: 50 51 -- -- -- -- -- -- -- -- -- -- -- -- -- -- ");
    EXPECT_EQ(lines[8], "70: -- -- -- -- -- -- -- --                         ");

    r = Qbx("--json i2c detect");
    EXPECT_EQ(r.out, "{\"addresses\": [11, 80, 81]}\n");
}

TEST_F(Tool, DumpPrintsHexAndAsciiRowsInEveryMode) {
    Result r = Qbx("i2c dump -y 0x50");
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
    EXPECT_EQ(lines[16], "f0: ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff    ................");

    // Block mode reads the same 256 bytes in pieces one reply can carry.
    Result block = Qbx("i2c dump -y 0x50 i");
    EXPECT_EQ(block.out, r.out);

    r = Qbx("i2c dump -y -r 0x04-0x13 0x50");
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "00:             ff ff ff ff ff ff ff ff ff ff ff ff        ............");
    EXPECT_EQ(lines[2], "10: ff ff ff ff                                        ....            ");

    // Word mode on the SMBus device, with PEC checked on every read.
    r = Qbx("i2c dump -y 0x0b wp -r 0x00-0x0f");
    ASSERT_EQ(r.code, 0) << r.err;
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f");
    EXPECT_EQ(lines[1], "00: 0000 0000 0000 0000 0000 0000 0000 0000 ");
}

TEST_F(Tool, TransfersCombineAWriteWithTheReadThatFollows) {
    // The write stores 3 bytes from 0x20; the second message sets the
    // pointer back, and the read after a repeated start returns them.
    Result r = Qbx("i2c transfer -y w4@0x50 0x20 0x41+ w1@0x50 0x20 r3");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0x41 0x42 0x43\n");

    // More than a message can carry is refused before anything is sent.
    r = Qbx("i2c transfer -y w60@0x50 0x00=");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("at most 51 bytes"), std::string::npos) << r.err;
}

TEST_F(Tool, LongReadsAreSplitAndReturnEveryByte) {
    Result r = Qbx("--json i2c get -y 0x50 0x00 i 200");
    ASSERT_EQ(r.code, 0) << r.err;
    size_t values = 0;
    for (size_t at = r.out.find("255"); at != std::string::npos; at = r.out.find("255", at + 1)) {
        ++values;
    }
    EXPECT_EQ(values, 200u);

    r = Qbx("spi xfer $(seq 1 120)");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string spaced = r.out;
    std::replace(spaced.begin(), spaced.end(), ' ', '\n');
    auto words = Lines(spaced);
    ASSERT_EQ(words.size(), 120u);
    EXPECT_EQ(words[119], "0x78");  // the loopback returns what went out
}

TEST_F(Tool, SmbusWordWithPec) {
    Result r = Qbx("smbus read-word 0x0b 0x08 --pec");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0x0000\n");
    r = Qbx("--json i2c get -y 0x0b 0x08 wp");
    EXPECT_EQ(r.out, "{\"address\": 11, \"value\": 0}\n");
    // A process call writes the word and reads it back, the PEC checked by
    // the tool over the whole transaction.
    r = Qbx("smbus process-call -y 0x0b 0x08 0x1234 --pec");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0x1234\n");
}

TEST_F(Tool, ErrorsGiveStatusTextHintAndExitCode) {
    struct Case {
        std::string args, environment;
        int code;
        std::string text;
    } cases[] = {
        {"--virtual QBT0001:latency_us=0 i2c get -y 0x33 0x00", "", 1, "Address not acknowledged"},
        {"--virtual QBT0001:latency_us=0 i2c get -y 0x33 0x00", "", 1, "qbx i2c detect"},
        {"--virtual QBT0001:latency_us=0 i2c get -y 0x80", "", 2, "out of range"},
        {"--virtual QBT0001:latency_us=0 i2c frobnicate", "", 2, ""},
        {"--virtual A1:latency_us=0,B2:latency_us=0 info", "", 2, "several adapters"},
        {"--virtual A1:latency_us=0,B2:latency_us=0 -d C3 info", "", 1, "C3 not found"},
        {"--virtual QBT0001:latency_us=0 uart listen -s '12345 8N1'", "", 2, "230400"},
        {"i2c detect", "QBX_VIRTUAL=", 1, "no adapter found"},
        {"i2c detect", "QBX_VIRTUAL=", 1, "an adapter that another program holds open is not listed"},
        {"-d QB9 info", "QBX_VIRTUAL=", 1, "another program holds open"},
        {"list", "QBX_VIRTUAL=", 0, "another program holds open"},
    };
    for (const Case &c : cases) {
        Result r = Run(c.args, c.environment);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args << "\n" << r.err;
    }
    // The device named by -d or QBX_DEVICE, in any letter case.
    EXPECT_NE(Run("--virtual A1:latency_us=0,B2:latency_us=0 -d b2 info").out.find("serial:          B2"),
              std::string::npos);
    EXPECT_NE(Run("--virtual A1:latency_us=0,B2:latency_us=0 info", "QBX_DEVICE=A1").out.find("serial:          A1"),
              std::string::npos);
}

TEST_F(Tool, ListShowsRunningAndLoaderAdapters) {
    Result r = Run("--virtual A1:latency_us=0,B2:fw=2.6.2.28:type=2:latency_us=0,L:bsl:latency_us=0 --json list");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("{\"serial\": \"A1\", \"firmware\": \"2.6.3.0\", \"controller\": \"Quobrix\", \"mode\": "
                         "\"running\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"serial\": \"B2\", \"firmware\": \"2.6.2.28\", \"controller\": \"older firmware\""),
              std::string::npos);
    EXPECT_NE(r.out.find("\"mode\": \"loader\""), std::string::npos);
    // Opening one whose firmware differs is refused with the way out.
    r = Run("--virtual B2:fw=2.6.2.28:latency_us=0 info");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("qbx fw update"), std::string::npos) << r.err;
}

TEST_F(Tool, AdcAcquisitionWritesCsvWithTimesAndUnits) {
    std::string csv = Path("samples.csv");
    Result r = Qbx("adc acquire -n 300 --rate 10000 -o " + csv);
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = Lines(ReadFile(csv));
    ASSERT_EQ(lines.size(), 303u);
    EXPECT_EQ(lines[0].rfind("; ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("; ", 0), 0u);
    EXPECT_EQ(lines[2], "time [s],adc [counts],adc [V]");
    // The default waveform: 2048 + 1000 sin(2 pi 100 Hz t).
    for (size_t k : {0u, 25u, 299u}) {
        double t = 0, volts = 0;
        int code = 0;
        ASSERT_EQ(std::sscanf(lines[3 + k].c_str(), "%lf,%d,%lf", &t, &code, &volts), 3) << lines[3 + k];
        EXPECT_NEAR(t, k * 100e-6, 1e-9);
        EXPECT_NEAR(code, 2048 + 1000 * std::sin(2 * M_PI * 100 * t), 2);
        EXPECT_NEAR(volts, code * 3.3 / 4095, 1e-4);
    }
    // Raw: two bytes a sample, low byte first.
    std::string raw = Path("samples.bin");
    ASSERT_EQ(Qbx("adc acquire -n 50 --raw -o " + raw).code, 0);
    std::string bytes = ReadFile(raw);
    ASSERT_EQ(bytes.size(), 100u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8, 2048);

    EXPECT_EQ(Qbx("adc acquire -n 70000").code, 2);
}

TEST_F(Tool, AdcStreamRunsAcquisitionsBackToBack) {
    std::string csv = Path("stream.csv");
    Result r = Qbx("adc stream --rate 20000 --duration 0.2 -o " + csv);
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = Lines(ReadFile(csv));
    EXPECT_GE(lines.size(), 3u + 3900u);
    double previous = -1;
    for (size_t i = 3; i < lines.size(); ++i) {
        double t = std::stod(lines[i]);
        ASSERT_GT(t, previous) << lines[i];
        previous = t;
    }
}

TEST_F(Tool, UartListenPrintsWhatArrives) {
    Result r = Qbx("uart listen -s '115200 8N1' --send 'hello there' --count 11");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "hello there");
    r = Qbx("--json uart listen --send AB --duration 0.2");
    EXPECT_EQ(r.out, "{\"received\": [65, 66]}\n");
}

TEST_F(Tool, CaptureWritesAVcdOfOneBitWires) {
    std::string vcd = Path("capture.vcd");
    Result r = Qbx("capture --rate 16000 --duration 4 -o " + vcd);
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = Lines(ReadFile(vcd));
    ASSERT_GT(lines.size(), 12u);
    // 16 kHz: the adapter's clock ticks in whole microseconds, 62 a sample.
    EXPECT_EQ(lines[1], "$timescale 1 us $end");
    EXPECT_EQ(lines[3], "$var wire 1 ! capture $end");
    EXPECT_EQ(lines[5], "$enddefinitions $end");
    EXPECT_EQ(lines[6], "#0");
    EXPECT_EQ(lines[7], "$dumpvars");
    EXPECT_EQ(lines[8], "1!");
    // The 1 kHz square input changes every half millisecond, seen within
    // one sample, on a timestamp of whole samples.
    for (auto [line, at] : {std::pair{10, 500}, std::pair{12, 1000}}) {
        ASSERT_EQ(lines[line][0], '#');
        long t = std::stol(lines[line].substr(1));
        EXPECT_NEAR(t, at, 62) << lines[line];
        EXPECT_EQ(t % 62, 0) << lines[line];
    }
    EXPECT_EQ(lines[11], "0!");
    EXPECT_EQ(lines[13], "1!");
    EXPECT_EQ(lines.back(), "#3968");  // 64 samples of 62 us

    // At the top rate the unit is still the microsecond, not a nanosecond
    // that readers would take as a 1 GHz sample rate.
    r = Qbx("--json capture --rate 262143 --duration 5 -o " + vcd);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(ReadFile(vcd))[1], "$timescale 1 us $end");
    // 5 ms of samples 3 us apart, ending at 4998 us, not cut short.
    EXPECT_NE(r.out.find("\"rate\": 333333, \"period_us\": 3, \"samples\": 1666"), std::string::npos) << r.out;
    EXPECT_EQ(Lines(ReadFile(vcd)).back(), "#4998");

    // Where sigrok is installed (Debian's sigrok-cli), it reads the file.
    if (std::filesystem::exists("/usr/bin/sigrok-cli")) {
        std::string shown = Path("sigrok.txt");
        int rc = std::system(("/usr/bin/sigrok-cli -I vcd -i " + vcd + " --show >" + shown + " 2>/dev/null").c_str());
        (void)rc;  // it may end with a harmless glib complaint; what it read is what counts
        std::string text = ReadFile(shown);
        EXPECT_NE(text.find("Samplerate: 1000000"), std::string::npos) << text;
        EXPECT_NE(text.find("capture: logic"), std::string::npos) << text;
    }
}

TEST_F(Tool, DebugLogStaysOffUnlessAsked) {
    std::string logs = Home().Path() + "/Documents/Quobrix/Logs/qbx API Debug.log";
    ASSERT_EQ(Qbx("info").code, 0);
    EXPECT_FALSE(std::filesystem::exists(logs));
    ASSERT_EQ(Qbx("--log info").code, 0);
    EXPECT_TRUE(std::filesystem::exists(logs));
}

TEST_F(Tool, BoardCommandsPrintWhatTheAdapterReports) {
    struct Case {
        std::string args, out;
    } cases[] = {
        {"--json gpio read 1 13", "{\"1\": 0, \"13\": 0}\n"},
        {"power on 3v3", "3v3: on\n5v:  off\nadj: off\n"},
        {"--json count --gate 100", "[{\"count\": 1000, \"hz\": 10000}]\n"},
        {"strobix xfer -y 12 0xab 0x0c", "0x54 0xf3\n"},
        {"rffe read 0x0f 0xf0 20",
         "0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 "
         "0x00 0x00 0x00 0x00\n"},
        {"mem read 0x0200 2 --word", "0x0200: 0000 0000\n"},
        // Commands that only set something say so under --json.
        {"--json gpio high 3", "{\"3\": 1}\n"},
        {"--json pwm 1 --period 1000 --duty 250", "{\"pwm\": 1, \"set\": true}\n"},
        {"--json -y mem write 0x0200 1 2", "{\"address\": 512, \"written\": 2}\n"},
        {"--json -y rffe write 0x0f 0x1c 1", "{\"slave\": 15, \"register\": 28, \"written\": 1}\n"},
    };
    for (const Case &c : cases) {
        Result r = Qbx(c.args);
        EXPECT_EQ(r.code, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

}  // namespace

namespace {

TEST_F(Tool, FirmwareStatusComparesWithTheRequiredVersion) {
    Result r = Run("--virtual A1:latency_us=0,B2:fw=2.6.2.28:latency_us=0,L:bsl:latency_us=0 fw status");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "A1: firmware 2.6.3.0, required 2.6.3.0 (current)\n"
              "B2: firmware 2.6.2.28, required 2.6.3.0 (run qbx fw update -d B2)\n"
              "adapter in its loader: no firmware running (run qbx fw recover)\n");
    for (const char *args : {"fw bsl version", "fw recover -y"}) {
        r = Qbx(args);
        EXPECT_EQ(r.code, 1) << args;
        EXPECT_NE(r.err.find("no adapter waits in its loader"), std::string::npos) << r.err;
    }
    // The update loads the built-in firmware and takes no file.
    r = Qbx("fw update -y other.txt");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(Qbx("fw update --help").out.find("FILE"), std::string::npos);
}

// The update and the recovery run the library's loader to the end: the
// adapter restarts into the required firmware and the tool says so.
TEST_F(Tool, FirmwareUpdateAndRecoverEndWithTheRequiredFirmwareRunning) {
    struct Case {
        const char *adapters, *command, *serial;
    } cases[] = {
        {"B2:fw=2.6.2.28:latency_us=0", "fw update", "B2"},
        {"A1:latency_us=0,B2:fw=2.6.2.28:latency_us=0", "-d B2 fw update", "B2"},
        {"L:bsl:latency_us=0", "fw recover", "L"},
    };
    for (const Case &c : cases) {
        Result r = Run(std::string("--virtual ") + c.adapters + " -y --json " + c.command);
        EXPECT_EQ(r.code, 0) << c.command << ": " << r.err;
        EXPECT_NE(r.out.find(std::string("\"serial\": \"") + c.serial +
                             "\", \"firmware\": \"2.6.3.0\", "
                             "\"updated\": true"),
                  std::string::npos)
            << c.command << ": " << r.out << r.err;
    }
}

TEST_F(Tool, LoaderReadBackAndCrcOfAnErasedFlash) {
    std::string image = Path("flash.txt");
    Result r = Run("--virtual L:bsl:latency_us=0 fw read 0xffe0 32 -o " + image);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string line = "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\r\n";
    EXPECT_EQ(ReadFile(image), "@0FFE0\r\n" + line + line + "q\r\n");
    r = Run("--virtual L:bsl:latency_us=0 fw bsl crc 0xffe0 32");
    EXPECT_EQ(r.out, "0x75f8\n");  // CRC-16/CCITT-FALSE of 32 bytes 0xFF
    // A password from an image whose vectors differ is refused.
    {
        std::ofstream other(Path("other.txt"));
        other << "@FFE0\n";
        for (int i = 0; i < 32; ++i) {
            other << "00" << (i % 16 == 15 ? "\n" : " ");
        }
        other << "q\n";
    }
    r = Run("--virtual L:bsl:latency_us=0 fw bsl version -y --password " + Path("other.txt"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the loader password"), std::string::npos) << r.err;
}

TEST_F(Tool, MonitorListsThePresentAdaptersAndStopsOnTime) {
    Result r = Run("--virtual A1:latency_us=0,B2:latency_us=0 --json monitor --duration 0.2");
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[0].find("\"event\": \"present\", \"serial\": \"A1\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"serial\": \"B2\""), std::string::npos) << lines[1];

    // Each event reaches a pipe as it happens, not when the monitor ends.
    std::string fifo = Path("events.fifo"), pid = Path("monitor.pid");
    std::filesystem::remove(fifo);
    r = Shell("mkfifo " + fifo + " && { " QBX_TOOL " --virtual A1:latency_us=0 --json monitor --duration 60 >" +
              fifo + " & echo $! >" + pid + "; } && timeout 20 head -n 1 " + fifo + "; kill -9 $(cat " + pid + ")");
    EXPECT_NE(r.out.find("\"event\": \"present\", \"serial\": \"A1\""), std::string::npos) << r.out << r.err;
}

}  // namespace

namespace {

// ---- the command line ----

TEST_F(Tool, VersionAndMistypedCommands) {
    Result r = Qbx("--version");
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("qbx 2.6.3.0, library 2.6.3", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "QBT0001: firmware 2.6.3.0");

    struct Case {
        std::string args, text;
    } cases[] = {
        {"lsit", "'lsit' is not a command of qbx; did you mean 'list' or 'sim'?"},
        {"i2c dectect", "'dectect' is not a command of qbx i2c; did you mean 'detect'?"},
        {"-d QBT0001 i2c dupm 0x50", "did you mean 'dump'?"},
        {"i2c", "qbx i2c needs a command: detect, get, set, dump, transfer"},
        {"frobnicate", "'frobnicate' is not a command of qbx (qbx --help lists them)"},
    };
    for (const Case &c : cases) {
        r = Qbx(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args << "\n" << r.err;
    }
}

// Bash completes commands and options from the tool's own command tree.
TEST_F(Tool, BashCompletion) {
    auto complete = [&](const std::string &words, int current) {
        std::string script = Path("complete.sh");
        std::ofstream(script) << "source '" QBX_TOOL_COMPLETION "'\nCOMP_WORDS=('" QBX_TOOL "' " << words
                              << ")\nCOMP_CWORD=" << current << "\n_qbx\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        return Shell("bash " + script).out;
    };
    EXPECT_EQ(complete("i2c d", 2), "detect\ndump\n");
    EXPECT_EQ(complete("f", 1), "fw\n");
    EXPECT_EQ(complete("uart send --e", 3), "--eol\n");
    EXPECT_EQ(complete("--js", 1), "--json\n");
    EXPECT_EQ(complete("adc acquire -o ''", 4), "\n");  // a file: the shell's own completion
}

// Nonsense is refused before anything runs, with the range that is taken.
TEST_F(Tool, BadValuesAreRefusedWithTheAcceptedRange) {
    struct Case {
        std::string args, text;
    } cases[] = {
        {"dac 0 nanV", "0 to 3.3 V"},
        {"dac 0 -1V", "0 to 3.3 V"},
        {"adc acquire --rate 0", "0 is out of range (0.0596046 to 1e+06)"},
        {"adc acquire --rate -10", "-10 is out of range"},
        {"adc acquire --rate nan", "'nan' is not a number"},
        {"adc stream --duration inf", "'inf' is not a number"},
        {"monitor --duration -1", "-1 is out of range (above 0 and up to 1e+07)"},
        {"monitor --duration nan", "'nan' is not a number"},
        {"uart listen --duration 0", "0 is out of range"},
        {"i2c detect -y --speed 0", "0 not in {10,100,400,1000}"},
        {"uart send 'a\\q'", "unknown escape"},
        {"--json adc stream", "give --duration"},
    };
    for (const Case &c : cases) {
        Result r = Qbx(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args << "\n" << r.err;
    }
}

// Under --json, standard output holds JSON only, errors included.
TEST_F(Tool, JsonErrorsAndResults) {
    Result r = Qbx("--json i2c get -y 0x33 0x00");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("{\"error\": \"reading 0x33: Address not acknowledged", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"exit_status\": 1"), std::string::npos) << r.out;
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    r = Qbx("--json lsit");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out.rfind("{\"error\": \"'lsit' is not a command", 0), 0u) << r.out;

    r = Qbx("--json adc acquire -n 5 --rate 1000");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"serial\": \"QBT0001\", \"interval_us\": 1000, \"vref\": 3.3, \"samples\": 5, "
                          "\"codes\": [2048, ",
                          0),
              0u)
        << r.out;
    r = Qbx("--json uart configure -s '9600 8E1'");
    EXPECT_EQ(r.out, "{\"baud\": 9600, \"frame\": \"8E1\"}\n") << r.err;
}

// A failed recovery is not taken for a success because another adapter
// runs the firmware; the answer stays JSON.
TEST_F(Tool, FailedRecoveryIsAnError) {
    // The loader adapter stays off the bus long after its restart.
    Result r = Run("--virtual A1:latency_us=0,L:bsl:latency_us=0:reenumerate_ms=60000 -y --json fw recover");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out.find("\"updated\": true"), std::string::npos) << r.out;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].rfind("{\"error\": \"the recovery did not complete", 0), 0u) << lines[0];
}

// A serial number of the longest kind is shown whole and opens the adapter.
TEST_F(Tool, FortyCharacterSerialNumbers) {
    std::string serial(40, 'S');
    serial.replace(36, 4, "WXYZ");
    Result r = Run("--virtual " + serial + ":latency_us=0,A1:latency_us=0 --json list");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"serial\": \"" + serial + "\", \"firmware\": \"2.6.3.0\""), std::string::npos) << r.out;
    r = Run("--virtual " + serial + ":latency_us=0,A1:latency_us=0 -d " + serial + " info");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("serial:          " + serial + "\n"), std::string::npos) << r.out;
    r = Run("--virtual " + serial + ":latency_us=0 fw status");
    EXPECT_EQ(r.out, serial + ": firmware 2.6.3.0, required 2.6.3.0 (current)\n");
}

// ---- output that cannot be written ----

TEST_F(Tool, OutputThatCannotBeWrittenFailsTheCommand) {
    struct Case {
        std::string args;
    } cases[] = {
        {"list >/dev/full"},
        {"i2c dump -y 0x50 >/dev/full"},
        {"fw status >/dev/full"},
        {"i2c detect -y >&-"},
        {"list >&-"},
        {"--json i2c detect >&-"},
        {"adc acquire -n 300 >/dev/full"},
    };
    for (const Case &c : cases) {
        Result r = Qbx(c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_NE(r.err.find("cannot write standard output: "), std::string::npos) << c.args << "\n" << r.err;
    }

    // A file that grows past what the system lets it have (as on a full
    // disk) is removed, and the error says why.
    std::string limit = "trap '' XFSZ; ulimit -f 2;";
    std::string csv = Path("cut.csv");
    for (std::string args : {"adc acquire -n 3000 -o ", "adc stream --duration 0.5 --rate 10000 -o "}) {
        Result r = Run("--virtual QBT0001:latency_us=0 " + args + csv, limit);
        EXPECT_EQ(r.code, 1) << args;
        EXPECT_NE(r.err.find("cannot write " + csv + ": File too large"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the incomplete " + csv + " was removed"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(csv));
    }
    // A folder that is not there.
    Result r = Qbx("adc acquire -n 10 -o " + Path("none/x.csv"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("x.csv: No such file or directory"), std::string::npos) << r.err;

    // The loader's read-back into a file that cannot grow: the cause, and
    // no partial image.
    std::string image = Path("cut.txt");
    r = Run("--virtual L:bsl:latency_us=0 fw read 0x4400 4096 -o " + image, limit);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot write " + image + ": File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_FALSE(std::filesystem::exists(image + ".partial"));
}

// ---- UART text ----

TEST_F(Tool, UartTextTakesEscapesAndALineEnd) {
    Result r = Qbx("--json uart listen --send 'A\\x42\\r\\n\\\\' --count 5");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"received\": [65, 66, 13, 10, 92]}\n");
    r = Qbx("--json uart send 'AT' --eol crlf");
    EXPECT_EQ(r.out, "{\"sent\": 4}\n") << r.err;
    r = Qbx("--json uart send 'a\\x4' --eol crlf");
    EXPECT_EQ(r.code, 2);
}

// ---- i2c-tools habits ----

TEST_F(Tool, BusNumbersAsTheI2cToolsTakeThem) {
    Result plain = Qbx("i2c detect -y");
    // One adapter: any bus number is it.
    for (const char *args : {"i2c detect -y 1", "i2c detect -y i2c-0"}) {
        Result r = Qbx(args);
        EXPECT_EQ(r.code, 0) << args << r.err;
        EXPECT_EQ(r.out, plain.out) << args;
    }
    Result r = Qbx("i2c dump -y 1 0x50 b");
    EXPECT_EQ(r.out, Qbx("i2c dump -y 0x50").out);
    EXPECT_EQ(Qbx("i2c dump -y 1 0x50").out, r.out);

    // Several: the bus is the place in the listing (B2, at 1, has a firmware
    // the library cannot use).
    std::string two = "--virtual A1:latency_us=0,B2:fw=2.6.2.28:latency_us=0 ";
    r = Run(two + "i2c dump -y 0 0x50 -r 0x00-0x00");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("00: ff"), std::string::npos) << r.out << r.err;
    r = Run(two + "i2c dump -y 1 0x50 -r 0x00-0x00");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("adapter B2 needs another firmware"), std::string::npos) << r.err;
    r = Run(two + "i2c detect -y 2");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no bus 2: the adapters present are\n  bus 0: A1\n  bus 1: B2"), std::string::npos) << r.err;

    // As i2cget and i2cset: the bus before an address in hex.
    EXPECT_EQ(Qbx("i2c get -y 1 0x50 0x10").out, "0xff\n");
    EXPECT_EQ(Qbx("i2c get -y i2c-1 0x50").out, "0xff\n");
    EXPECT_EQ(Qbx("i2c set -y 1 0x50 0x10 0xab").code, 0);

    // An absent device gives the table of XX in the byte and word modes, and
    // ends a block dump, as i2cdump does.
    r = Qbx("i2c dump -y 0x33");
    EXPECT_EQ(r.code, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[1], "00: XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX    XXXXXXXXXXXXXXXX");
    r = Qbx("i2c dump -y 0x33 w");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(r.out)[1], "00: XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXXX ");
    for (const char *mode : {"i", "c"}) {
        EXPECT_EQ(Qbx(std::string("i2c dump -y 0x33 ") + mode).code, 1) << mode;
    }
}

// A transfer longer than the adapter shifts at once goes in pieces; a chip
// select on a GPIO pin is active from before the first to after the last.
TEST_F(Tool, SpiChipSelectOnAPinSpansThePieces) {
    std::string log = Home().Path() + "/Documents/Quobrix/Logs/qbx API Debug.log";
    std::filesystem::remove(log);
    Result r = Qbx("--log spi xfer $(seq 1 60) --cs-pin 5");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> calls;
    for (const std::string &line : Lines(ReadFile(log))) {
        for (const char *name : {"qbxGPIO_WriteState(", "qbxGPIO_WriteControl(", "qbxSPI_WriteAndRead("}) {
            size_t at = line.find(name);
            if (at != std::string::npos) {
                std::string call = line.substr(at, line.find(')', at) - at + 1);
                calls.push_back(call.substr(0, call.find('(') + 1) + call.substr(call.find(',') + 2));
            }
        }
    }
    std::vector<std::string> expected = {
        "qbxGPIO_WriteState(0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0)",    // inactive first
        "qbxGPIO_WriteControl(0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0)",  // then an output
        "qbxGPIO_WriteState(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)",    // active
        "qbxSPI_WriteAndRead(nBytes=53, Data",
        "qbxSPI_WriteAndRead(nBytes=7, Data",
        "qbxGPIO_WriteState(0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0)",  // inactive after the last piece
    };
    ASSERT_EQ(calls.size(), expected.size()) << ReadFile(log);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].substr(0, expected[i].size()), expected[i]);
    }
    EXPECT_NE(Qbx("spi xfer --help").out.find("rises between them"), std::string::npos);
}

// What the i2c-tools print, qbx prints, byte for byte, with the same exit
// status: Debian's i2c-tools on a stand-in i2c-dev node that answers as the
// virtual adapter's bus does.
TEST_F(Tool, OutputMatchesTheI2cToolsByteForByte) {
    if (!std::filesystem::exists("/usr/sbin/i2cdump")) {
        GTEST_SKIP() << "Debian's i2c-tools are not installed";
    }
    struct Case {
        std::string tools, qbx;
    } cases[] = {
        {"i2cdetect -y 1", "i2c detect -y 1"},
        {"i2cdetect -y -a 1", "i2c detect -y -a 1"},
        {"i2cdetect -y 1 0x10 0x60", "i2c detect -y 1 0x10 0x60"},
        {"i2cdump -y 1 0x50", "i2c dump -y 1 0x50"},
        {"i2cdump -y 1 0x0b", "i2c dump -y 1 0x0b"},
        {"i2cdump -y 1 0x50 i", "i2c dump -y 1 0x50 i"},
        {"i2cdump -y 1 0x50 c", "i2c dump -y 1 0x50 c"},
        {"i2cdump -y 1 0x50 w", "i2c dump -y 1 0x50 w"},
        {"i2cdump -y -r 0x04-0x13 1 0x50", "i2c dump -y -r 0x04-0x13 1 0x50"},
        {"i2cdump -y -r 0x00-0x0f 1 0x0b w", "i2c dump -y -r 0x00-0x0f 1 0x0b w"},
        {"i2cdump -y 1 0x33", "i2c dump -y 1 0x33"},
        {"i2cdump -y 1 0x33 w", "i2c dump -y 1 0x33 w"},
        {"i2cdump -y 1 0x33 i", "i2c dump -y 1 0x33 i"},
        {"i2cget -y 1 0x50 0x10", "i2c get -y 1 0x50 0x10"},
        {"i2cget -y 1 0x50", "i2c get -y 1 0x50"},
        {"i2cget -y 1 0x0b 0x08 w", "i2c get -y 1 0x0b 0x08 w"},
        {"i2cget -y 1 0x50 0x00 i 8", "i2c get -y 1 0x50 0x00 i 8"},
        {"i2cset -y 1 0x50 0x10 0xab", "i2c set -y 1 0x50 0x10 0xab"},
    };
    for (const Case &c : cases) {
        Result tools = Shell("LD_PRELOAD=" QBX_FAKE_I2C_DEV " /usr/sbin/" + c.tools);
        Result qbx = Qbx(c.qbx);
        EXPECT_EQ(qbx.out, tools.out) << c.qbx;
        EXPECT_EQ(qbx.code, tools.code) << c.qbx << "\n" << qbx.err;
        // The tools reached the stand-in node.
        EXPECT_EQ(tools.err.find("Could not open"), std::string::npos) << c.tools << ": " << tools.err;
        EXPECT_NE(tools.code, 127) << c.tools;
    }
}

// ---- EEPROM programming ----

TEST_F(Tool, EepromWriteFromAFileWithVerify) {
    std::string small = Path("small.bin"), large = Path("large.bin");
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        bytes.push_back(static_cast<char>(i * 7 + 3));
    }
    std::ofstream(small, std::ios::binary) << bytes.substr(0, 100);
    std::ofstream(large, std::ios::binary) << bytes;

    // 100 bytes from 0x03 in pages of 8: the first write fills the page to
    // 0x07, then whole pages, the last one partly; the read-back matches.
    Result r = Qbx("eeprom write -y 0x50 " + small + " --offset 3 --page-size 8");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "wrote 100 bytes at 0x0003 of the EEPROM at 0x50 in 13 writes, verified\n");

    // Two address bytes, 64-byte pages, across a page boundary: a page
    // takes two writes (one carries 49 data bytes at most).
    r = Qbx("--json eeprom write -y 0x51 " + large + " --address-width 2 --offset 0x1ff0 --page-size 64");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"address\": 81, \"offset\": 8176, \"bytes\": 300, \"writes\": 10, \"verified\": true}\n");

    // The erased EEPROM of a fresh adapter does not hold the file.
    r = Qbx("eeprom verify 0x51 " + large + " --address-width 2 --offset 0x1ff0");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("verify failed at 0x1ff0: expected 0x03, read 0x00"), std::string::npos) << r.err;
    // A file past the end is refused.
    r = Qbx("eeprom write -y 0x50 " + large);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("run past the end of the EEPROM (256 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(Qbx("eeprom write -y 0x50 " + small + " --page-size 12").code, 2);
}

// ---- looking at data ----

TEST_F(Tool, AdcPlotAndTerminalPreview) {
    std::string svg = Path("wave.svg"), csv = Path("wave.csv");
    Result r = Qbx("adc acquire -n 500 --rate 10000 -o " + csv + " --plot " + svg + " --preview");
    ASSERT_EQ(r.code, 0) << r.err;
    // The preview: 12 rows of the 100 Hz wave between 0 and 3.3 V, the
    // axis, the time span.
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 14u) << r.out;
    EXPECT_EQ(lines[0].rfind(" 3.300 V |", 0), 0u) << lines[0];
    EXPECT_EQ(lines[11].rfind(" 0.000 V |", 0), 0u) << lines[11];
    EXPECT_EQ(lines[0].find('*'), std::string::npos);  // the wave stays below 2.5 V
    EXPECT_NE(lines[3].find('*'), std::string::npos);  // ... and reaches above 2.2 V
    EXPECT_NE(lines[13].find("0.0499 s"), std::string::npos) << lines[13];

    // The SVG: a polyline of every sample, inside the plot area.
    std::string text = ReadFile(svg);
    ASSERT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    size_t points = text.find("points=\"");
    ASSERT_NE(points, std::string::npos);
    std::istringstream in(text.substr(points + 8, text.find('"', points + 8) - points - 8));
    std::string point;
    size_t n = 0;
    while (in >> point) {
        double x = std::stod(point), y = std::stod(point.substr(point.find(',') + 1));
        EXPECT_TRUE(x >= 70 && x <= 780 && y >= 40 && y <= 350) << point;
        ++n;
    }
    EXPECT_EQ(n, 500u);
    EXPECT_EQ(Qbx("adc acquire -n 10 --plot " + Path("wave.gif")).code, 2);

    // PNG through matplotlib, where Debian's python3-matplotlib is there.
    if (std::system("/usr/bin/python3 -c 'import matplotlib' 2>/dev/null") == 0) {
        std::string png = Path("wave.png");
        r = Qbx("adc acquire -n 500 --rate 10000 -o " + csv + " --plot " + png);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(ReadFile(png).substr(0, 4), "\x89PNG");
    }
}

}  // namespace

#endif  // QBX_TOOL
