"""Round trips through files, against the `ondel` program's own tokens."""
import numpy as np
import pytest

import ondel
from conftest import as_json, tool_args, tool_decode

# (modem, settings, rate, message): each modem the tool has.
MODEMS = [
    ("dsss", {}, 48000, b"ondel!"),
    ("dsss", {}, 44100, b"\x00\xff\x10\x80ab"),
    ("dsss", {"brisktone": True}, 48000, b"brisk!"),
    ("dsss", {"token_bytes": 10, "crc": 0, "parity": True}, 48000, b"ten bytes!"),
    ("dtmf", {}, 44100, b"abc"),
    ("dtmf", {"token_bytes": 6}, 48000, b"tone"),
]


@pytest.mark.parametrize("modem,settings,rate,message", MODEMS)
def test_tokens_are_the_tools(tmp_path, ondel_program, modem, settings, rate, message):
    audio = ondel.encode(message, modem=modem, rate=rate, repeat=2, **settings)
    heard = ondel.channel(audio, rate, snr_db=10, seed=3)
    path = tmp_path / "heard.wav"
    ondel.write_audio(path, heard, rate)
    expected = tool_decode(ondel_program, path, f"--modem={modem}", *tool_args(settings))
    assert [t["token"] for t in expected if t["crc"] != "failed"][:1] == [message.hex()]
    # The file through the package's reader, and its samples from numpy.
    assert as_json(ondel.decode_file(path, modem=modem, **settings)) == expected
    samples, file_rate = ondel.read_audio(path)
    assert file_rate == rate
    assert as_json(ondel.decode(samples, rate=rate, modem=modem, **settings)) == expected


@pytest.mark.parametrize("modem,settings,rate,message", MODEMS[:1] + MODEMS[4:5])
def test_encoder_writes_what_the_tool_writes(tmp_path, ondel_program, modem, settings, rate,
                                             message):
    import subprocess

    ours = tmp_path / "ours.wav"
    theirs = tmp_path / "theirs.wav"
    ondel.write_audio(ours, ondel.encode(message, modem=modem, rate=rate, **settings), rate)
    subprocess.run([ondel_program, "encode", f"--modem={modem}", f"--rate={rate}",
                    f"--hex={message.hex()}", str(theirs)], check=True, capture_output=True)
    a, _ = ondel.read_audio(ours, np.int16)
    b, _ = ondel.read_audio(theirs, np.int16)
    np.testing.assert_array_equal(a, b)


def test_stereo_file(tmp_path, ondel_program, recording):
    stereo = np.stack([recording, (recording // 2).astype(np.int16)], axis=1)
    path = tmp_path / "stereo.wav"
    ondel.write_audio(path, stereo, 48000)
    expected = tool_decode(ondel_program, path)
    assert expected and as_json(ondel.decode_file(path)) == expected
    assert as_json(ondel.decode(stereo, rate=48000)) == expected


def test_receiver_options_reach_the_decoder(tmp_path, ondel_program):
    audio = ondel.encode(b"ondel!", rate=48000)
    heard = ondel.channel(audio, 48000, snr_db=-12, speed=0.8, seed=11)
    path = tmp_path / "hard.wav"
    ondel.write_audio(path, heard, 48000)
    options = ["track-frame-period", "crc-list-decoding"]
    expected = tool_decode(ondel_program, path, "--receiver-options=" + ",".join(options))
    got = ondel.decode_file(path, receiver_options=options)
    assert as_json(got) == expected
    # Python's spelling of the names too.
    assert got == ondel.decode_file(path, receiver_options="track_frame_period,crc_list_decoding")
