// The library context's values of the firmware update (held in
// firmware/FirmwareState.h): the exported switches, the
// flags raised around the loader dialogs, the loader waits, and the one
// update a process may run at a time.
#pragma once

#include <atomic>
#include <cstdint>

namespace qbx::firmware {

// Last value given to SetFirmwareDebugMode.
int FirmwareDebugMode();
int ExchangeFirmwareDebugMode(int mode);

// 1 (the default): the single-device loader ignores any file path and writes
// the built-in firmware. 0 only while DoFirmwareUpdateDlg shows its dialog.
bool UseBuiltInImage();
void SetUseBuiltInImage(bool value);

// True while the single-device loader dialog is shown; device arrival
// detection does not pass its notifications to the client meanwhile.
bool LoaderActive();
void SetLoaderActive(bool value);

// The fixed waits of the update sequence in milliseconds: QBX_BSL_WAIT_MS,
// else the setting Settings/BslWaitMs, else 2000; at most 60000. Read once
// per process; SetBslWaitMs overrides it (tests and benchmarks).
int BslWaitMs();
void SetBslWaitMs(int milliseconds);
// Forgets an override and reads the environment and settings again.
void ResetBslWaitMs();

// Limits of the waits for a device to appear: the loader after the adapter
// was asked to enter it (when nobody watches the dialog), and the adapter
// after its restart into the new firmware. Each wait ends as soon as the
// device is there.
struct ArrivalLimits {
    int loaderMs = 15000;
    int ramLoaderMs = 6000;  // the RAM loader's return (the three waits of 2000 ms)
    int restartMs = 10000;
};
ArrivalLimits Limits();
// Shorter limits for tests; the defaults again with ArrivalLimits{}.
void SetArrivalLimitsForTesting(const ArrivalLimits &limits);

// Holds the right to run the one firmware update of the process; a second
// claimant gets Held() false and must not touch the loader.
class UpdateClaim {
public:
    UpdateClaim();
    ~UpdateClaim();
    UpdateClaim(const UpdateClaim &) = delete;
    UpdateClaim &operator=(const UpdateClaim &) = delete;
    bool Held() const { return held_; }

private:
    // The flag of the context it was claimed in.
    std::atomic<bool> *running_;
    bool held_;
};

}  // namespace qbx::firmware
