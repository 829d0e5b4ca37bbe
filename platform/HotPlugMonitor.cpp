#include "platform/HotPlugMonitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/Mutex.h"
#include "platform/ThreadName.h"

namespace qbx::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string Narrow(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text) {
        out.push_back(c > 0x20 && c < 0x7F && c != '#' ? static_cast<char>(c) : '_');
    }
    return out;
}

// FNV-1a: a stable instance text for a device without a serial number.
uint32_t PathHash(const std::string &path) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : path) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

bool SameIdentity(const HidDeviceInfo &a, const HidDeviceInfo &b) {
    return a.vendorId == b.vendorId && a.productId == b.productId && a.hasSerialNumber == b.hasSerialNumber &&
           a.serialNumber == b.serialNumber;
}

}  // namespace

std::string HotPlugEvent::InterfaceName() const {
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", device.vendorId, device.productId);
    std::string instance;
    if (device.hasSerialNumber && !device.serialNumber.empty()) {
        instance = Narrow(device.serialNumber);
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "7&%08x", PathHash(device.path));
        instance = text;
    }
    return std::string("\\\\?\\USB#") + ids + "#" + instance + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

HotPlugMonitor::~HotPlugMonitor() {
    if (thread_.joinable()) {
        stop_.Signal();
        thread_.join();
    }
}

bool HotPlugMonitor::StartLocked() {
    if (!stop_.Valid() || !sync_.Valid()) {
        return false;
    }
    for (HidBackend *backend : backends_) {
        if (auto watch = backend->Watch()) {
            watched_.push_back({backend, std::move(watch)});
        }
    }
    if (watched_.empty()) {
        return false;
    }
    // Listed after the watches began: nothing falls between the two.
    {
        MutexLock lock(mutex_);
        for (Watched &w : watched_) {
            for (HidDeviceInfo &info : w.watch->Present()) {
                std::string path = info.path;
                known_.emplace(std::move(path), std::move(info));
            }
        }
    }
    thread_ = std::thread([this] { Run(); });
    monitorThread_ = thread_.get_id();
    return true;
}

int HotPlugMonitor::Subscribe(Subscriber subscriber) {
    {
        MutexLock lock(lifecycle_);
        if (!started_) {
            started_ = StartLocked();
            if (!started_) {
                watched_.clear();
                return 0;
            }
        }
    }
    MutexLock lock(mutex_);
    int id = nextId_++;
    subscribers_.emplace(id, std::make_shared<Subscriber>(std::move(subscriber)));
    return id;
}

void HotPlugMonitor::Unsubscribe(int id) {
    {
        MutexLock lock(mutex_);
        subscribers_.erase(id);
    }
    if (std::this_thread::get_id() != monitorThread_) {
        MutexLock wait(calling_);  // a call in progress ends first
    }
}

bool HotPlugMonitor::Sync(std::chrono::milliseconds limit) {
    {
        MutexLock lock(lifecycle_);
        if (!started_) {
            return true;
        }
    }
    if (std::this_thread::get_id() == monitorThread_) {
        return false;
    }
    MutexLock lock(mutex_);
    uint64_t ticket = ++syncRequested_;
    sync_.Signal();
    return synced_.wait_for(lock.Native(), limit, [&]() REQUIRES(mutex_) { return syncServed_ >= ticket; });
}

std::vector<HidDeviceInfo> HotPlugMonitor::Present() const {
    MutexLock lock(mutex_);
    std::vector<HidDeviceInfo> present;
    for (const auto &[path, info] : known_) {
        present.push_back(info);
    }
    return present;
}

std::string HotPlugMonitor::Sources() const {
    MutexLock lock(lifecycle_);
    std::string sources;
    for (const Watched &w : watched_) {
        if (!sources.empty()) {
            sources += ",";
        }
        sources += std::string(w.backend->Name()) + ":" + w.watch->Kind();
    }
    return sources.empty() ? "none" : sources;
}

void HotPlugMonitor::Run() {
    NameThisThread("qbx-hotplug");
    std::vector<WaitHandle> handles{stop_.Handle(), sync_.Handle()};
    for (Watched &w : watched_) {
        handles.push_back(w.watch->Handle());
    }
    std::unique_ptr<bool[]> ready(new bool[handles.size()]);
    std::vector<Clock::time_point> due(watched_.size(), Clock::time_point::max());
    for (size_t i = 0; i < watched_.size(); ++i) {
        int interval = watched_[i].watch->PollIntervalMs();
        if (interval >= 0) {
            due[i] = Clock::now() + std::chrono::milliseconds(interval);
        }
    }
    for (;;) {
        Clock::time_point next = *std::min_element(due.begin(), due.end());
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(left, 0));
        }
        if (WaitForAny(handles.data(), ready.get(), handles.size(), timeout) < 0) {
            return;
        }
        if (ready[0]) {
            return;
        }
        // A sync collects from every watch, and serves the requests made
        // before this round began.
        bool sync = ready[1];
        uint64_t served = 0;
        if (sync) {
            sync_.Reset();
            MutexLock lock(mutex_);
            served = syncRequested_;
        }
        Clock::time_point now = Clock::now();
        for (size_t i = 0; i < watched_.size(); ++i) {
            bool signalled = ready[i + 2];
            bool timed = due[i] <= now;
            if (!signalled && !timed && !sync) {
                continue;
            }
            if (timed) {
                due[i] = now + std::chrono::milliseconds(watched_[i].watch->PollIntervalMs());
            }
            for (const HidDeviceEvent &event : watched_[i].watch->Collect()) {
                Handle(event);
            }
        }
        if (sync) {
            MutexLock lock(mutex_);
            syncServed_ = std::max(syncServed_, served);
            synced_.notify_all();
        }
    }
}

void HotPlugMonitor::Handle(const HidDeviceEvent &event) {
    std::vector<HotPlugEvent> out;
    {
        MutexLock lock(mutex_);
        auto known = known_.find(event.device.path);
        if (event.arrived) {
            if (known != known_.end() && SameIdentity(known->second, event.device)) {
                return;  // listed at the start, or announced twice
            }
            if (known != known_.end()) {
                // Another device on the same path: the first one has gone.
                out.push_back({false, known->second});
            }
            known_[event.device.path] = event.device;
            out.push_back({true, event.device});
        } else {
            if (known == known_.end()) {
                return;  // never seen: nothing to tell about it
            }
            out.push_back({false, known->second});
            known_.erase(known);
        }
    }
    for (const HotPlugEvent &e : out) {
        Deliver(e);
    }
}

void HotPlugMonitor::Deliver(const HotPlugEvent &event) {
    std::vector<std::pair<int, std::shared_ptr<Subscriber>>> subscribers;
    {
        MutexLock lock(mutex_);
        subscribers.assign(subscribers_.begin(), subscribers_.end());
    }
    MutexLock calling(calling_);
    for (auto &[id, subscriber] : subscribers) {
        {
            MutexLock lock(mutex_);
            if (!subscribers_.count(id)) {
                continue;  // unsubscribed meanwhile
            }
        }
        (*subscriber)(event);
    }
}

}  // namespace qbx::platform
