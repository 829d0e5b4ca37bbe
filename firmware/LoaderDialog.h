// The single-device loader dialog: sends the adapter into its loader, waits
// for the loader to appear, runs the update on the user's word and waits for
// the adapter to come back with its new firmware.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "firmware/AdapterAccess.h"
#include "firmware/DeviceArrivals.h"
#include "firmware/DialogView.h"
#include "firmware/LoaderEngine.h"
#include "firmware/UpdateSequence.h"

namespace qbx::firmware {

class LoaderDialog : public UpdateReporter {
public:
    enum class State { Waiting, Preparation, Ready, Running, Restarting, Finished };

    // image: the firmware image text to write, already checked. serial: the
    // adapter to send into its loader (empty: one already waiting there).
    // version: what the image holds, which the adapter must report when it
    // is back for the update to be complete. adapters: the adapters running
    // their firmware, sent into the loader and read back through it.
    LoaderDialog(DialogView &view, LoaderEngine &engine, AdapterAccess &adapters, MemoryImage image,
                 std::string serial, uint32_t version);

    // Shows the dialog until Close. True when an update ran and succeeded.
    bool DoModal();

    State CurrentState() const { return state_; }
    int Ticks() const { return ticks_; }
    // Milliseconds of the last run's write step.
    int WriteMs() const { return writeMs_; }
    long long ImageBytes() const;

    // UpdateReporter
    void ReportProgress(int position, const std::string &message) override;
    bool Wait(int milliseconds, bool loaderReturn) override;
    bool WaitForLoader(int milliseconds) override;
    int LoaderIndex() override;

    static constexpr int kTimerMs = 100;
    static constexpr int kPreparationTicks = 20;

private:
    void OnInitDialog();
    void OnTimer();
    void OnUpdateFirmware();
    void Handle(const DialogInput &input);
    void ShowState(State state);
    void ShowTexts(const char *text1, const std::string &text2, const char *text3, int width);
    // The loaders that may be this adapter's: those that were not on the
    // bus before it was sent into its loader.
    std::vector<std::string> OwnLoaders();
    bool LoaderPresent();
    bool AdapterPresent();
    // The serial numbers of the adapters running their firmware.
    std::vector<std::string> RunningSerials();
    // The version the adapter runs now (0 when it cannot be read).
    uint32_t RunningVersion();
    // Waits at most milliseconds for present(), the dialog responsive.
    template <class Present>
    bool WaitUntil(int milliseconds, Present present);
    // Until the bus changed after seen, at most milliseconds, the dialog
    // handling its input.
    void IdleUntilChange(uint64_t seen, int milliseconds);
    // True when the adapter came back running the image's version.
    bool WaitForAdapter();

    DeviceArrivals arrivals_;
    DialogView &view_;
    LoaderEngine &engine_;
    AdapterAccess &adapters_;
    MemoryImage image_;
    std::string serial_;
    uint32_t version_;
    std::set<std::string> otherLoaders_;    // on the bus before this adapter's loader
    std::string loaderPath_;                // the loader this adapter became
    std::set<std::string> adaptersBefore_;  // serials running before the restart
    State state_ = State::Waiting;
    int ticks_ = 0;
    bool loaderWasPresent_ = false;
    std::string waitingText_;
    int position_ = 0;
    bool closeRequested_ = false;
    bool closed_ = false;
    bool succeeded_ = false;
    std::chrono::steady_clock::time_point writeStart_{};
    int writeMs_ = 0;
};

}  // namespace qbx::firmware
