#include "platform/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/Files.h"

namespace qbx::platform {
namespace {

constexpr size_t kMaxUserDirsBytes = 64 << 10;

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string Home() {
    std::string home = Env("HOME");
    if (!home.empty()) {
        return home;
    }
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "";
}

std::string ConfigHome() {
    std::string config = Env("XDG_CONFIG_HOME");
    if (!config.empty() && config[0] == '/') {
        return config;
    }
    std::string home = Home();
    return home.empty() ? "" : home + "/.config";
}

std::string DocumentsFromUserDirs() {
    std::string config = ConfigHome();
    if (config.empty()) {
        return "";
    }
    std::string text;
    if (!ReadWholeFile(config + "/user-dirs.dirs", text, kMaxUserDirsBytes)) {
        return "";
    }
    return DocumentsFolderFromUserDirs(text, Home());
}

std::string Made(const std::string &path) { return !path.empty() && MakeFolders(path) ? path : ""; }

}  // namespace

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs; a value of $HOME
// alone means the folder is not set.
std::string DocumentsFolderFromUserDirs(const std::string &text, const std::string &home) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) {
            continue;
        }
        std::string value = line.substr(at + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME", 0) == 0) {
            std::string rest = value.substr(5);
            if (rest.empty() || rest == "/") {
                return "";
            }
            value = home + rest;
        }
        return !value.empty() && value[0] == '/' ? value : "";
    }
    return "";
}

bool MakeFolders(const std::string &path) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    // One folder after the other from the top, in a loop: a path of any
    // number of components costs no stack.
    std::string prefix = path;
    for (size_t at = prefix.find('/', 1); at != std::string::npos; at = prefix.find('/', at + 1)) {
        if (prefix[at - 1] == '/') {
            continue;  // "a//b"
        }
        prefix[at] = 0;
        bool made = mkdir(prefix.c_str(), 0755) == 0 || errno == EEXIST;
        prefix[at] = '/';
        if (!made) {
            return false;
        }
    }
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DocumentsFolder() {
    std::string documents = Env("XDG_DOCUMENTS_DIR");
    // A relative folder would follow the client's working folder; it is
    // ignored, as a relative XDG_CONFIG_HOME is.
    if (!documents.empty() && documents[0] != '/') {
        documents.clear();
    }
    if (documents.empty()) {
        documents = DocumentsFromUserDirs();
    }
    if (documents.empty()) {
        std::string home = Home();
        if (!home.empty()) {
            documents = home + "/Documents";
        }
    }
    return Made(documents);
}

std::string LocalDataFolder() { return Made(ConfigHome()); }

std::string ExecutablePath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "";
    }
    path[n] = 0;
    return path;
}

std::string ExecutableBaseName() {
    std::string path = ExecutablePath();
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    return name.empty() ? "Unknown" : name;
}

}  // namespace qbx::platform
