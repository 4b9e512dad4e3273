"""The decoder's inputs: dtypes, layouts, block sizes, threads, bad input."""
import dataclasses
import pickle
import threading

import numpy as np
import pytest

import ondel


@pytest.fixture(scope="module")
def reference(recording):
    tokens = ondel.decode(recording, rate=48000)
    assert [t.message for t in tokens if t.ok] == [b"ondel!", b"ondel!"]
    return tokens


def layouts(x):
    """The same int16 samples in every dtype and layout the decoder takes,
    each exactly (floats are x / 32768, int32 is x * 65536)."""
    f = x / np.float32(32768)
    column = x[:, None]
    doubled = np.repeat(x, 2)  # every sample twice: a view with stride 2 below
    yield "int16", x
    yield "int32", x.astype(np.int32) * 65536
    yield "float32", f
    yield "float64", f.astype(np.float64)
    yield "frames x 1", column
    yield "frames x 1, Fortran order", np.asfortranarray(column.astype(np.float32) / 32768)
    yield "strided view", doubled[::2]
    yield "list of floats", f.astype(np.float64).tolist()


def test_every_dtype_and_layout_gives_the_same_tokens(recording, reference):
    for name, samples in layouts(recording):
        assert ondel.decode(samples, rate=48000) == reference, name


def test_channels_are_frames_by_channels(recording):
    stereo = np.stack([recording, np.zeros_like(recording)], axis=1)
    tokens = ondel.decode(stereo, rate=48000)
    assert [t.message for t in tokens if t.ok] == [b"ondel!", b"ondel!"]
    # Interleaved samples as one row are a one-channel stream of twice the
    # length, never read as stereo by guessing.
    with ondel.Decoder(rate=48000, channels=2) as decoder:
        with pytest.raises(ValueError, match="1 channel.*takes 2"):
            decoder.decode(stereo.reshape(-1))


@pytest.mark.parametrize("block", [1, 7, 480, 4800, 65536, None])
def test_block_sizes_do_not_change_tokens(recording, reference, block):
    samples = recording[: 48000 * 2] if block == 1 else recording  # the first token
    expected = reference if block != 1 else [t for t in reference if t.time < 1.0]
    assert expected
    rng = np.random.default_rng(block or 0)
    with ondel.Decoder(rate=48000) as decoder:
        tokens, start = [], 0
        while start < len(samples):
            # A fixed size, or random sizes from 0 (an empty block is fine).
            size = block or int(rng.integers(0, 20000))
            tokens += decoder.decode(samples[start:start + size])
            start += size
        tokens += decoder.finish()
    # The engine's sums round a little differently when its input is cut
    # elsewhere: scores and the SNR taken from them agree to float
    # precision, everything else exactly. (decode() and decode_file() cut
    # as `ondel decode` does, and agree with it bit for bit.)
    assert [dataclasses.replace(t, score=0.0, snr=None) for t in tokens] == \
        [dataclasses.replace(t, score=0.0, snr=None) for t in expected]
    assert [t.score for t in tokens] == pytest.approx([t.score for t in expected], rel=1e-5)
    assert [t.snr for t in tokens] == pytest.approx([t.snr for t in expected], abs=0.01)


def test_tokens_are_small_values(reference):
    token = reference[0]
    assert (token.message, token.crc, token.ok, token.text) == (b"ondel!", "ok", True, "ondel!")
    assert 0.4 < token.time < 0.6 and token.score > 0
    assert np.isfinite(token.snr)  # DSSS measures it; DTMF gives None
    assert len(token.on_air) == 8
    with pytest.raises(dataclasses.FrozenInstanceError):
        token.time = 0
    assert pickle.loads(pickle.dumps(token)) == token and len({token, reference[0]}) == 1


def test_threads_decode_in_parallel(recording, reference):
    """Each thread its own decoder; while one decodes a long block the GIL
    is free, so the main thread keeps running."""
    long = np.tile(recording, 6)
    with ondel.Decoder(rate=48000) as decoder:
        expected = decoder.decode(long) + decoder.finish()
    results = [None] * 4

    def work(i):
        with ondel.Decoder(rate=48000) as decoder:
            results[i] = decoder.decode(long) + decoder.finish()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    spins = 0
    while any(t.is_alive() for t in threads):
        spins += 1
    for t in threads:
        t.join()
    assert all(r == expected for r in results)
    assert len(expected) == 12
    # Held GIL: the loop above would run only between the four calls.
    assert spins > 1000


