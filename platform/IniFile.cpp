#include "platform/IniFile.h"

#include <strings.h>

#include <vector>

#include "platform/Files.h"

namespace qbx::platform {
namespace {

constexpr size_t kMaxFileBytes = 1 << 20;

std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool SameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct Line {
    enum Kind { Other, Section, Key } kind = Other;
    std::string name;   // section or key name
    std::string value;  // key value
};

Line Classify(const std::string &raw) {
    Line line;
    std::string text = Trim(raw);
    if (text.empty() || text[0] == ';' || text[0] == '#') {
        return line;
    }
    if (text[0] == '[') {
        size_t close = text.find(']');
        if (close != std::string::npos) {
            line.kind = Line::Section;
            line.name = Trim(text.substr(1, close - 1));
        }
        return line;
    }
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return line;
    }
    line.kind = Line::Key;
    line.name = Trim(text.substr(0, equals));
    line.value = Trim(text.substr(equals + 1));
    return line;
}

// A file saved by an editor may begin with the UTF-8 byte order mark; it is
// no part of the first line's text (and is kept as it is when rewriting).
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string WithoutMark(const std::string &line) {
    return line.compare(0, 3, kByteOrderMark) == 0 ? line.substr(3) : line;
}

// Lines added to a file end as its first line does: a file made on Windows
// with CR LF stays so; a file made here ends its lines with LF on every
// system, so that the same settings give the same bytes.
bool EndsLinesWithCrLf(const std::string &text) {
    size_t end = text.find('\n');
    return end != std::string::npos && end > 0 && text[end - 1] == '\r';
}

// The folder of a file's path, "" for a bare name.
std::string FolderOf(const std::string &path) {
    for (size_t at = path.size(); at > 0; --at) {
        if (IsPathSeparator(path[at - 1])) {
            return path.substr(0, at - 1);
        }
    }
    return "";
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::optional<std::string> FindIniValue(const std::string &text, const std::string &section, const std::string &key) {
    bool inSection = false;
    std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        Line line = Classify(i == 0 ? WithoutMark(lines[i]) : lines[i]);
        if (line.kind == Line::Section) {
            inSection = SameName(line.name, section);
        } else if (line.kind == Line::Key && inSection && SameName(line.name, key)) {
            return line.value;
        }
    }
    return std::nullopt;
}

std::string SetIniValue(const std::string &text, const std::string &section, const std::string &key,
                        const std::string &value) {
    std::vector<std::string> lines = SplitLines(text);
    const std::string end = EndsLinesWithCrLf(text) ? "\r" : "";
    if (!end.empty() && !lines.empty() && text.back() != '\n') {
        lines.back() += end;  // the last line gets its line end with the new ones
    }
    const std::string entry = key + "=" + value;
    bool inSection = false;
    long insertAt = -1;  // after the last key line of the section
    for (size_t i = 0; i < lines.size(); ++i) {
        Line line = Classify(i == 0 ? WithoutMark(lines[i]) : lines[i]);
        if (line.kind == Line::Section) {
            if (inSection) {
                break;  // the section ended without the key
            }
            inSection = SameName(line.name, section);
            if (inSection) {
                insertAt = static_cast<long>(i);
            }
        } else if (inSection && line.kind == Line::Key) {
            if (SameName(line.name, key)) {
                bool crlf = !lines[i].empty() && lines[i].back() == '\r';
                lines[i] = entry + (crlf ? "\r" : "");
                insertAt = -2;
                break;
            }
            insertAt = static_cast<long>(i);
        }
    }
    if (insertAt >= 0) {
        lines.insert(lines.begin() + insertAt + 1, entry + end);
    } else if (insertAt == -1) {
        if (!lines.empty() && !Trim(WithoutMark(lines.back())).empty()) {
            lines.push_back(end);
        }
        lines.push_back("[" + section + "]" + end);
        lines.push_back(entry + end);
    }
    std::string out;
    for (const std::string &line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::optional<std::string> ReadIniValue(const std::string &path, const std::string &section, const std::string &key) {
    std::string text;
    if (!ReadWholeFile(path, text, kMaxFileBytes)) {
        return std::nullopt;
    }
    return FindIniValue(text, section, key);
}

bool WriteIniValue(const std::string &path, const std::string &section, const std::string &key,
                   const std::string &value) {
    bool ok = false;
    std::string folder = FolderOf(path);
    WithFolderLock(folder, [&] {
        std::string text;
        if (!ReadWholeFile(path, text, kMaxFileBytes) && PathExists(path)) {
            return;  // there but unreadable, or no file: not ours to overwrite
        }
        ok = ReplaceFile(path, SetIniValue(text, section, key, value));
    });
    return ok;
}

}  // namespace qbx::platform
