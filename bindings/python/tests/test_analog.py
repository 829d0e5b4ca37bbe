"""ADC, DAC and digital capture, end to end through the virtual adapter."""
import array
import itertools
import math

import pytest

import quobrix
from quobrix import _stream

try:
    import numpy
except ImportError:  # the list results are tested either way
    numpy = None


def test_adc_acquire_returns_the_waveform(adapter):
    samples = adapter.adc.acquire(500, interval_us=100)
    assert len(samples) == 500
    assert samples[0] == 2048
    assert max(samples) > 2900 and min(samples) < 1100
    if numpy is not None:
        assert isinstance(samples, numpy.ndarray) and samples.dtype == numpy.uint16


@pytest.mark.parametrize("with_numpy", [True, False] if numpy is not None else [False])
def test_adc_measure_gives_volts_and_times(adapter, monkeypatch, with_numpy):
    if not with_numpy:
        monkeypatch.setattr(_stream, "_numpy", None)
    times, volts = adapter.adc.measure(200, rate=10000)
    assert isinstance(times, numpy.ndarray if with_numpy else list)
    assert len(times) == len(volts) == 200
    assert times[0] == 0 and times[199] == pytest.approx(199e-4)
    # 2048 + 1000 sin(2 pi 100 Hz t) in counts, at a 3.3 V reference
    for k in (0, 25, 75, 150):
        expected = (2048 + 1000 * math.sin(2 * math.pi * 100 * k * 1e-4)) * 3.3 / 4095
        assert volts[k] == pytest.approx(expected, abs=3.3 / 4095)
    adapter.adc.set_reference(1)
    assert adapter.adc.measure(1).volts[0] == pytest.approx(2048 * 2.5 / 4095)
    with pytest.raises(ValueError, match="needs its voltage"):
        adapter.adc.set_reference(3)


def test_adc_stream_runs_across_acquisitions(adapter, monkeypatch):
    monkeypatch.setattr(quobrix.analog, "MAX_SAMPLES", 300)  # acquisitions of 300 samples
    pieces = list(itertools.islice(adapter.adc.stream(interval_us=100), 40))
    times = [t for piece in pieces for t in piece.times]
    assert len(times) >= 600  # at least two acquisitions
    assert all(b > a for a, b in zip(times, times[1:]))  # times only grow, across the seams too
    volts = [x for piece in pieces for x in piece.volts]
    assert max(volts) > 2.3 and min(volts) < 1.0


def test_adc_convert_reads_the_channels_that_are_on(adapter):
    adapter.adc.enable([0, 2])
    assert len(adapter.adc.convert()) == 2
    adapter.adc.enable([0])
    (volts,) = adapter.adc.read_volts()
    assert 0.3 < volts < 3.0


def test_dac_codes_and_voltages(adapter):
    adapter.dac.set(0, 255)
    assert adapter.dac.set_voltage(1, 1.65) == 128
    for call, message in [(lambda: adapter.dac.set(2, 0), "channel: 0 to 1"),
                          (lambda: adapter.dac.set(0, 256), "code: 0 to 255"),
                          (lambda: adapter.dac.set_voltage(0, 3.4), "volts: 0 to 3.3"),
                          (lambda: adapter.dac.set_voltage(0, float("nan")), "volts")]:
        with pytest.raises(ValueError, match=message):
            call()


@pytest.mark.parametrize("with_numpy", [True, False] if numpy is not None else [False])
def test_capture_samples_the_square_wave(adapter, monkeypatch, with_numpy):
    if not with_numpy:
        monkeypatch.setattr(_stream, "_numpy", None)
    capture = adapter.capture.run(rate=100001, duration_ms=20)  # taken at a multiple of 4 Hz
    assert capture.rate == 100000
    assert len(capture.levels) == len(capture.times) == 2000
    assert capture.times[100] == pytest.approx(1e-3)
    levels = list(capture.levels)
    edges = [k for k in range(1, len(levels)) if levels[k] != levels[k - 1]]
    assert len(edges) == 39  # a 1 kHz square wave: an edge every half period
    assert all(abs((b - a) - 50) <= 1 for a, b in zip(edges, edges[1:]))
    # At the top rate the 1 MHz sample clock gives a 3 us period: 333333 Hz,
    # and the 5 ms hold 1666 samples.
    capture = adapter.capture.run(rate=262143, duration_ms=5)
    assert capture.rate == 333333
    assert len(capture.levels) == len(capture.times) == 1666
    assert capture.times[-1] == pytest.approx(1665 * 3e-6)
    with pytest.raises(ValueError, match="at most 1048560 samples"):
        adapter.capture.run(rate=262143, duration_ms=5000)
    with pytest.raises(ValueError, match="rate: 16 to 262143"):
        adapter.capture.run(rate=8)


def test_a_vantorb_board_has_three_dac_channels(run_python):
    out = run_python("""
        import quobrix
        print(quobrix.list_adapters()[0].controller)
        with quobrix.open() as q:
            q.dac.set(2, 100)
            print(q.controller, "channel 2 set")
        """, "VB000001:type=2:latency_us=0")
    assert out.splitlines() == ["Vantorb", "Vantorb channel 2 set"]
