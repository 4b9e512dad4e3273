"""The ondel acoustic modem from Python: tokens to audio and back.

    import ondel
    audio = ondel.encode(b"ondel!", modem="dsss", rate=48000)   # float32 in [-1, 1]
    with ondel.Decoder(modem="dsss", rate=48000) as decoder:
        tokens = decoder.decode(audio) + decoder.finish()
    print(tokens[0].message, tokens[0].time, tokens[0].crc)

The classes underneath are the `ondel` tool's (the same decoder, encoder,
channel and sweeps), so a result here is the tool's result: `ondel decode`
on a file and `decode_file` on it report the same tokens.

Samples: numpy arrays of int16 (the 16-bit scale), int32 (full scale 2**31)
or float32/float64 (full scale 1.0); one channel as a 1-D array, several as
frames x channels. Settings are keyword arguments named as the tool's
options (`--token-bytes` is token_bytes); a bad one raises SettingError, a
ValueError that names it. Native objects are freed by close() or by leaving
a `with` block. The decoder releases the GIL while it works, so threads that
decode different streams run in parallel.
"""
from __future__ import annotations

import math
import numbers
import re
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _ondel

__all__ = [
    "SettingError", "TruncatedAudioError", "Token", "Decoder", "encode", "decode",
    "decode_file", "read_audio", "write_audio", "supported_rates", "channel",
    "Trial", "Sweep", "sweep", "success_rates", "AXES", "RECEIVER_OPTIONS",
]

FULL_SCALE = 32768.0  # the 16-bit scale of the modem's samples

# The sweep axes: name -> label for plots.
AXES: Dict[str, str] = dict(_ondel.axis_names())
# The receiver options' names, as `--receiver-options` takes them.
RECEIVER_OPTIONS: Tuple[str, ...] = tuple(
    w for w in _ondel.receiver_option_words().split(",") if w not in ("all", "none"))

ArrayLike = Any  # a numpy array, or anything numpy.asarray takes
Bytes = Union[bytes, bytearray, memoryview]


class SettingError(ValueError):
    """A setting that cannot be used; .setting names it ("rate", "token_bytes", ...)."""

    def __init__(self, setting: str, message: str):
        super().__init__(f"{setting}: {message}" if not message.startswith(setting) else message)
        self.setting = setting


class TruncatedAudioError(ValueError):
    """A file shorter than its header says; .tokens holds what its audio gave."""

    def __init__(self, message: str, tokens: List["Token"]):
        super().__init__(message)
        self.tokens = tokens


_CRC = {0: "none", 1: "ok", 2: "failed"}


@dataclass(frozen=True, slots=True)
class Token:
    """A token heard once in a stream.

    message: the bytes without the CRC; on_air: every byte as received.
    time: s from the start of the stream to the token's start.
    score: the decoder's confidence (larger is surer).
    crc: "ok", "failed", or "none" (tokens without a CRC).
    snr: dB, or None where the decoder does not measure it.
    """

    message: bytes
    time: float
    score: float
    crc: str
    snr: Optional[float]
    on_air: bytes

    @property
    def ok(self) -> bool:
        """True unless the CRC failed."""
        return self.crc != "failed"

    @property
    def text(self) -> Optional[str]:
        """The message as text when every byte is printable ASCII, else None."""
        if self.message and all(32 <= b < 127 for b in self.message):
            return self.message.decode("ascii")
        return None

    def __repr__(self) -> str:
        snr = "" if self.snr is None else f", snr={self.snr:.1f}"
        return (f"Token({self.message!r}, time={self.time:.4f}, score={self.score:.2f}, "
                f"crc={self.crc!r}{snr})")


def _tokens(tuples: Iterable[tuple]) -> List[Token]:
    return [Token(message=m, time=t, score=s, crc=_CRC[c], snr=snr, on_air=a)
            for (t, m, a, s, c, snr) in tuples]


# --- settings ---------------------------------------------------------------

