"""Listing and opening adapters."""
import pytest

import quobrix


def test_list_adapters():
    adapters = quobrix.list_adapters()
    assert [a.serial for a in adapters] == ["PY000001", "PY000002", None]
    assert adapters[0].firmware == (2, 6, 3, 0)
    assert adapters[0].controller == "Quobrix" and adapters[0].mode == "running"
    assert adapters[2].mode == "loader"


def test_open_closes_on_exit_and_needs_a_name_among_several():
    with quobrix.open("py000001") as q:
        handle = q.handle
        assert handle > 0 and q.firmware == (2, 6, 3, 0) and q.serial == "PY000001"
    assert q.closed
    assert quobrix.library().qbxClose(handle) == -24  # ERR_INVALID_HANDLE: closed
    with pytest.raises(quobrix.DeviceNotFoundError, match="several adapters"):
        quobrix.open()
    with pytest.raises(quobrix.DeviceNotFoundError, match="present: PY000001, PY000002"):
        quobrix.open("NOSUCH")
    with pytest.raises(ValueError, match="1 to 40 characters"):
        quobrix.open("X" * 41)
    with pytest.raises(quobrix.QuobrixError, match="closed"):
        q.i2c.read(0x50, 1, register=0)


def test_an_adapter_open_here_opens_again_on_the_same_handle():
    first = quobrix.open("PY000001")
    try:
        second = quobrix.open("py000001")
        assert second.handle == first.handle
        # still listed, in its place, with its firmware read through the handle
        assert [a.serial for a in quobrix.list_adapters()][:2] == ["PY000001", "PY000002"]
        assert first.handle > 0
        second.close()
        assert first.i2c.read(0x50, 1, register=0) == b"\xff"  # the first keeps the adapter
    finally:
        first.close()
    assert quobrix.library().qbxClose(second.handle or first.handle or 0x3010) in (-24, 0)
    with quobrix.open("PY000001") as again:  # and it opens afresh after the last close
        assert again.i2c.read(0x50, 1, register=0) == b"\xff"


def test_an_adapter_opened_through_the_c_interface_is_shared():
    lib = quobrix.library()
    handle = lib.qbxOpen(b"PY000002")
    assert handle > 0
    try:
        with quobrix.open("PY000002") as q:
            assert q.handle == handle
    finally:
        lib.qbxClose(handle)


def test_a_serial_of_40_characters_is_listed_and_opened_whole(run_python):
    serial = "S" * 39 + "9"
    out = run_python(f"""
        import quobrix
        print([a.serial for a in quobrix.list_adapters()])
        with quobrix.open({serial!r}) as q:
            print(q.serial)
        with quobrix.SMBus(0) as bus:
            print(bus.read_byte_data(0x50, 0))
        """, f"{serial}:latency_us=0")
    assert out.split("\n")[:3] == [f"['{serial}']", serial, "255"]