def test_one_decoder_shared_by_threads_takes_one_call_at_a_time(recording):
    with ondel.Decoder(rate=48000) as decoder:
        blocks = np.array_split(recording, 40)
        errors = []

        def work(part):
            try:
                for b in part:
                    decoder.decode(b)
            except Exception as e:  # pragma: no cover - the failure shown
                errors.append(e)

        threads = [threading.Thread(target=work, args=(blocks[i::4],)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors and decoder.seconds == pytest.approx(len(recording) / 48000)


def test_closed_and_finished_decoders_say_so(recording):
    with ondel.Decoder(rate=48000) as decoder:
        decoder.decode(recording[:4800])
    assert decoder.closed
    with pytest.raises(ValueError, match="closed"):
        decoder.decode(recording)
    decoder = ondel.Decoder(rate=48000)
    decoder.finish()
    with pytest.raises(ValueError, match="finished"):
        decoder.decode(recording)
    decoder.close()
    decoder.close()  # twice is fine


# (call, exception, setting or None, words of the message)
BAD = [
    (lambda: ondel.Decoder(rate=8000), ondel.SettingError, "rate", "rates that work: 44100"),
    (lambda: ondel.Decoder(rate=48000.5), ondel.SettingError, "rate", "integer"),
    (lambda: ondel.Decoder(modem="fsk", rate=48000), ondel.SettingError, "modem", "'dsss' or"),
    (lambda: ondel.Decoder(rate=48000, token_bytes=70), ondel.SettingError, "token_bytes", "1 to 64"),
    (lambda: ondel.Decoder(rate=48000, crc=1), ondel.SettingError, "crc", "2 or 0"),
    (lambda: ondel.Decoder(rate=48000, code_taps=4), ondel.SettingError, "code_taps", "5 to 11"),
    (lambda: ondel.Decoder(rate=48000, receiver_options=["fast"]), ondel.SettingError,
     "receiver_options", "unknown receiver option 'fast'"),
    (lambda: ondel.Decoder(rate=48000, channels=0), ondel.SettingError, "channels", "1 to 64"),
    (lambda: ondel.Decoder(rate=48000, tokenbytes=8), TypeError, None, "unknown setting 'tokenbytes'"),
    (lambda: ondel.Decoder("dtmf", rate=44100, tones=[50, 1000, 2000]), ondel.SettingError,
     "tones", "100 to 20000"),
    (lambda: ondel.decode(np.zeros(100, np.uint8), rate=48000), TypeError, None,
     "int16, int32, float32 or float64, not uint8"),
    (lambda: ondel.decode(np.zeros(100, complex), rate=48000), TypeError, None, "not complex128"),
    (lambda: ondel.decode(np.r_[np.zeros(10), np.nan], rate=48000), ValueError, None,
     "frame 10 holds NaN"),
    (lambda: ondel.decode(np.r_[np.zeros((3, 2)), [[0, np.inf]]], rate=48000), ValueError, None,
     "frame 3 holds an infinity"),
    (lambda: ondel.decode(np.zeros(0, np.float32), rate=48000), ValueError, None, "empty"),
    (lambda: ondel.decode(np.zeros((2, 2, 2)), rate=48000), ValueError, None, "shape (2, 2, 2)"),
    (lambda: ondel.encode(b"too long!", rate=48000), ondel.SettingError, "message", "takes 6"),
    (lambda: ondel.encode("ondel!", rate=48000), TypeError, None, "text.encode()"),
    (lambda: ondel.encode(b"ondel!", rate=48000, repeat=0), ondel.SettingError, "repeat", "1 to"),
    (lambda: ondel.channel(np.zeros(10), 48000, speed=400), ondel.SettingError, "speed", "below"),
    (lambda: ondel.channel(np.zeros(10), 48000, noise="blue"), ondel.SettingError, "noise", "white"),
    (lambda: ondel.decode_file("/nonexistent/x.wav"), ValueError, None, "x.wav"),
    (lambda: ondel.Sweep("loudness", [1]), ondel.SettingError, "axis", "snr"),
    (lambda: ondel.Sweep("snr", [1], modems=["fsk"]), ondel.SettingError, "modems", "brisktone"),
]


def test_bad_input_raises_a_clear_exception():
    for call, kind, setting, words in BAD:
        with pytest.raises(kind) as raised:
            call()
        assert words in str(raised.value), (words, str(raised.value))
        if setting is not None:
            assert raised.value.setting == setting and str(raised.value).startswith(setting)


def test_package_ships_type_hints_for_all_of_its_native_module():
    import ast
    from pathlib import Path

    folder = Path(ondel.__file__).parent
    assert (folder / "py.typed").exists()
    stub = ast.parse((folder / "_ondel.pyi").read_text())
    hinted = {n.name for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    public = {n for n in dir(ondel._ondel) if not n.startswith("_")}
    assert public == hinted
    methods = {n.name: {m.name for m in n.body if isinstance(m, ast.FunctionDef)}
               | {m.target.id for m in n.body if isinstance(m, ast.AnnAssign)}
               for n in stub.body if isinstance(n, ast.ClassDef)}
    for name, members in methods.items():
        native = {m for m in dir(getattr(ondel._ondel, name)) if not m.startswith("_")}
        assert native <= members | {"name", "value"}, (name, native - members)
