// Which programs hold an adapter open, where the system tells: the hidraw
// nodes of adapters (sysfs) and the processes whose descriptors lead to them
// (/proc; another user's processes only for root).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "qbx_common.h"

namespace qbx::tool {
namespace {

std::vector<std::string> Entries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string FirstLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// /dev/hidrawN of every adapter the kernel has (running or in its loader).
std::vector<std::string> AdapterNodes() {
    std::vector<std::string> nodes;
    for (const std::string &name : Entries("/sys/class/hidraw")) {
        std::ifstream uevent("/sys/class/hidraw/" + name + "/device/uevent");
        for (std::string line; std::getline(uevent, line);) {
            std::string id = line;
            std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
            if (id.rfind("HID_ID=", 0) == 0 && id.find(":00002047:0000") != std::string::npos &&
                (id.substr(id.size() - 4) == "0301" || id.substr(id.size() - 4) == "0200")) {
                nodes.push_back("/dev/" + name);
            }
        }
    }
    return nodes;
}

}  // namespace

std::vector<std::string> AdapterHolders() {
    std::vector<std::string> nodes = AdapterNodes();
    std::vector<std::string> found;
    if (nodes.empty()) {
        return found;
    }
    std::string self = std::to_string(::getpid());
    for (const std::string &pid : Entries("/proc")) {
        if (!std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) || pid == self) {
            continue;
        }
        std::string fds = "/proc/" + pid + "/fd";
        for (const std::string &fd : Entries(fds)) {
            char target[PATH_MAX] = {};
            ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
            if (n <= 0) {
                continue;
            }
            std::string node(target, static_cast<size_t>(n));
            if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) {
                found.push_back(node + " by process " + pid + " (" + FirstLine("/proc/" + pid + "/comm") + ")");
                break;
            }
        }
    }
    return found;
}

std::string HeldAdapterNote() {
    std::vector<std::string> holders = AdapterHolders();
    if (holders.empty()) {
        return "an adapter that another program holds open is not listed: close that program";
    }
    std::string note = "an adapter is held open by another program:";
    for (const std::string &h : holders) {
        note += "\n  " + h;
    }
    return note;
}

}  // namespace qbx::tool
