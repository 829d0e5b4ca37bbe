// Where a layer finds the part of the library context it owns. The context
// (api/Library.h) composes every layer's state and installs each part into
// its layer's slot; a layer reaches its part with one pointer load and never
// knows the layers above it. The slot is constant-initialised, so it is
// empty, not unset, before the context is made at load.
//
// Each install begins a generation: a value a thread keeps for itself
// (thread_local) belongs to the context of the generation it was set in,
// and a thread that finds another generation takes it as never set.
#pragma once

#include <atomic>

namespace qbx::platform {

template <class State>
class StateSlot {
public:
    constexpr StateSlot() = default;
    StateSlot(const StateSlot &) = delete;
    StateSlot &operator=(const StateSlot &) = delete;

    State &operator*() const { return *state_.load(std::memory_order_acquire); }
    State *operator->() const { return state_.load(std::memory_order_acquire); }
    void Install(State *state) {
        generation_.fetch_add(1, std::memory_order_relaxed);
        state_.store(state, std::memory_order_release);
    }
    unsigned long long Generation() const { return generation_.load(std::memory_order_relaxed); }

private:
    std::atomic<State *> state_{nullptr};
    std::atomic<unsigned long long> generation_{0};
};

}  // namespace qbx::platform