def _int(name: str, value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        if isinstance(value, numbers.Real) and float(value).is_integer():
            return int(value)
        raise SettingError(name, f"must be an integer, not {value!r}")
    return int(value)


def _float(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise SettingError(name, f"must be a number, not {value!r}")
    return float(value)


def _bool(name: str, value: Any) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise SettingError(name, f"must be True or False, not {value!r}")
    return bool(value)


def _receiver_words(value: Union[str, Sequence[str], None]) -> str:
    if value is None:
        return "none"
    words = value.split(",") if isinstance(value, str) else list(value)
    if not all(isinstance(w, str) for w in words):
        raise SettingError("receiver_options", f"must be names, not {value!r}")
    return ",".join(w.strip().replace("_", "-") for w in words) or "none"


def _tones(name: str, value: Any) -> List[float]:
    try:
        return [_float(name, f) for f in value]
    except TypeError:
        raise SettingError(name, f"must be a sequence of frequencies, not {value!r}") from None


# The modem's settings, named as the tool's options, with their conversions.
_MODEM_SETTINGS = {
    "token_bytes": _int, "crc": _int, "parity": _bool, "brisktone": _bool,
    "carrier": _float, "chip_samples": _int, "code_taps": _int, "code": _int,
    "tones": _tones, "tones_per_symbol": _int, "symbol_seconds": _float,
}
MODEM_SETTINGS: Tuple[str, ...] = ("modem", *_MODEM_SETTINGS, "receiver_options")


def _setting_of(message: str, default: str) -> Tuple[str, str]:
    """The setting a checker's message names, and the message in Python's names."""
    flags = re.findall(r"--([a-z][a-z-]*)", message)
    text = re.sub(r"--([a-z][a-z-]*)", lambda m: m.group(1).replace("-", "_"), message)
    if flags:
        return flags[0].replace("-", "_"), text
    if "tones" in message:
        return "tones", text
    return default, text


def _modem_options(modem: str, settings: Mapping[str, Any]) -> "_ondel.ModemOptions":
    options = _ondel.ModemOptions()
    if not isinstance(modem, str) or modem.lower() not in ("dsss", "dtmf"):
        raise SettingError("modem", f"must be 'dsss' or 'dtmf', not {modem!r}")
    options.modem = modem.lower()
    for name, value in settings.items():
        if name == "receiver_options":
            try:
                options.receiver_options = _receiver_words(value)
            except ValueError as e:
                raise SettingError("receiver_options", str(e).split(": ", 1)[-1]) from None
        elif name in _MODEM_SETTINGS:
            if value is None:
                continue  # the modem's default
            setattr(options, name, _MODEM_SETTINGS[name](name, value))
        else:
            raise TypeError(f"unknown setting {name!r}; the modem's settings are "
                            + ", ".join(MODEM_SETTINGS))
    error = _ondel.check_modem_options(options)
    if error:
        raise SettingError(*_setting_of(error, "token_bytes"))
    return options


def _checked_rate(options: "_ondel.ModemOptions", rate: Any) -> int:
    rate = _int("rate", rate)
    error = _ondel.check_sample_rate(options, rate)
    if error:
        raise SettingError("rate", error)
    return rate


def supported_rates(modem: str = "dsss", **settings: Any) -> List[int]:
    """The usual capture rates (Hz) that carry the modem's band."""
    return list(_ondel.supported_rates(_modem_options(modem, settings)))


# --- samples ----------------------------------------------------------------

_DTYPES = (np.int16, np.int32, np.float32, np.float64)


def _samples(samples: ArrayLike, name: str = "samples") -> np.ndarray:
    """|samples| as an array the native side takes, or a clear exception."""
    array = samples if isinstance(samples, np.ndarray) else np.asarray(samples)
    if array.dtype.type not in _DTYPES:
        raise TypeError(f"{name} must be int16, int32, float32 or float64, not {array.dtype}"
                        + ("; use array.astype(numpy.float32)" if array.dtype.kind in "iuf"
                           else ""))
    if array.ndim not in (1, 2):
        raise ValueError(f"{name} must be 1-D (one channel) or frames x channels, "
                         f"not of shape {array.shape}")
    if array.ndim == 2 and array.shape[1] < 1:
        raise ValueError(f"{name} has no channels (shape {array.shape})")
    return array


def _channels_of(array: np.ndarray) -> int:
    return 1 if array.ndim == 1 else int(array.shape[1])


def _from_scale(samples: np.ndarray, dtype: Any) -> np.ndarray:
    """Samples on the 16-bit scale (float32) as |dtype|: floats in [-1, 1], or int16."""
    dtype = np.dtype(dtype)
    if dtype == np.int16:
        return np.clip(np.rint(samples), -32768, 32767).astype(np.int16)
    if dtype.kind != "f":
        raise TypeError(f"dtype must be float32, float64 or int16, not {dtype}")
    return (samples / np.float32(FULL_SCALE)).astype(dtype, copy=False)


# --- encoding and decoding --------------------------------------------------

def encode(message: Bytes, *, modem: str = "dsss", rate: int = 44100, silence: float = 0.5,
           repeat: int = 1, gap: float = 1.0, dtype: Any = np.float32,
           **settings: Any) -> np.ndarray:
    """The audio of a token: what `ondel encode` writes.

    message: the message bytes (the CRC is added): 6 for the default DSSS
    token, 3 for DTMF; see token_bytes and crc. silence s before and after,
    the token repeat times with gap s between. Returns one channel at rate Hz
    as float32 in [-1, 1] (dtype=numpy.int16: the 16-bit samples a file
    holds).
    """
    if not isinstance(message, (bytes, bytearray, memoryview)):
        raise TypeError(f"message must be bytes, not {type(message).__name__}"
                        + ("; use text.encode()" if isinstance(message, str) else ""))
    options = _modem_options(modem, settings)
    rate = _checked_rate(options, rate)
    if len(bytes(message)) != options.message_bytes():
        raise SettingError("message", f"has {len(bytes(message))} bytes; {options.modem} with "
                           f"{options.token_bytes_on_air()}-byte tokens and {options.crc} CRC "
                           f"bytes takes {options.message_bytes()} (see token_bytes and crc)")
    silence = _float("silence", silence)
    gap = _float("gap", gap)
    repeat = _int("repeat", repeat)
    if not (0 <= silence <= 3600):
        raise SettingError("silence", f"must be 0 to 3600 s, not {silence}")
    if not (0 <= gap <= 3600):
        raise SettingError("gap", f"must be 0 to 3600 s, not {gap}")
    if not (1 <= repeat <= 1000):
        raise SettingError("repeat", f"must be 1 to 1000, not {repeat}")
    try:
        audio = _ondel.encode(options, list(bytes(message)), rate, silence, repeat, gap)
    except ValueError as e:
        raise SettingError(*_setting_of(str(e), "message")) from None
    return _from_scale(audio, dtype)


class Decoder:
    """Tokens from a stream of audio, block by block, each token once.

    Decoder(modem="dsss", rate=48000, channels=None, **settings): settings
    as encode's (token_bytes, crc, parity, brisktone, ...), and
    receiver_options, a list of RECEIVER_OPTIONS names, "all" (the default,
    as for `ondel decode`) or "none" (the standard receiver). channels
    is fixed by the first block when not given. Blocks may have any length
    (also 0); the tokens do not depend on how the stream is cut. decode()
    returns the tokens complete so far, finish() ends the stream and returns
    the rest. The decoder keeps a bounded history, however long the stream.

    Use it in a `with` block, or call close(), to free the native decoder.
    One decoder takes one call at a time (calls from several threads wait
    for each other); use one decoder per stream to decode in parallel.
    """

    def __init__(self, modem: str = "dsss", *, rate: int, channels: Optional[int] = None,
                 **settings: Any):
        self._options = _modem_options(modem, settings)
        self.modem = self._options.modem
        self.rate = _checked_rate(self._options, rate)
        if channels is not None:
            channels = _int("channels", channels)
            if not 1 <= channels <= 64:
                raise SettingError("channels", f"must be 1 to 64, not {channels}")
        self.channels = channels
        self._native: Optional[_ondel.Decoder] = None
        self._closed = False
        if channels is not None:
            self._native = _ondel.Decoder(self._options, self.rate, channels)

    @property
    def settings(self) -> Dict[str, Any]:
        """The modem settings in use, by name."""
        return {name: getattr(self._options, name) for name in MODEM_SETTINGS}

    @property
    def seconds(self) -> float:
        """Seconds of audio taken so far."""
        return self._native.seconds if self._native is not None else 0.0

    def _decoder(self, array: Optional[np.ndarray]) -> "_ondel.Decoder":
        if self._closed:
            raise ValueError("the decoder is closed")
        if self._native is None:
            self.channels = _channels_of(array) if array is not None else 1
            self._native = _ondel.Decoder(self._options, self.rate, self.channels)
        return self._native

    def decode(self, samples: ArrayLike) -> List[Token]:
        """Takes a block (1-D for one channel, else frames x channels) and
        returns the tokens heard completely so far, each once."""
        array = _samples(samples)
        native = self._decoder(array)
        if _channels_of(array) != self.channels:
            raise ValueError(f"samples have {_channels_of(array)} channel(s) (shape "
                             f"{array.shape}); this decoder takes {self.channels}")
        return _tokens(native.process(array))

    def finish(self) -> List[Token]:
        """Ends the stream: the tokens still held back. No decode() after it."""
        return _tokens(self._decoder(None).finish())

    def close(self) -> None:
        """Frees the native decoder; the object is unusable afterwards."""
        if self._native is not None:
            self._native.close()
            self._native = None
        self._closed = True

    @property
    def closed(self) -> bool:
        return self._closed

    def __enter__(self) -> "Decoder":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else f"{self.seconds:.1f} s taken"
        return f"<ondel.Decoder {self.modem} {self.rate} Hz, {state}>"


def decode(samples: ArrayLike, *, rate: int, modem: str = "dsss", **settings: Any) -> List[Token]:
    """Every token of a whole recording, decoded as `ondel decode` does
    (blocks of 0.1 s). samples: 1-D, or frames x channels; not empty."""
    array = _samples(samples)
    if array.shape[0] == 0:
        raise ValueError("samples are empty; a recording needs at least one frame")
    with Decoder(modem, rate=rate, channels=_channels_of(array), **settings) as decoder:
        block = _ondel.decode_block_frames(decoder.rate)
        tokens: List[Token] = []
        for start in range(0, array.shape[0], block):
            tokens += decoder.decode(array[start:start + block])
        return tokens + decoder.finish()


class _AudioFile:
    """An audio file open through the tool's reader (libsndfile)."""

    def __init__(self, path: Any):
        self._native = _ondel.AudioFile(str(path))

    def __enter__(self) -> "_ondel.AudioFile":
        return self._native

    def __exit__(self, *exc: Any) -> None:
        self._native.close()


def decode_file(path: Any, *, modem: str = "dsss", **settings: Any) -> List[Token]:
    """Every token of an audio file: what `ondel decode PATH` reports (same
    blocks, same decoder). A file shorter than its header says raises
    TruncatedAudioError, which carries the tokens of what it holds."""
    with _AudioFile(path) as audio:
        with Decoder(modem, rate=audio.rate, channels=audio.channels, **settings) as decoder:
            block = _ondel.decode_block_frames(audio.rate)
            tokens: List[Token] = []
            native = decoder._native
            while True:
                # Read and decoded in one native call: no array in between.
                found, frames = native.process_from(audio, block)
                tokens += _tokens(found)
                if frames == 0:
                    break
            tokens += decoder.finish()
        if audio.truncation:
            raise TruncatedAudioError(f"{path}: {audio.truncation}; decoded what it holds", tokens)
    return tokens


def read_audio(path: Any, dtype: Any = np.float32) -> Tuple[np.ndarray, int]:
    """(samples, rate) of an audio file the tool reads (WAV, FLAC, ...):
    1-D for one channel, else frames x channels; float32 in [-1, 1] unless
    dtype says int16."""
    with _AudioFile(path) as audio:
        rate = audio.rate
        blocks = []
        while True:
            block = audio.read(1 << 16)
            if block.shape[0] == 0:
                break
            blocks.append(block)
        if audio.truncation:
            raise ValueError(f"{path}: {audio.truncation}")
        channels = audio.channels
    empty = np.zeros((0,) if channels == 1 else (0, channels), np.float32)
    samples = np.concatenate(blocks) if blocks else empty
    return _from_scale(samples, dtype), rate


def write_audio(path: Any, samples: ArrayLike, rate: int, subtype: str = "pcm16") -> None:
    """Writes samples as `ondel encode` does; the container follows the
    extension (.wav, .flac, ...), subtype is pcm16, pcm24 or float."""
    array = _samples(samples)
    rate = _int("rate", rate)
    if not 1000 <= rate <= 384000:
        raise SettingError("rate", f"must be 1000 to 384000 Hz, not {rate}")
    if subtype not in ("pcm16", "pcm24", "float"):
        raise SettingError("subtype", f"must be pcm16, pcm24 or float, not {subtype!r}")
    _ondel.write_audio(str(path), array, rate, subtype)


# --- the acoustic channel ---------------------------------------------------

_NOISES = {"white": _ondel.NoiseColour.white, "pink": _ondel.NoiseColour.pink,
           "brown": _ondel.NoiseColour.brown}
_CHANNEL_SETTINGS = {
    "seed": _int, "pad_before": _float, "pad_after": _float, "speed": _float,
    "clock_ppm": _float, "output_rate": _int, "rt60": _float, "drr_db": _float,
    "predelay": _float, "output_channels": _int, "second_delay": _float,
    "second_gain_db": _float, "interferer_db": _float, "snr_db": _float,
    "gain_db": _float, "clip": _bool,
}
CHANNEL_SETTINGS: Tuple[str, ...] = (*_CHANNEL_SETTINGS, "noise")


def _channel_params(settings: Mapping[str, Any],
                    params: Optional["_ondel.ChannelParams"] = None) -> "_ondel.ChannelParams":
    params = params or _ondel.ChannelParams()
    for name, value in settings.items():
        if name == "noise":
            if value not in _NOISES:
                raise SettingError("noise", f"must be white, pink or brown, not {value!r}")
            params.noise = _NOISES[value]
        elif name in _CHANNEL_SETTINGS:
            if name == "seed" and not 0 <= _int(name, value) < 2**64:
                raise SettingError("seed", f"must be 0 to 2**64 - 1, not {value}")
            setattr(params, name, _CHANNEL_SETTINGS[name](name, value))
        else:
            raise TypeError(f"unknown channel setting {name!r}; the channel's settings are "
                            + ", ".join(CHANNEL_SETTINGS))
    error = _ondel.check_channel_params(params)
    if error:
        words = error.split()
        named = {"speed": "speed", "clock": "clock_ppm", "capture": "output_rate",
                 "rt60": "rt60", "padding": "pad_before", "SNR": "snr_db", "gain": "gain_db"}
        raise SettingError(named.get(words[0], words[0]), error)
    return params


def channel(samples: ArrayLike, rate: int, *, interferer: Optional[ArrayLike] = None,
            interferer_rate: Optional[int] = None, **settings: Any) -> np.ndarray:
    """A recording through the acoustic channel (`ondel channel`): motion,
    clock offset, room, second microphone, interferer, noise, gain and
    clipping, reproducible from seed. Settings: snr_db, noise (white, pink,
    brown), speed (m/s), clock_ppm, rt60 (s), drr_db, interferer_db,
    output_rate, output_channels, ...; levels are relative to the signal.
    Returns float32 in [-1, 1] at output_rate (default: rate)."""
    array = _samples(samples)
    if array.shape[0] == 0:
        raise ValueError("samples are empty")
    rate = _int("rate", rate)
    if not 1000 <= rate <= 384000:
        raise SettingError("rate", f"must be 1000 to 384000 Hz, not {rate}")
    params = _channel_params(settings)
    other = None
    if interferer is not None:
        other = _samples(interferer, "interferer")
        interferer_rate = _int("interferer_rate", interferer_rate if interferer_rate else rate)
    out = _ondel.channel(array, rate, params, other, interferer_rate or rate)
    return _from_scale(out, np.float32)


# --- sweeps -----------------------------------------------------------------

@dataclass(frozen=True, slots=True)
class Trial:
    """One recording of a sweep through one receiver: the modem, the axis
    and its value (drr: the room's direct-to-reverberant ratio, dB), its
    index within the point, its seed, the message sent, whether it came
    back with a good CRC, and how many other tokens were reported."""

    modem: str
    axis: str
    value: float
    drr: float
    index: int
    seed: int
    message: bytes
    decoded: bool
    other_tokens: int
    receiver_options: str


class Sweep:
    """A sweep of one channel condition: tokens_per_point random tokens per
    value of the axis, each its own recording through the channel (its own
    seed), decoded by each receiver. The same settings give the same trials
    wherever and in whatever order they run.

    axis: one of AXES (snr, speed, clock, rt60, speech, echo, snr2, music).
    modems: of dsss, dtmf, brisktone. receivers: receiver option lists
    (default: the standard receiver). Other keywords set the channel of
    every trial (snr_db=20, rt60, drr_db, noise, ...). The speech axis needs
    interferer (and interferer_rate); the music axis uses synthetic music
    unless given one.
    """

    def __init__(self, axis: str, values: Iterable[float], *,
                 modems: Sequence[str] = ("dsss",), tokens_per_point: int = 10,
                 seed: int = 1, rate: int = 44100, silence: float = 0.5,
                 receivers: Sequence[Union[str, Sequence[str]]] = ("none",),
                 echo_drr: Optional[Sequence[float]] = None, jobs: int = 1,
                 interferer: Optional[ArrayLike] = None, interferer_rate: Optional[int] = None,
                 **channel_settings: Any):
        if axis not in AXES:
            raise SettingError("axis", f"must be one of {', '.join(AXES)}, not {axis!r}")
        if isinstance(modems, str):
            modems = (modems,)
        self._args = dict(
            axis=axis, values=[_float("values", v) for v in values], modems=list(modems),
            tokens_per_point=_int("tokens_per_point", tokens_per_point), seed=_int("seed", seed),
            rate=_int("rate", rate), silence=_float("silence", silence),
            receivers=[_receiver_words(r) for r in receivers],
            echo_drr=None if echo_drr is None else [_float("echo_drr", d) for d in echo_drr],
            jobs=_int("jobs", jobs), channel=dict(channel_settings),
            interferer=None if interferer is None else np.asarray(interferer),
            interferer_rate=interferer_rate)
        if not self._args["values"]:
            raise SettingError("values", "the axis needs at least one value")
        if not 1 <= self._args["tokens_per_point"] <= 1_000_000:
            raise SettingError("tokens_per_point", f"must be 1 to 1000000, not {tokens_per_point}")
        if axis == "speech" and interferer is None:
            raise SettingError("interferer", "the speech axis needs a recording of speech")
        self._native: Optional[_ondel.SweepSettings] = None
        self._settings()  # every check now, not on a worker

    def _settings(self) -> "_ondel.SweepSettings":
        if self._native is not None:
            return self._native
        a = self._args
        s = _ondel.SweepSettings()
        try:
            s.modems = a["modems"]
        except ValueError as e:
            raise SettingError("modems", str(e)) from None
        for modem in a["modems"]:
            _checked_rate(_modem_options("dtmf" if modem == "dtmf" else "dsss",
                                         {"brisktone": modem == "brisktone"}), a["rate"])
        s.rate, s.tokens_per_point, s.seed = a["rate"], a["tokens_per_point"], a["seed"]
        s.silence, s.jobs = a["silence"], max(1, a["jobs"])
        s.axes = [(a["axis"], a["values"])]
        try:
            s.receivers = a["receivers"]
        except ValueError as e:
            raise SettingError("receivers", str(e).split(": ", 1)[-1]) from None
        if a["echo_drr"] is not None:
            s.echo_drr = a["echo_drr"]
        base = s.base
        base.snr_db = 20.0  # the sweeps' usual conditions (DefaultSweep)
        base.drr_db = 3.0
        s.base = _channel_params(a["channel"], base)
        if a["interferer"] is not None:
            s.set_interferer("music" if a["axis"] == "music" else "speech",
                             _samples(a["interferer"], "interferer"),
                             _int("interferer_rate", a["interferer_rate"] or a["rate"]))
        elif a["axis"] == "music":
            s.use_synthetic_music(30.0)
        self._native = s
        return s

    def __getstate__(self) -> Dict[str, Any]:
        return {"_args": self._args}  # the native record is made again where it is used

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self._args = state["_args"]
        self._native = None

    @property
    def axis(self) -> str:
        return self._args["axis"]

    def trials(self) -> List[tuple]:
        """The recordings to make, in order: small tuples for run_trial,
        which may run them anywhere (on a cluster's workers)."""
        return [tuple(t[:6]) for t in _ondel.sweep_recordings(self._settings())]

    def run_trial(self, trial: tuple) -> List[Trial]:
        """One recording of trials(), through each receiver."""
        return [Trial(*t) for t in _ondel.run_trial(self._settings(), tuple(trial))]

    def run(self) -> List[Trial]:
        """Every trial, jobs recordings at a time (the results do not depend
        on jobs)."""
        return [Trial(*t) for t in _ondel.run_sweep(self._settings())]


def sweep(axis: str, values: Iterable[float], **settings: Any) -> List[Trial]:
    """Sweep(axis, values, **settings).run(): every trial of the sweep."""
    return Sweep(axis, values, **settings).run()


def success_rates(trials: Iterable[Trial]) -> Dict[Tuple[str, str], Tuple[np.ndarray, np.ndarray]]:
    """Per (modem, receiver options): the axis values and the share of
    their trials decoded, ready to plot."""
    points: Dict[Tuple[str, str], Dict[float, List[bool]]] = {}
    for t in trials:
        points.setdefault((t.modem, t.receiver_options), {}).setdefault(t.value, []).append(
            t.decoded)
    return {key: (np.array(sorted(p)), np.array([np.mean(p[v]) for v in sorted(p)]))
            for key, p in points.items()}
