/*
 * Keeps the process's set of virtual adapters, builds them from a text description and passes
 * their plug events on to subscribers. A description is split at commas into adapters, then at
 * colons into options, and parsed in full before the set changes. A listener attached to each
 * adapter forwards its events to Announce, which calls the subscribers. One mutex guards the
 * adapter list and another the subscribers; the list's mutex is released before adapters are
 * unplugged or arrivals announced.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/Mutex.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::virt {
namespace {

// Base 0 lets the prefix choose the notation: "0x10" gives 16 and "010" gives 8. Text left over
// after the number, as in "12a", is refused, and value then keeps what it had.
bool ParseInt(const std::string &text, int &value) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (*end != 0) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Empty parts in the middle are kept, but a separator at the end adds none: "a::b" gives three
// parts, "a:" one, and an empty text none.
std::vector<std::string> Split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

// Starts from the defaults in AdapterOptions and applies the options from left to right, so a
// repeated key overrides the earlier value, except that errors adds to its list.
std::optional<AdapterOptions> ParseAdapterSpec(const std::string &entry, std::string *error) {
    auto fail = [&](const std::string &why) -> std::optional<AdapterOptions> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    std::vector<std::string> parts = Split(entry, ':');
    // An empty entry has no parts at all, while ":bsl" has an empty first part; both lack a serial
    // number.
    if (parts.empty() || parts[0].empty()) {
        return fail("a virtual adapter needs a serial number: '" + entry + "'");
    }
    AdapterOptions options;
    options.serialNumber = parts[0];
    if (options.serialNumber.size() > 40) {
        return fail("serial number longer than 40 characters: '" + parts[0] + "'");
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string &option = parts[i];
        size_t eq = option.find('=');
        // Without '=' eq is npos, and substr then takes the whole option as the key.
        std::string key = option.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
        int number = 0;
        // A pure flag: "bsl=1" does not match here and ends as an unknown option.
        if (key == "bsl" && eq == std::string::npos) {
            options.loader = true;
        } else if (key == "fw") {
            std::vector<std::string> fields = Split(value, '.');
            if (fields.size() != 4) {
                return fail("fw wants four numbers a.b.c.d: '" + value + "'");
            }
            for (size_t f = 0; f < 4; ++f) {
                if (!ParseInt(fields[f], number) || number < 0 || number > 255) {
                    return fail("fw field out of range: '" + value + "'");
                }
                options.firmware[f] = static_cast<uint8_t>(number);
            }
        } else if (key == "type" && ParseInt(value, number)) {
            options.controllerType = number;
        } else if (key == "latency_us" && ParseInt(value, number) && number >= 0) {
            options.latencyUs = number;
        } else if (key == "reenumerate_ms" && ParseInt(value, number) && number >= 0) {
            options.reenumerateMs = number;
        } else if (key == "bus_time" && ParseInt(value, number) && (number == 0 || number == 1)) {
            // A set value takes precedence over the default derived from the latency, so
            // "latency_us=0:bus_time=1" still models bus time.
            options.busTime = number == 1;
        } else if (key == "flash_time" && ParseInt(value, number) && (number == 0 || number == 1)) {
            options.flashTime = number == 1;
        } else if (key == "erase_ms" && ParseInt(value, number) && number >= 0 && number <= 10000) {
            // Given in milliseconds and stored in microseconds: 12 becomes 12000. The limit of
            // 10000 gives 10000000, which still fits an int.
            options.segmentEraseUs = number * 1000;
        } else if (key == "mass_erase_ms" && ParseInt(value, number) && number >= 0 && number <= 10000) {
            options.massEraseUs = number * 1000;
        } else if (key == "program_us" && ParseInt(value, number) && number >= 0 && number <= 10000) {
            options.programWordUs = number;
        } else if (key == "rom_bsl" && (value == "small" || value == "full")) {
            options.fullRomLoader = value == "full";
        } else if (key == "new_node" && ParseInt(value, number) && (number == 0 || number == 1)) {
            options.newNodes = number == 1;
        } else if (key == "queue" && ParseInt(value, number) && number >= 1 && number <= 64) {
            options.queueDepth = number;
        } else if (key == "errors") {
            for (const std::string &code : Split(value, '/')) {
                if (!ParseInt(code, number)) {
                    return fail("errors wants codes separated by '/': '" + value + "'");
                }
                options.errorList.push_back(number);
            }
        } else {
            // The range checks are part of the conditions above, so a known key with a bad value,
            // such as "queue=65", is also reported as unknown.
            return fail("unknown option '" + option + "' of virtual adapter " + parts[0]);
        }
    }
    return options;
}
VirtualBus &VirtualBus::Instance() {
    // Never destroyed: an adapter coming back on the bus after a delay may
    // still announce itself while the process ends.
    static VirtualBus *bus = new VirtualBus;
    return *bus;
}

VirtualBus::VirtualBus() {
    const char *adapters = std::getenv("QBX_VIRTUAL");
    if (adapters && *adapters) {
        std::string error;
        // Runs while Instance is still constructing the bus, so there are no subscribers yet and
        // the announcements reach nobody.
        if (!Reset(adapters, &error)) {
            std::fprintf(stderr, "libquobrix: QBX_VIRTUAL ignored: %s\n", error.c_str());
        }
    }
}

bool VirtualBus::Reset(const std::string &adapters, std::string *error) {
    // Everything is parsed first, so a mistake in a later entry returns before any current adapter
    // is touched.
    std::vector<AdapterOptions> parsed;
    for (const std::string &item : Split(adapters, ',')) {
        // "A,,B" therefore gives two adapters, and an empty description clears the bus.
        if (item.empty()) {
            continue;
        }
        auto options = ParseAdapterSpec(item, error);
        if (!options) {
            return false;
        }
        parsed.push_back(*options);
    }
    std::vector<std::shared_ptr<VirtualAdapter>> fresh;
    for (AdapterOptions &options : parsed) {
        fresh.push_back(Attach(std::make_shared<VirtualAdapter>(std::move(options))));
    }
    std::vector<std::shared_ptr<VirtualAdapter>> old;
    {
        platform::MutexLock lock(mutex_);
        // The lists are exchanged in one locked step, so a lookup sees either the old set or the
        // new one.
        old.swap(adapters_);
        adapters_ = std::move(fresh);
    }
    // Removals are told before the arrivals below, which matters when a serial number is in both
    // sets.
    for (auto &adapter : old) {
        Detach(*adapter);
    }
    for (auto &adapter : Adapters()) {
        Announce({true, adapter->Identity()});
    }
    return true;
}

std::shared_ptr<VirtualAdapter> VirtualBus::Attach(std::shared_ptr<VirtualAdapter> adapter) {
    // The listener's id is stored in the adapter because Detach needs it to remove the listener
    // again.
    adapter->SetBusListener(adapter->AddPlugListener([this](const PlugEvent &event) { Announce(event); }));
    return adapter;
}

void VirtualBus::Detach(VirtualAdapter &adapter) {
    // Its removal is the last the bus tells of it, whatever a test holding
    // it does later.
    adapter.Unplug();
    adapter.RemovePlugListener(adapter.BusListener());
}

void VirtualBus::Announce(const PlugEvent &event) {
    // Held throughout the calls, which is what makes Unsubscribe wait for a listener in progress.
    // Events may come in with an adapter locked, so a listener must not wait for that adapter.
    platform::MutexLock lock(listenersMutex_);
    for (auto &[id, listener] : listeners_) {
        listener(event);
    }
}

int VirtualBus::Subscribe(PlugListener listener) {
    platform::MutexLock lock(listenersMutex_);
    // Ids count up from 1 and are not reused after Unsubscribe.
    int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void VirtualBus::Unsubscribe(int id) {
    platform::MutexLock lock(listenersMutex_);
    listeners_.erase(id);
}

std::shared_ptr<VirtualAdapter> VirtualBus::Add(AdapterOptions options) {
    auto adapter = Attach(std::make_shared<VirtualAdapter>(std::move(options)));
    {
        platform::MutexLock lock(mutex_);
        adapters_.push_back(adapter);
    }
    // The adapter is already listed at this point, so whoever reacts to the event can find it on
    // the bus.
    if (adapter->Plugged()) {
        Announce({true, adapter->Identity()});
    }
    return adapter;
}

void VirtualBus::Remove(const std::string &serialNumber) {
    std::shared_ptr<VirtualAdapter> removed;
    {
        platform::MutexLock lock(mutex_);
        auto it = std::find_if(adapters_.begin(), adapters_.end(),
                               [&](const auto &a) { return a->SerialNumber() == serialNumber; });
        if (it == adapters_.end()) {
            return;
        }
        // This reference keeps the adapter alive after the erase, so it can be detached once the
        // lock is released.
        removed = *it;
        adapters_.erase(it);
    }
    Detach(*removed);
}

std::shared_ptr<VirtualAdapter> VirtualBus::Find(const std::string &serialNumber) const {
    platform::MutexLock lock(mutex_);
    for (const auto &adapter : adapters_) {
        if (adapter->SerialNumber() == serialNumber) {
            return adapter;
        }
    }
    return nullptr;
}

std::shared_ptr<VirtualAdapter> VirtualBus::FindPath(const std::string &path) const {
    platform::MutexLock lock(mutex_);
    for (const auto &adapter : adapters_) {
        // Compares with the adapter's present path. With newNodes set, a restart brings a new one,
        // so a path listed earlier may give null.
        if (adapter->Path() == path) {
            return adapter;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<VirtualAdapter>> VirtualBus::Adapters() const {
    platform::MutexLock lock(mutex_);
    // Returns a copy made under the lock; callers can walk it unlocked, and its shared pointers
    // keep the adapters alive meanwhile.
    return adapters_;
}
}  // namespace qbx::virt
