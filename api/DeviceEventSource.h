// Where device detection gets its arrivals and removals: the platform's
// hot-plug monitor (real adapters and the virtual ones).
#pragma once

#include <functional>
#include <string>

namespace qbx::api {

// Called on the monitor's own thread with the interface name of the device
// and whether it arrived; it must return quickly.
using DeviceEventSink = std::function<void(const std::string &interfaceName, bool arrival)>;

// Starts delivering events to sink; false when the platform cannot watch.
bool SubscribeDeviceEvents(DeviceEventSink sink);
// No call of the sink is in progress when this returns.
void UnsubscribeDeviceEvents();

}  // namespace qbx::api
