/*
 * Simulates the adapter's I2C bus and three devices on it. Each command handler checks its
 * payload's size, splits it into address, write bytes and read count, and passes these to one
 * transaction routine, which checks the bus settings, finds the device, charges the bus time and
 * fills the reply. Settings and devices live in the adapter's I2cBus state; the functions that
 * attach devices or inject faults reach it under the adapter's lock. The devices keep their
 * pointer or command between transactions, so a read can follow an earlier write.
 */
#include "virtual/I2cTargets.h"

#include <algorithm>
#include <map>

#include "link/Commands.h"
#include "link/Packet.h"
#include "quobrix/quobrix.h"
#include "virtual/BusTime.h"
#include "virtual/DefaultTargets.h"

namespace qbx::virt {
namespace {

using namespace qbx::link;

// A slot can exist without a device, holding only its fault settings; the address is then not
// acknowledged.
struct I2cSlot {
    std::shared_ptr<I2cDevice> device;
    // Write bytes taken before the device refuses one; negative means no limit.
    int acceptedBytes = -1;
    std::chrono::microseconds stretch{0};
};

struct I2cBus {
    I2cBusSettings settings;
    std::map<uint32_t, I2cSlot> slots;
};

// Bit 16 lies above any 16-bit address, so 7-bit 0x50 (key 0x50) and 10-bit 0x50 (key 0x10050) are
// separate slots.
uint32_t Key(uint16_t address, bool tenBit) { return address | (tenBit ? 0x10000u : 0u); }

// Lets a plain function stand as a device, so that slots hold a single kind of object.
class FunctionDevice : public I2cDevice {
public:
    explicit FunctionDevice(I2cTransfer transfer) : transfer_(std::move(transfer)) {}
    int Transfer(uint16_t address, const Bytes &write, size_t readCount, Bytes &read) override {
        return transfer_(address, write, readCount, read);
    }

private:
    I2cTransfer transfer_;
};

enum class ReadKind { Plain, Block };

// One transaction on the bus, its outcome put into reply. A block read is the
// block write-block read's, through the device's BlockTransfer.
void Transact(VirtualAdapter &adapter, Reply &reply, uint16_t address, const Bytes &write, size_t readCount,
              ReadKind kind = ReadKind::Plain) {
    I2cBus &bus = adapter.State<I2cBus>();
    if (!bus.settings.pullUps) {
        reply.status = ERR_I2C_NO_PULLUP_POWER;
        return;
    }
    // The limit follows the bus mode: 0x80 is refused with 7-bit addresses and valid with 10-bit
    // ones.
    if (address > (bus.settings.tenBit ? 0x3FF : 0x7F)) {
        reply.status = ERR_ADDRESS_OUT_OF_RANGE;
        return;
    }
    // The data read must fit in one reply.
    if (readCount > kMaxPayload) {
        reply.status = ERR_TOO_MUCH_DATA;
        return;
    }
    // On the bus: the address (two bytes with 10 bits) for the write and
    // again for the read, with a start for each and one stop.
    const size_t addressBytes = bus.settings.tenBit ? 2 : 1;
    const int clock = I2cClockHz(bus.settings.speed);
    // With nothing to write and nothing to read the address still goes out, as a probe: one start,
    // one address byte and a stop, 11 bit times.
    const bool writes = !write.empty() || readCount == 0;
    const int starts = (writes ? 1 : 0) + (readCount > 0 ? 1 : 0);
    auto it = bus.slots.find(Key(address, bus.settings.tenBit));
    if (it == bus.slots.end() || !it->second.device) {
        // Nobody answers, so the bus is busy only for the address bytes, whatever was to follow
        // them.
        adapter.AddBusTime(reply, I2cTime(addressBytes, 1, clock));
        reply.status = ERR_I2C_ADR_NAK;
        return;
    }
    I2cSlot &slot = it->second;
    reply.delayUs = static_cast<int>(slot.stretch.count());
    Bytes read;
    int status;
    // With acceptedBytes 2, a write of 3 bytes hands the first 2 to the device, which keeps their
    // effect, and the third is refused. The time includes that refused byte, and the read part
    // does not take place.
    if (slot.acceptedBytes >= 0 && write.size() > static_cast<size_t>(slot.acceptedBytes)) {
        Bytes accepted(write.begin(), write.begin() + slot.acceptedBytes);
        slot.device->Transfer(address, accepted, 0, read);
        read.clear();
        adapter.AddBusTime(reply, I2cTime(addressBytes + accepted.size() + 1, 1, clock));
        status = ERR_I2C_DATA_NAK;
    } else if (kind == ReadKind::Block) {
        status = slot.device->BlockTransfer(address, write, readCount, read);
    } else {
        status = slot.device->Transfer(address, write, readCount, read);
    }
    // The refused write was charged above; this charges the transactions that ran to their full
    // length, including those the device answered with an error.
    if (slot.acceptedBytes < 0 || write.size() <= static_cast<size_t>(slot.acceptedBytes)) {
        // Writing 1 byte and reading 4 with a 7-bit address puts 2 + 5 = 7 bytes on the bus with 2
        // starts: 66 bit times, 660 us at 100 kHz.
        size_t bytes = (writes ? addressBytes + write.size() : 0) + (readCount > 0 ? addressBytes + readCount : 0);
        adapter.AddBusTime(reply, I2cTime(bytes, starts, clock));
    }
    if (status != 0) {
        reply.status = static_cast<int8_t>(status);
        return;
    }
    // A device may return more than was asked for; the surplus is cut, while a shorter answer goes
    // out as it is.
    if (read.size() > readCount) {
        read.resize(readCount);
    }
    reply.payload = std::move(read);
}

// High byte first: 0x01 0x50 is 0x0150. The caller must have checked that the payload holds two
// bytes.
uint16_t AddressOf(const Bytes &p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Request payloads: the layouts the host's I2C exports build.
void Install(VirtualAdapter &adapter) {
    I2cBus &bus = adapter.State<I2cBus>();
    // These keys are 7-bit ones, so a bus switched to 10-bit addresses does not find the three
    // devices.
    bus.slots[0x50].device = std::make_shared<I2cEeprom>();
    bus.slots[0x51].device = std::make_shared<I2cMemory16>();
    bus.slots[0x0B].device = std::make_shared<SmbusDevice>();

    // Speed, AddressLength, PullUps.
    adapter.Handle(Cmd_I2C_Control, [](VirtualAdapter &a, const Request &r, Reply &reply) {
        const Bytes &p = r.payload;
        if (p.size() < 3) {
            reply.status = ERR_BAD_PACKET_SIZE;
            return;
        }
        // Filled in aside and stored at the end, so a refused address length leaves the earlier
        // settings in force.
        I2cBusSettings settings;
        settings.speed = p[0];
        // 10-bit addresses are asked for with 1 or 10, 7-bit ones with 0 or 7.
        if (p[1] == 1 || p[1] == 10) {
            settings.tenBit = true;
        } else if (p[1] != 0 && p[1] != 7) {
            reply.status = ERR_PARAM_OUT_OF_RANGE;
            return;
        }
        settings.pullUps = p[2] != 0;
        a.State<I2cBus>().settings = settings;
    });
    // A.hi, A.lo, count, count bytes.
    adapter.Handle(Cmd_I2C_Write, [](VirtualAdapter &a, const Request &r, Reply &reply) {
        const Bytes &p = r.payload;
        // The first test must come before p[2] is read. The size must then match exactly: a count
        // of 2 needs 5 bytes.
        if (p.size() < 3 || p.size() != 3u + p[2]) {
            reply.status = ERR_BAD_PACKET_SIZE;
            return;
        }
        Transact(a, reply, AddressOf(p), Bytes(p.begin() + 3, p.end()), 0);
    });
    // A.hi, A.lo, count.
    adapter.Handle(Cmd_I2C_Read, [](VirtualAdapter &a, const Request &r, Reply &reply) {
        const Bytes &p = r.payload;
        if (p.size() != 3) {
            reply.status = ERR_BAD_PACKET_SIZE;
            return;
        }
        // A count of 0 makes this an address probe.
        Transact(a, reply, AddressOf(p), {}, p[2]);
    });
    // A.hi, A.lo, register, count.
    adapter.Handle(Cmd_I2C_ReadWithAddress, [](VirtualAdapter &a, const Request &r, Reply &reply) {
        const Bytes &p = r.payload;
        if (p.size() != 4) {
            reply.status = ERR_BAD_PACKET_SIZE;
            return;
        }
        Transact(a, reply, AddressOf(p), {p[2]}, p[3]);
    });
    // A.hi, A.lo, nIntBytes, nBytes.hi, nBytes.lo, internal address.
    adapter.Handle(Cmd_I2C_ReadInternal, [](VirtualAdapter &a, const Request &r, Reply &reply) {
        const Bytes &p = r.payload;
        // At most 3 internal address bytes: with 2 of them the payload is exactly 7 bytes long.
        if (p.size() < 5 || p[2] > 3 || p.size() != 5u + p[2]) {
            reply.status = ERR_BAD_PACKET_SIZE;
            return;
        }
        // The 16-bit count can exceed what a reply holds; Transact refuses it then.
        Transact(a, reply, AddressOf(p), Bytes(p.begin() + 5, p.end()), static_cast<size_t>(p[3] << 8 | p[4]));
    });
    // A.hi, A.lo, nIntBytes, nBytes.hi, nBytes.lo, internal address, data.
    adapter.Handle(Cmd_I2C_WriteInternal, [](VirtualAdapter &a, const Request &r, Reply &reply) {
        const Bytes &p = r.payload;
        // 2 internal address bytes and 16 of data need 5 + 2 + 16 = 23 bytes.
        if (p.size() < 5 || p[2] > 3 || p.size() != 5u + p[2] + static_cast<size_t>(p[3] << 8 | p[4])) {
            reply.status = ERR_BAD_PACKET_SIZE;
            return;
        }
        // Internal address and data go out as one write; the device decides where the address
        // ends.
        Transact(a, reply, AddressOf(p), Bytes(p.begin() + 5, p.end()), 0);
    });
    // A.hi, A.lo, nWriteBytes, nReadBytes, data.
    adapter.Handle(Cmd_I2C_BlkWriteBlkRead, [](VirtualAdapter &a, const Request &r, Reply &reply) {
        const Bytes &p = r.payload;
        if (p.size() < 4 || p.size() != 4u + p[2]) {
            reply.status = ERR_BAD_PACKET_SIZE;
            return;
        }
        Transact(a, reply, AddressOf(p), Bytes(p.begin() + 4, p.end()), p[3], ReadKind::Block);
    });
}

// Creates a missing slot, so a NAK limit or a stretch can be set before the device is attached,
// and attaching or replacing one keeps them. Call it with the adapter locked.
I2cSlot &SlotOf(VirtualAdapter &adapter, uint16_t address, bool tenBit) {
    return adapter.State<I2cBus>().slots[Key(address, tenBit)];
}

}  // namespace

void InstallI2cTargets(VirtualAdapter &adapter) { Install(adapter); }

void AttachI2cDevice(VirtualAdapter &adapter, uint16_t address, std::shared_ptr<I2cDevice> device, bool tenBit) {
    adapter.WithLock([&](VirtualAdapter &a) { SlotOf(a, address, tenBit).device = std::move(device); });
}

void AttachI2cDevice(VirtualAdapter &adapter, uint16_t address, I2cTransfer transfer, bool tenBit) {
    AttachI2cDevice(adapter, address, std::make_shared<FunctionDevice>(std::move(transfer)), tenBit);
}

void DetachI2cDevice(VirtualAdapter &adapter, uint16_t address, bool tenBit) {
    // Erases the whole slot, so its NAK limit and stretch go with the device.
    adapter.WithLock([&](VirtualAdapter &a) { a.State<I2cBus>().slots.erase(Key(address, tenBit)); });
}

// Null when there is no slot or it has no device. The caller shares ownership, so the device
// outlives a detach for as long as the pointer is held.
std::shared_ptr<I2cDevice> FindI2cDevice(VirtualAdapter &adapter, uint16_t address, bool tenBit) {
    return adapter.WithLock([&](VirtualAdapter &a) -> std::shared_ptr<I2cDevice> {
        auto &slots = a.State<I2cBus>().slots;
        auto it = slots.find(Key(address, tenBit));
        return it == slots.end() ? nullptr : it->second.device;
    });
}

void SetI2cDataNak(VirtualAdapter &adapter, uint16_t address, int acceptedBytes, bool tenBit) {
    adapter.WithLock([&](VirtualAdapter &a) { SlotOf(a, address, tenBit).acceptedBytes = acceptedBytes; });
}

void SetI2cStretch(VirtualAdapter &adapter, uint16_t address, std::chrono::microseconds stretch, bool tenBit) {
    adapter.WithLock([&](VirtualAdapter &a) { SlotOf(a, address, tenBit).stretch = stretch; });
}

I2cBusSettings I2cSettings(VirtualAdapter &adapter) {
    return adapter.WithLock([](VirtualAdapter &a) { return a.State<I2cBus>().settings; });
}

// The first byte written sets the pointer and the rest are stored from there; reads go on from
// where it stands. After writing 0x10 0xAA the pointer is 0x11, and a bare read starts there.
int I2cEeprom::Transfer(uint16_t, const Bytes &write, size_t readCount, Bytes &read) {
    if (!write.empty()) {
        pointer = write[0];
        for (size_t i = 1; i < write.size(); ++i) {
            memory[pointer++] = write[i];
        }
    }
    for (size_t i = 0; i < readCount; ++i) {
        read.push_back(memory[pointer++]);
    }
    return 0;
}

// As I2cEeprom, with a two-byte address, high byte first. A single written byte is no full address
// and leaves pointer and memory unchanged.
int I2cMemory16::Transfer(uint16_t, const Bytes &write, size_t readCount, Bytes &read) {
    if (write.size() >= 2) {
        pointer = static_cast<uint16_t>(write[0] << 8 | write[1]);
        for (size_t i = 2; i < write.size(); ++i) {
            memory[pointer++] = write[i];
        }
    }
    for (size_t i = 0; i < readCount; ++i) {
        read.push_back(memory[pointer++]);
    }
    return 0;
}

// A register as it is sent, without the PEC. The command picks the kind: below 0x20 a word, low
// byte first (0x1234 gives 0x34 0x12); from 0x20 to 0x2F a block led by its length; from 0x30 a
// single byte.
Bytes SmbusDevice::Register(uint8_t command) const {
    if (command < 0x20) {
        return {static_cast<uint8_t>(words_[command] & 0xFF), static_cast<uint8_t>(words_[command] >> 8)};
    }
    if (command < 0x30) {
        const Bytes &block = blocks_[command - 0x20];
        Bytes bytes{static_cast<uint8_t>(block.size())};
        bytes.insert(bytes.end(), block.begin(), block.end());
        return bytes;
    }
    return {bytes_[command - 0x30]};
}

void SmbusDevice::SetWord(uint8_t command, uint16_t value) {
    if (command < 0x20) {
        words_[command] = value;
    }
}

// Commands outside the block range are ignored, and data beyond 32 bytes is cut, the same limit
// Store holds writes to.
void SmbusDevice::SetBlock(uint8_t command, const Bytes &data) {
    if (command >= 0x20 && command < 0x30) {
        blocks_[command - 0x20].assign(data.begin(),
                                       data.begin() + static_cast<long>(std::min<size_t>(data.size(), 32)));
    }
}

void SmbusDevice::SetByte(uint8_t command, uint8_t value) {
    if (command >= 0x30) {
        bytes_[command - 0x30] = value;
    }
}

// Takes a write of a command and its data, with or without a PEC at the end. The write must not be
// empty. Registers change only after the checks have passed, so a refused write leaves them as
// they were.
int SmbusDevice::Store(uint8_t address, const Bytes &write) {
    uint8_t command = write[0];
    size_t given = write.size() - 1;
    size_t size;
    if (command < 0x20) {
        size = 2;
    } else if (command < 0x30) {
        if (given == 0 || write[1] > 32) {
            return ERR_I2C_DATA_NAK;
        }
        // The length byte counts too: a block of 3 needs 4 bytes after the command, or 5 with a
        // PEC.
        size = 1u + write[1];
    } else {
        size = 1;
    }
    if (given == size + 1) {
        // The PEC is computed over the address byte with the write bit, the command and the data,
        // leaving out the PEC itself.
        Bytes covered{static_cast<uint8_t>(address << 1)};
        covered.insert(covered.end(), write.begin(), write.end() - 1);
        if (Crc8(covered.data(), covered.size()) != write.back()) {
            return ERR_I2C_DATA_NAK;
        }
    } else if (given != size) {
        return ERR_I2C_DATA_NAK;
    }
    if (command < 0x20) {
        words_[command] = static_cast<uint16_t>(write[1] | write[2] << 8);
    } else if (command < 0x30) {
        blocks_[command - 0x20].assign(write.begin() + 2, write.begin() + 2 + write[1]);
    } else {
        bytes_[command - 0x30] = write[1];
    }
    return 0;
}

int SmbusDevice::Transfer(uint16_t address, const Bytes &write, size_t readCount, Bytes &read) {
    // The PEC covers every byte on the bus: address bytes included.
    Bytes covered;
    if (!write.empty()) {
        // Kept for later reads that send no command of their own; it changes even if Store then
        // refuses the data.
        command_ = write[0];
        if (write.size() > 1) {
            if (int status = Store(static_cast<uint8_t>(address), write)) {
                return status;
            }
        }
        covered.push_back(static_cast<uint8_t>(address << 1));
        covered.insert(covered.end(), write.begin(), write.end());
    }
    if (readCount == 0) {
        return 0;
    }
    Bytes bytes = Register(command_);
    covered.push_back(static_cast<uint8_t>(address << 1 | 1));
    covered.insert(covered.end(), bytes.begin(), bytes.end());
    bytes.push_back(Crc8(covered.data(), covered.size()));
    // The read length decides what the host sees. For a word, 2 bytes give the data alone, 3 add
    // the PEC, and 5 end with two bytes of 0xFF.
    bytes.resize(std::max(bytes.size(), readCount), 0xFF);
    bytes.resize(readCount);
    read = std::move(bytes);
    return 0;
}

// Reads a block register without its length byte. Other commands, and calls that read nothing, go
// through Transfer unchanged.
int SmbusDevice::BlockTransfer(uint16_t address, const Bytes &write, size_t readCount, Bytes &read) {
    bool block = !write.empty() && write[0] >= 0x20 && write[0] < 0x30;
    if (!block || readCount == 0) {
        return Transfer(address, write, readCount, read);
    }
    Bytes bytes;
    // One byte more is asked for to make up for the length byte dropped below, so the caller still
    // gets readCount bytes. The PEC is still computed with the length included.
    if (int status = Transfer(address, write, readCount + 1, bytes)) {
        return status;
    }
    read.assign(bytes.begin() + 1, bytes.end());
    return 0;
}

}  // namespace qbx::virt
