// Looking at a series of samples: an SVG or PNG plot, and a preview drawn
// with characters for the terminal.
#pragma once

#include <string>
#include <vector>

namespace qbx::tool {

struct Series {
    std::string title;
    std::vector<double> seconds;  // the time of each sample
    std::vector<double> volts;
    double low = 0, high = 3.3;  // the range of the vertical axis
};

// Writes the plot to path: SVG written by the tool itself, PNG through
// Python's matplotlib (Debian's python3-matplotlib). The format follows the
// file's extension.
void WritePlot(const std::string &path, const Series &series);
// The samples as lines of characters: height rows of width columns, each
// column the span of the samples that fall in it, with the volts of the top,
// middle and bottom rows on the left and the time span below.
std::vector<std::string> Preview(const Series &series, int width = 64, int height = 12);

}  // namespace qbx::tool
