// The virtual adapter's I2C bus and the devices on it, with the hooks tests
// use to add, replace or upset a device.
//
// Every hook locks the adapter: call them from a test, never from inside a
// command handler or a device. To read or change a device's contents, take
// the device with FindI2cDevice and touch it inside adapter.WithLock(...).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "virtual/VirtualAdapter.h"

namespace qbx::virt {

// One device on the bus. A transaction is the bytes written after the write
// address (none for a plain read) and then, after a repeated start, readCount
// bytes read (0 for a plain write). The device fills read, at most readCount
// bytes (fewer make a short reply), and returns 0 or the adapter's status for
// the transaction, such as ERR_I2C_DATA_NAK. Runs with the adapter locked.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    virtual int Transfer(uint16_t address, const Bytes &write, size_t readCount, Bytes &read) = 0;
    // The same transaction made by the adapter's block write-block read, which
    // takes a count byte the device sends ahead of a block itself and hands the
    // host only what follows it. A device that sends no count byte is read
    // as by Transfer.
    virtual int BlockTransfer(uint16_t address, const Bytes &write, size_t readCount, Bytes &read) {
        return Transfer(address, write, readCount, read);
    }
};

using I2cTransfer = std::function<int(uint16_t address, const Bytes &write, size_t readCount, Bytes &read)>;

// What the last Cmd_I2C_Control set: speed code as sent, 10-bit addressing
// (AddressLength 1 or 10; 0 and 7 select 7 bits), pull-ups on.
struct I2cBusSettings {
    uint8_t speed = 0;
    bool tenBit = false;
    bool pullUps = true;
};

// Adds the device at address, replacing any there. tenBit: a 10-bit address,
// reached only while the bus uses 10-bit addressing (and the default devices
// only while it uses 7 bits).
void AttachI2cDevice(VirtualAdapter &adapter, uint16_t address, std::shared_ptr<I2cDevice> device,
                     bool tenBit = false);
void AttachI2cDevice(VirtualAdapter &adapter, uint16_t address, I2cTransfer transfer, bool tenBit = false);
void DetachI2cDevice(VirtualAdapter &adapter, uint16_t address, bool tenBit = false);
std::shared_ptr<I2cDevice> FindI2cDevice(VirtualAdapter &adapter, uint16_t address, bool tenBit = false);

// The device acknowledges acceptedBytes written bytes and NAKs the next one:
// those bytes reach it, the transaction ends with ERR_I2C_DATA_NAK. Negative:
// no NAK (the default).
void SetI2cDataNak(VirtualAdapter &adapter, uint16_t address, int acceptedBytes, bool tenBit = false);
// The device holds the clock low this long in each transaction, so its
// reply leaves the adapter that much later.
void SetI2cStretch(VirtualAdapter &adapter, uint16_t address, std::chrono::microseconds stretch, bool tenBit = false);

I2cBusSettings I2cSettings(VirtualAdapter &adapter);

// 0x50: 256 bytes (erased: 0xFF). A write's first byte sets the register
// pointer, the rest are stored; reads start at the pointer; the pointer
// auto-increments and wraps at 256.
class I2cEeprom : public I2cDevice {
public:
    I2cEeprom() { memory.fill(0xFF); }
    int Transfer(uint16_t address, const Bytes &write, size_t readCount, Bytes &read) override;
    std::array<uint8_t, 256> memory;
    uint8_t pointer = 0;
};

// 0x51: 64 KiB (zeroed) with a 16-bit address: a write's first two bytes are
// the address, high byte first, the rest are stored; a write of fewer bytes
// leaves the address alone. Auto-increments, wraps at 64 KiB.
class I2cMemory16 : public I2cDevice {
public:
    I2cMemory16() : memory(new uint8_t[kSize]()) {}
    int Transfer(uint16_t address, const Bytes &write, size_t readCount, Bytes &read) override;
    static constexpr size_t kSize = 65536;
    std::unique_ptr<uint8_t[]> memory;
    uint16_t pointer = 0;
};

// 0x0B: an SMBus device. Command codes 0x00-0x1F are word registers (low byte
// first on the bus), 0x20-0x2F block registers (a count byte of at most 32,
// then the data), 0x30-0xFF byte registers. A read returns the bytes of the
// register named by the last command code written, then the PEC of the whole
// transaction, then 0xFF. A write of exactly the register's bytes stores
// them; one byte more is taken as PEC and a wrong one is answered
// ERR_I2C_DATA_NAK; any other length is answered ERR_I2C_DATA_NAK, as is a
// block count above 32. All registers start at zero (blocks empty).
class SmbusDevice : public I2cDevice {
public:
    int Transfer(uint16_t address, const Bytes &write, size_t readCount, Bytes &read) override;
    // A block register's count byte stays with the adapter; its PEC still
    // covers that byte.
    int BlockTransfer(uint16_t address, const Bytes &write, size_t readCount, Bytes &read) override;
    // The register's bytes as a read sends them (before the PEC).
    Bytes Register(uint8_t command) const;
    void SetWord(uint8_t command, uint16_t value);
    void SetBlock(uint8_t command, const Bytes &data);
    void SetByte(uint8_t command, uint8_t value);

private:
    int Store(uint8_t address, const Bytes &write);
    std::array<uint16_t, 0x20> words_{};
    std::array<Bytes, 0x10> blocks_{};
    std::array<uint8_t, 0xD0> bytes_{};
    uint8_t command_ = 0;
};

}  // namespace qbx::virt
