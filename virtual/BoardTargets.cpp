// The virtual adapter's board commands: interrupt settings, board revision,
// EVM detection and power-event reporting, restart and loader entry, and a
// 64 KiB memory behind the KORA16 word and byte commands.
#include "virtual/BoardTargets.h"

#include <algorithm>
#include <vector>

#include "link/Commands.h"
#include "link/Packet.h"
#include "virtual/DefaultTargets.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::virt {
namespace {

using namespace qbx::link;

struct BoardState {
    uint8_t revision = 3;
    uint8_t evmState = 0;
    bool evmReporting = false;
    bool powerReporting = false;
    uint8_t interruptSettings[4] = {};
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
};

uint16_t Address(const Request &request) {
    return static_cast<uint16_t>(request.payload[0] << 8 | request.payload[1]);
}

void RaiseEvent(VirtualAdapter &a, uint8_t channel, uint8_t value) {
    a.Emit(a.NextFrame(Clock::now()), PacketInt, Cmd_Interrupt_Received, {channel, value});
}

// Restart and loader entry are not answered: the adapter leaves the bus at
// once and comes back as itself or as its loader, with reporting off.
CommandHandler LeaveTheBus(bool loader) {
    return [loader](VirtualAdapter &a, const Request &, Reply &reply) {
        reply.send = false;
        BoardState &board = a.State<BoardState>();
        board.evmReporting = board.powerReporting = false;
        a.Reenumerate(loader ? Firmware::Loader : Firmware::Application, a.ReenumerateDelayLocked());
    };
}

void Install(VirtualAdapter &adapter) {
    adapter.Handle(Cmd_Interrupt_Control, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 4, reply)) {
            std::copy_n(request.payload.begin(), 4, a.State<BoardState>().interruptSettings);
        }
    });
    adapter.Handle(Cmd_Status_GetBoardRevision, [](VirtualAdapter &a, const Request &, Reply &reply) {
        reply.payload = {a.State<BoardState>().revision};
    });
    // Function 1 switches reporting on, 0 off, 2 only asks.
    adapter.Handle(Cmd_Status_EVMDetect, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, 1, reply)) {
            return;
        }
        BoardState &board = a.State<BoardState>();
        if (request.payload[0] == 0) {
            board.evmReporting = false;
        } else if (request.payload[0] == 1) {
            board.evmReporting = true;
        }
        reply.payload = {board.evmState};
    });
    adapter.Handle(Cmd_Power_Notify, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 1, reply)) {
            a.State<BoardState>().powerReporting = request.payload[0] != 0;
        }
    });
    adapter.Handle(Cmd_Restart, LeaveTheBus(false));
    adapter.Handle(Cmd_InvokeBSL, LeaveTheBus(true));
    // Words are stored low byte first, as the microcontroller does; the
    // packets carry them high byte first.
    adapter.Handle(Cmd_KORA16_WordWrite, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 4, reply)) {
            std::vector<uint8_t> &memory = a.State<BoardState>().memory;
            uint16_t address = Address(request);
            memory[address] = request.payload[3];
            memory[static_cast<uint16_t>(address + 1)] = request.payload[2];
        }
    });
    adapter.Handle(Cmd_KORA16_WordRead, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 2, reply)) {
            const std::vector<uint8_t> &memory = a.State<BoardState>().memory;
            uint16_t address = Address(request);
            reply.payload = {memory[static_cast<uint16_t>(address + 1)], memory[address]};
        }
    });
    adapter.Handle(Cmd_KORA16_ByteWrite, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 3, reply)) {
            a.State<BoardState>().memory[Address(request)] = request.payload[2];
        }
    });
    adapter.Handle(Cmd_KORA16_ByteRead, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (PayloadHolds(request, 2, reply)) {
            reply.payload = {a.State<BoardState>().memory[Address(request)]};
        }
    });
}

}  // namespace

void InstallBoardTargets(VirtualAdapter &adapter) { Install(adapter); }

void SetEvmState(VirtualAdapter &adapter, uint8_t state) {
    adapter.WithLock([&](VirtualAdapter &a) {
        BoardState &board = a.State<BoardState>();
        bool changed = board.evmState != state;
        board.evmState = state;
        if (changed && board.evmReporting) {
            RaiseEvent(a, 4, state);
        }
    });
}

bool RaisePowerEvent(VirtualAdapter &adapter, uint8_t value) {
    return adapter.WithLock([&](VirtualAdapter &a) {
        if (!a.State<BoardState>().powerReporting) {
            return false;
        }
        RaiseEvent(a, 5, value);
        return true;
    });
}

void SetBoardRevision(VirtualAdapter &adapter, uint8_t revision) {
    adapter.WithLock([&](VirtualAdapter &a) { a.State<BoardState>().revision = revision; });
}

BoardView Board(VirtualAdapter &adapter) {
    return adapter.WithLock([](VirtualAdapter &a) {
        const BoardState &board = a.State<BoardState>();
        BoardView view;
        view.evmReporting = board.evmReporting;
        view.powerReporting = board.powerReporting;
        std::copy_n(board.interruptSettings, 4, view.interruptSettings);
        return view;
    });
}

}  // namespace qbx::virt
