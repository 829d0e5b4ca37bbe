// A loader dialog view for tests: records what the dialogs show and answers
// as a script says (by default as a user who agrees to everything).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "firmware/DialogView.h"

namespace qbx::test {

class ScriptedView : public firmware::DialogView {
public:
    ScriptedView();
    ~ScriptedView() override;

    // What the view saw, one line each: "open 104 Quobrix Firmware Loader",
    // "text 104 1002 ...", "show 104 1006 1", "row 107 1001 0 ...",
    // "progress 104 45", "notice 107 ...", ...
    std::vector<std::string> events;
    // The messages of list 1001 of dialog 104 and the bar positions, in order.
    std::vector<std::string> messages;
    std::vector<int> positions;
    std::map<int, std::map<int, std::string>> texts;              // dialog -> control -> text
    std::map<int, std::map<int, std::vector<std::string>>> rows;  // dialog -> list -> rows
    std::map<int, std::set<int>> visible;                         // dialog -> shown controls
    std::vector<std::string> notices;
    long long rate = -1;

    // Answers each Wait; the default presses Update Firmware once it is
    // offered, then Close once the update is done; presses Update Firmware
    // (107) once, then Done; OK in the help picture.
    std::function<firmware::DialogInput(ScriptedView &, int dialog)> script;
    static firmware::DialogInput Press(int control);
    static firmware::DialogInput Choose(int control, int index);
    bool Shown(int dialog, int control) const;

    void Open(int dialog, const std::string &caption) override;
    void Close(int dialog) override;
    void SetText(int dialog, int control, const std::string &text) override;
    void Show(int dialog, int control, bool visible, int width) override;
    void Enable(int dialog, int control, bool enabled) override;
    void ClearList(int dialog, int control) override;
    void AddRow(int dialog, int control, int index, const std::string &text) override;
    void Select(int dialog, int control, int index) override;
    void SetProgress(int dialog, int control, int position) override;
    void Picture(int dialog, int bitmap, const std::string &file) override;
    void Notice(int dialog, const std::string &title, const std::string &text) override;
    void Throughput(int dialog, long long bytes, int milliseconds) override;
    firmware::DialogInput Wait(int dialog, int milliseconds) override;

    firmware::DialogInput AgreeToEverything(int dialog);

private:
    std::map<int, bool> pressedUpdate_;
    std::mutex idleMutex_;
};

}  // namespace qbx::test
