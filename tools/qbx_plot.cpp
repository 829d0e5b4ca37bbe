/*
 * Turns a series of samples into a picture, in a file or as text for the terminal. The path's
 * extension picks the writer: an SVG is composed in memory and goes out through OutputFile, while
 * a PNG is drawn by a Python child process that receives the samples through a pipe. Both file
 * formats thin the samples with Decimated first; Preview works on the full series and reduces it
 * to columns itself. The calls share no state except the process's SIGPIPE setting, which drawing
 * a PNG leaves at ignored.
 */
#include "qbx_plot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qbx_common.h"
#include "qbx_output.h"

// Passed to posix_spawn, so that the Python child runs with this process's environment.
extern char **environ;

namespace qbx::tool {
namespace {

// The format must consume exactly one double; snprintf cuts a result longer than 31 characters.
std::string Number(double value, const char *format = "%.6g") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A bare < or & in a title would make the SVG ill-formed, so the characters with a meaning in
// markup are replaced by their entities.
std::string XmlText(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Compares backwards from the last character and ignores case, so PLOT.SVG ends with .svg. The
// size test has to come first, because std::equal reads as many characters of text as end has.
bool EndsWith(const std::string &text, const std::string &end) {
    if (text.size() < end.size()) {
        return false;
    }
    return std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
        // std::tolower is undefined for negative values other than EOF, and a char above 127 may
        // be negative, hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// At most about 2000 points: the lowest and highest sample of each bucket,
// so a long acquisition keeps its peaks.
std::vector<std::pair<double, double>> Decimated(const Series &s) {
    // The shorter vector sets the count, which keeps every index below valid for both.
    size_t n = std::min(s.seconds.size(), s.volts.size());
    std::vector<std::pair<double, double>> points;
    constexpr size_t kBuckets = 1000;
    if (n <= 2 * kBuckets) {
        for (size_t i = 0; i < n; ++i) {
            points.emplace_back(s.seconds[i], s.volts[i]);
        }
        return points;
    }
    for (size_t b = 0; b < kBuckets; ++b) {
        // With n = 2500, bucket 0 takes samples 0 and 1 and bucket 1 takes samples 2 to 4. As n is
        // above 2000 here, no bucket has fewer than two samples, so minmax_element always has
        // something to point at.
        size_t first = b * n / kBuckets, last = (b + 1) * n / kBuckets;
        auto [lo, hi] = std::minmax_element(s.volts.begin() + static_cast<long>(first),
                                            s.volts.begin() + static_cast<long>(last));
        size_t i = static_cast<size_t>(lo - s.volts.begin()), j = static_cast<size_t>(hi - s.volts.begin());
        // The earlier of the two samples goes first, so the line does not run backwards in time.
        // In a flat bucket minmax_element returns the first and the last sample, so it still gives
        // two points.
        for (size_t k : {std::min(i, j), std::max(i, j)}) {
            points.emplace_back(s.seconds[k], s.volts[k]);
        }
    }
    return points;
}

void WriteSvg(const std::string &path, const Series &s) {
    constexpr double kWidth = 800, kHeight = 400, kLeft = 70, kRight = 20, kTop = 40, kBottom = 50;
    double t0 = s.seconds.empty() ? 0 : s.seconds.front();
    double t1 = s.seconds.empty() ? 1 : s.seconds.back();
    // One sample, or equal first and last times, would make the span 0 and x() would divide by it.
    if (t1 <= t0) {
        t1 = t0 + 1e-6;
    }
    // An empty or inverted voltage range is widened to 1 V for the same reason.
    double v0 = s.low, v1 = s.high > s.low ? s.high : s.low + 1;
    auto x = [&](double t) { return kLeft + (t - t0) / (t1 - t0) * (kWidth - kLeft - kRight); };
    // SVG coordinates grow downwards, so the height is subtracted: low lands at 350 and high at
    // 40. With the range 0 to 3.3, a sample of 1.65 V lands at 195. Samples outside the range are
    // not clamped and are drawn beyond the grid.
    auto y = [&](double v) { return kHeight - kBottom - (v - v0) / (v1 - v0) * (kHeight - kTop - kBottom); };
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"400\" viewBox=\"0 0 800 400\">\n";
    svg += "<rect width=\"800\" height=\"400\" fill=\"white\"/>\n";
    svg += "<text x=\"400\" y=\"24\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"16\">" +
           XmlText(s.title) + "</text>\n";
    svg += "<g font-family=\"sans-serif\" font-size=\"12\" stroke=\"#ccc\">\n";
    // Five steps at quarters of both ranges: a horizontal line with its voltage, and a time label
    // below the plot. For 0 to 3.3 V the first three voltages are 0, 0.825 and 1.65.
    for (int k = 0; k <= 4; ++k) {
        double v = v0 + (v1 - v0) * k / 4, t = t0 + (t1 - t0) * k / 4;
        svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(y(v)) + "\" x2=\"" + Number(kWidth - kRight) +
               "\" y2=\"" + Number(y(v)) + "\"/>\n";
        // The group sets a grey stroke for the grid lines; the labels would inherit it without
        // stroke="none".
        svg += "<text stroke=\"none\" x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(y(v) + 4) +
               "\" text-anchor=\"end\">" + Number(v, "%.3g") + "</text>\n";
        svg += "<text stroke=\"none\" x=\"" + Number(x(t)) + "\" y=\"" + Number(kHeight - kBottom + 18) +
               "\" text-anchor=\"middle\">" + Number(t, "%.4g") + "</text>\n";
    }
    svg += "<text stroke=\"none\" x=\"400\" y=\"390\" text-anchor=\"middle\">time [s]</text>\n";
    svg +=
        "<text stroke=\"none\" x=\"16\" y=\"200\" text-anchor=\"middle\" transform=\"rotate(-90 16 200)\">"
        "adc [V]</text>\n</g>\n";
    svg += "<polyline fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1\" points=\"";
    for (const auto &[t, v] : Decimated(s)) {
        svg += Number(x(t), "%.2f") + "," + Number(y(v), "%.2f") + " ";
    }
    svg += "\"/>\n</svg>\n";
    // The file is opened only once the whole text exists, and Commit must follow the write to mark
    // the output as complete.
    OutputFile file(path, false);
    file.Write(svg);
    file.Commit();
}

// matplotlib draws the PNG from the samples, handed over as text on its
// standard input; the path is an argument, never part of the program.
void WritePng(const std::string &path, const Series &s) {
    // Exit status 3 is kept for a missing matplotlib, so that the caller can tell it from other
    // failures. Empty lines are skipped because the text ends with a newline, which leaves an
    // empty last piece after the split.
    static const char *kProgram =
        "import sys\n"
        "try:\n"
        "    import matplotlib\n"
        "except ImportError:\n"
        "    sys.exit(3)\n"
        "matplotlib.use('Agg')\n"
        "import matplotlib.pyplot as plt\n"
        "lines = sys.stdin.read().split('\\n')\n"
        "title, low, high = lines[0], float(lines[1]), float(lines[2])\n"
        "t, v = [], []\n"
        "for line in lines[3:]:\n"
        "    if line:\n"
        "        a, b = line.split(',')\n"
        "        t.append(float(a)); v.append(float(b))\n"
        "fig, ax = plt.subplots(figsize=(8, 4), dpi=100)\n"
        "ax.plot(t, v, linewidth=0.8)\n"
        "ax.set_xlabel('time [s]'); ax.set_ylabel('adc [V]'); ax.set_title(title)\n"
        "ax.set_ylim(low, high); ax.grid(True, alpha=0.3)\n"
        "fig.tight_layout(); fig.savefig(sys.argv[1], format='png')\n";
    int input[2];
    if (::pipe(input) != 0) {
        throw ToolError(kExitDevice, std::string("cannot start the plotter: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the pipe as its standard input and must close its copy of the write end;
    // otherwise its read would never see the end of the data.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    std::string python = "/usr/bin/python3";
    std::vector<char *> argv{python.data(), const_cast<char *>("-c"), const_cast<char *>(kProgram),
                             const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent gives up the read end too, so that once the child is gone a write fails instead
    // of blocking on a full pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    // posix_spawn returns the error number itself, so the message is built from spawned and not
    // from errno.
    if (spawned != 0) {
        ::close(input[1]);
        throw ToolError(kExitDevice, "a PNG plot needs /usr/bin/python3 with matplotlib (" +
                                         std::string(std::strerror(spawned)) + "); an .svg plot does not");
    }
    // The title and the two limits take the first three lines, in the order in which kProgram
    // reads them.
    std::string text = s.title + "\n" + Number(s.low) + "\n" + Number(s.high) + "\n";
    for (const auto &[t, v] : Decimated(s)) {
        // Times get nine digits, because neighbouring samples late in a long acquisition differ
        // only in the last ones.
        text += Number(t, "%.9g") + "," + Number(v, "%.6g") + "\n";
    }
    // If the child exits before it has read everything, the next write would otherwise kill this
    // process by SIGPIPE. Ignored, the signal becomes a write error that ends the loop below.
    std::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(input[1], text.data() + done, text.size() - done);
        // A failed write is not reported here; the child's exit status, checked below, decides
        // which error the user sees.
        if (n <= 0) {
            break;
        }
        // A pipe may accept only part of the text, so the next write continues where this one
        // stopped.
        done += static_cast<size_t>(n);
    }
    ::close(input[1]);
    // The write end has to be closed before this wait: the child reads until the end of its input,
    // so both processes would otherwise wait for each other.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        throw ToolError(
            kExitDevice,
            "a PNG plot needs matplotlib (Debian: apt install python3-matplotlib); an .svg plot does not");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Removes what a failed plotter may have left at the path. The child's standard error is
        // not redirected, so Python's own message already stands above this one.
        std::remove(path.c_str());
        throw ToolError(kExitDevice, "cannot write " + path + ": the plotter failed (see above)");
    }
}

}  // namespace

// Only the extension is looked at, in either case; any other name is refused before a file is
// opened or a process started.
void WritePlot(const std::string &path, const Series &series) {
    if (EndsWith(path, ".svg")) {
        WriteSvg(path, series);
    } else if (EndsWith(path, ".png")) {
        WritePng(path, series);
    } else {
        UsageError("--plot " + path + ": name an .svg or a .png file");
    }
}

// Marks in each column all rows between the highest and the lowest sample that fall in it, so
// short peaks stay visible. The height has to be at least 2, because the row labels divide by
// height - 1.
std::vector<std::string> Preview(const Series &s, int width, int height) {
    std::vector<std::string> grid(static_cast<size_t>(height), std::string(static_cast<size_t>(width), ' '));
    size_t n = s.volts.size();
    double v0 = s.low, v1 = s.high > s.low ? s.high : s.low + 1;
    auto row = [&](double v) {
        double f = (v - v0) / (v1 - v0);
        // Row 0 is the top. With 12 rows and 0 to 3.3 V, 3.3 V gives row 0, 1.65 V gives 5.5
        // rounded to row 6, and 0 V gives row 11. Values outside the range stick to the top or
        // bottom row.
        int r = static_cast<int>(std::lround((1 - std::clamp(f, 0.0, 1.0)) * (height - 1)));
        return std::clamp(r, 0, height - 1);
    };
    for (int c = 0; c < width && n > 0; ++c) {
        size_t first = static_cast<size_t>(c) * n / static_cast<size_t>(width);
        // With fewer samples than columns a span could be empty, so each column takes at least one
        // sample: of 10 samples over 64 columns, columns 0 to 6 all show sample 0.
        size_t last = std::max(first + 1, (static_cast<size_t>(c) + 1) * n / static_cast<size_t>(width));
        if (first >= n) {
            break;
        }
        last = std::min(last, n);
        auto [lo, hi] = std::minmax_element(s.volts.begin() + static_cast<long>(first),
                                            s.volts.begin() + static_cast<long>(last));
        // The highest voltage has the smallest row number, so the loop runs downwards from it.
        for (int r = row(*hi); r <= row(*lo); ++r) {
            grid[static_cast<size_t>(r)][static_cast<size_t>(c)] = '*';
        }
    }
    std::vector<std::string> lines;
    for (int r = 0; r < height; ++r) {
        std::string label = "        ";
        if (r == 0 || r == height / 2 || r == height - 1) {
            // The label is the voltage of that row: row 6 of 12 over 0 to 3.3 V gives 3.3 - 3.3 *
            // 6 / 11, which is 1.500 V. The blank label above is eight characters wide to match.
            label = Number(v1 - (v1 - v0) * r / (height - 1), "%6.3f V");
        }
        lines.push_back(label + " |" + grid[static_cast<size_t>(r)]);
    }
    double t0 = s.seconds.empty() ? 0 : s.seconds.front(), t1 = s.seconds.empty() ? 0 : s.seconds.back();
    lines.push_back("         +" + std::string(static_cast<size_t>(width), '-'));
    std::string span = Number(t0, "%.6g s");
    std::string end = Number(t1, "%.6g s");
    // Pushes the end time to the right edge of the plot, with at least one space when both times
    // do not fit.
    size_t gap = static_cast<size_t>(width) > span.size() + end.size() ? width - span.size() - end.size() : 1;
    lines.push_back("          " + span + std::string(gap, ' ') + end);
    return lines;
}

}  // namespace qbx::tool
