"""Supplies, PWM, counter, RFFE, single-wire buses, the board and its event
channels, end to end through the virtual adapter."""
import threading

import pytest

import quobrix


def test_power_switches_only_the_supplies_named(adapter):
    adapter.power.enable(v3v3=False, v5=False, adj=False)
    assert adapter.power.enable(v5=True) == quobrix.PowerStatus(False, True, False, False)
    assert adapter.power.enable(adj=True, v5=False) == quobrix.PowerStatus(False, False, True, False)
    adapter.power.enable(adj=False)


def test_counter_counts_the_input(adapter):
    adapter.counter.configure(gate_ms=100, divider=1)
    assert adapter.counter.count() == 1000        # 10 kHz over 100 ms
    adapter.counter.configure(gate_ms=50, divider=4)
    assert adapter.counter.frequency() == pytest.approx(10000)
    with pytest.raises(ValueError, match="divider: one of 1, 2"):
        adapter.counter.configure(divider=9)
    with pytest.raises(ValueError, match="gate_ms: 1 to 255"):
        adapter.counter.configure(gate_ms=256)


def test_pwm_takes_timer_codes_in_range(adapter):
    adapter.pwm.configure(1, period=1000, duty=250)
    with pytest.raises(ValueError, match="period: 0 to 65535"):
        adapter.pwm.configure(1, period=70000, duty=0)


def test_rffe_registers_in_every_form(adapter):
    rffe = adapter.rffe
    rffe.write(0x0F, 0x1C, b"\x5a")                    # plain register write
    assert rffe.read(0x0F, 0x1C) == b"\x5a"
    data = bytes(range(120))
    rffe.write(0x0F, 0xF0, data)                      # long form: it runs past register 0xFF
    assert rffe.read(0x0F, 0xF0, 120) == data
    rffe.write_register_zero(0x0F, 0x33)
    assert rffe.read(0x0F, 0x00) == b"\x33"
    with pytest.raises(ValueError, match="runs past register 0xFFFF"):
        rffe.read(0x0F, 0xFFFF, 2)


def test_single_wire_buses(adapter):
    assert adapter.strobix.read(3, bits=2) == (b"\xc0\xc1\xc2", [1, 0])
    assert adapter.strobix.transfer(b"\x0f\xf0\x55", 20) == b"\xf0\x0f\xaa"
    adapter.strobix.write(b"\x12", bits=[1, 0, 1])
    adapter.onewire.setup_pulses(10, 20, 20, 5)
    adapter.onewire.pulse(1, 300)
    for call, message in [(lambda: adapter.strobix.write(bytes(45), bits=[1] * 5), "at most 49"),
                          (lambda: adapter.strobix.transfer(b"\x00", 9), "9 bits need 2 bytes"),
                          (lambda: adapter.onewire.pulse(1, 70000), "pulses: 0 to 65535")]:
        with pytest.raises(ValueError, match=message):
            call()


def test_board_revision_memory_and_error_list(adapter):
    assert adapter.board.revision() == 3
    adapter.board.write_word(0x0200, 0x1234)
    assert adapter.board.read_memory(0x0200, 2) == b"\x34\x12"   # low byte first
    adapter.board.write_memory(0x0300, b"\xab\xcd")
    assert adapter.board.read_word(0x0300) == 0xCDAB
    assert adapter.board.errors() == []


def test_event_channels_report_the_end_of_an_acquisition(adapter):
    called = []
    adapter.interrupts.listen(6, callback=lambda channel, value: called.append((channel, value)))
    adapter.adc.acquire(50, interval_us=100)
    assert adapter.interrupts.next_event(6, timeout=2) == 1
    assert called == [(6, 1)] and adapter.interrupts.count(6) == 1
    assert adapter.interrupts.next_event(6, timeout=0.05) is None
    with pytest.raises(ValueError, match="listen\\(5\\) first"):
        adapter.interrupts.next_event(5, timeout=0)
    with pytest.raises(ValueError, match="channel: 0 to 7"):
        adapter.interrupts.listen(8)


def test_evm_callback_and_state(adapter):
    states = []
    assert adapter.interrupts.watch_evm(states.append) == 0
    assert quobrix.library().qbxStatus_EVMDetect(adapter.handle, 9, quobrix._native.EVENT_CALLBACK()) == 0
    assert states == [0]  # the library's test of the callback registered
    assert adapter.interrupts.evm_state() == 0
    adapter.interrupts.watch_evm(None)
