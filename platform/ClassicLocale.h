// Number and date formatting that does not follow the client's locale: a
// client that calls setlocale (toolkits do) must not turn the "." of the log's
// times into a "," or its day names into another language.
#pragma once

namespace qbx::platform {

// The calling thread formats in the "C" locale while this lives.
class ClassicLocaleScope {
public:
    ClassicLocaleScope();
    ~ClassicLocaleScope();
    ClassicLocaleScope(const ClassicLocaleScope &) = delete;
    ClassicLocaleScope &operator=(const ClassicLocaleScope &) = delete;

private:
    // What the thread formatted with before, in the platform's own form;
    // null when nothing was changed.
    void *previous_ = nullptr;
    [[maybe_unused]] int previousMode_ = 0;  // Windows: the thread's locale mode before
};

}  // namespace qbx::platform
