"""Firmware status and update, and adapters plugged in and out."""
import pytest

import quobrix


def test_firmware_status_of_the_session_adapters():
    status = quobrix.firmware_status()
    assert [s.current for s in status if s.serial] == [True, True]
    assert status[-1] == quobrix.FirmwareStatus(None, None, quobrix.REQUIRED_FIRMWARE, False)


def test_update_loads_the_firmware_and_reports_progress(run_python):
    out = run_python("""
        import quobrix
        try:
            quobrix.open("OLD00001")
        except quobrix.FirmwareError as error:
            print("refused", error.code)
        seen = []
        print(quobrix.update_firmware(progress=lambda percent, phase, rate: seen.append(percent)))
        print(seen[-1], seen == sorted(seen), len(seen) > 5)
        with quobrix.open("OLD00001") as q:
            print(q.firmware)
        """, "OLD00001:fw=2.6.2.28:latency_us=0")
    assert out.splitlines() == ["refused -32", "OLD00001", "100 True True", "(2, 6, 3, 0)"]


def test_an_adapter_open_here_is_not_updated():
    with quobrix.open("PY000001"):
        with pytest.raises(quobrix.FirmwareError, match="close it first"):
            quobrix.update_firmware("PY000001")


def test_arrival_and_removal_events():
    with quobrix.DeviceEvents() as events:
        q = quobrix.open("PY000002")
        q.board.restart()
        assert q.closed
        assert events.get(timeout=5) == quobrix.DeviceEvent("removed", "py000002")
        assert events.get(timeout=5) == quobrix.DeviceEvent("arrived", "py000002")
        assert events.get(timeout=0.1) is None
    with quobrix.open("PY000002") as again:  # opens again once back
        assert again.board.revision() == 3
